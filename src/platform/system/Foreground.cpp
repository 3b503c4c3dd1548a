/*
 * Holds the last nonzero window asked for; a refused request for window 0 leaves the earlier one
 * standing.
 */
#include "platform/system/Foreground.h"

namespace {
HWND LastWindow = 0;
} // namespace

bool SetForegroundWindow(HWND window)
{
    if (window == 0)
        return false;
    LastWindow = window;
    return true;
}

HWND LastForegroundWindow()
{
    return LastWindow;
}

void ResetForegroundWindow()
{
    LastWindow = 0;
}
