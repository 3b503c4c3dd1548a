#pragma once
// Bringing a window of the program to the foreground before a menu of it opens.
#include "runtime/Types.h"

// NOTE: On X11 and Wayland a pop-up menu takes the keyboard and the pointer by itself, and raising
// a hidden window would show it; so this only records the request. Answers false for window 0.
bool SetForegroundWindow(HWND window);

// Test hook: the window of the last request, 0 after a reset.
HWND LastForegroundWindow();
void ResetForegroundWindow();
