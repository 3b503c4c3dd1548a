#pragma once
// The mouse pointer and the double-click time, read from the desktop through Qt. Tests set both.
#include "runtime/Types.h"

#include <optional>

struct TPoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(const TPoint&, const TPoint&) = default;
};

// The pointer's position in screen coordinates; (0, 0) when there is no screen. Always true.
bool GetCursorPos(TPoint& point);
// The longest gap between the two clicks of a double click, in milliseconds.
UINT GetDoubleClickTime();

// Test hooks: a set value is answered instead of the desktop's; nullopt returns to the desktop.
void SetCursorPosForTest(std::optional<TPoint> point);
void SetDoubleClickTimeForTest(std::optional<UINT> ms);
