#pragma once
// Hidden message windows: a handle, a window procedure, and messages sent or posted to it.
#include "runtime/Types.h"

#include <functional>

constexpr UINT WM_USER = 0x0400;

struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

using TWndMethod = std::function<void(TMessage&)>;

// Creates a hidden window whose procedure is method. Handles are never 0 and never reused.
HWND AllocateHWnd(TWndMethod method);
// Destroys it; messages still queued for it are dropped.
void DeallocateHWnd(HWND window);
bool IsWindow(HWND window);

// Queues the message for the window's procedure on the loop's thread; safe from any thread.
// False when the window does not exist. An exception that leaves the procedure goes to the
// default error handler and the message counts as handled.
bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure now (GUI thread only) and answers its result; 0 for no window.
LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
// The default procedure: handles nothing and answers 0.
LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
