#pragma once
// The time read-out's pattern: printf-style, applied to two integers, minutes first.
#include <string>

// Formats pattern with minutes and seconds, in that order, and never reads anything else:
// - %d and %i take the next integer, with the flags "-+ 0#", a decimal width and a precision
//   (minimum digits) as printf has them; "%.2d" gives 03 for 3 and 123 for 123;
// - %% is one percent sign;
// - any other directive, a third integer directive, a "*" width, a width or precision above
//   MaxTimeFieldWidth, and a lone "%" at the end are copied as text.
std::string FormatTime(const std::string& pattern, int minutes, int seconds);

constexpr int MaxTimeFieldWidth = 4096;
