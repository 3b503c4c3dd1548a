/*
 * Expands a printf-style pattern by hand for exactly two integers, so a pattern can never make it
 * read an argument that was not passed. One scan from left to right copies plain text, turns "%%"
 * into a percent sign and parses whatever else follows a "%" into a directive, which the integer
 * formatter then renders. A directive that does not parse sends the scan back to just behind its
 * "%", so the rest of it comes out as text.
 */
#include "engine/TimeFormat.h"

#include <cstdint>

namespace {

struct TDirective {
    bool Left = false;
    bool Plus = false;
    bool Space = false;
    bool Zero = false;
    int Width = 0;
    // -1 means that none was given. An explicit 0, as in "%.0d" or "%.d", is different: it prints
    // no digits for the value 0.
    int Precision = -1;
};

// Reads decimal digits at pos; false when they exceed the field limit.
bool ReadNumber(const std::string& text, size_t& pos, int& value)
{
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        // Tested after every digit, so value never passes 40969 and a long run of digits cannot
        // overflow it.
        if (value > MaxTimeFieldWidth)
            return false;
        ++pos;
    }
    // No digits at all is a success with 0: "%d" has width 0 and "%.d" precision 0.
    return true;
}

std::string FormatInteger(const TDirective& directive, int value)
{
    const bool negative = value < 0;
    // Widened before it is negated, because the lowest int has no positive counterpart.
    std::uint64_t magnitude = negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    std::string digits;
    while (magnitude != 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    }
    // printf: precision 0 prints no digits for 0; without a precision 0 is "0".
    const int precision = directive.Precision < 0 ? 1 : directive.Precision;
    if (static_cast<int>(digits.size()) < precision)
        digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
    std::string sign = negative ? "-" : directive.Plus ? "+" : directive.Space ? " " : "";
    const size_t length = sign.size() + digits.size();
    if (static_cast<int>(length) >= directive.Width)
        return sign + digits;
    const size_t pad = static_cast<size_t>(directive.Width) - length;
    if (directive.Left)
        return sign + digits + std::string(pad, ' ');
    // Zeros go between sign and digits: "%05d" turns -42 into -0042. A left flag or a precision
    // overrides them.
    if (directive.Zero && directive.Precision < 0)
        return sign + std::string(pad, '0') + digits;
    return std::string(pad, ' ') + sign + digits;
}

} // namespace

std::string FormatTime(const std::string& pattern, int minutes, int seconds)
{
    const int values[] = { minutes, seconds };
    int used = 0;
    std::string result;
    size_t pos = 0;
    while (pos < pattern.size()) {
        const char c = pattern[pos];
        if (c != '%') {
            result += c;
            ++pos;
            continue;
        }
        const size_t start = pos++;
        if (pos < pattern.size() && pattern[pos] == '%') {
            result += '%';
            ++pos;
            continue;
        }
        TDirective directive;
        for (; pos < pattern.size(); ++pos) {
            const char flag = pattern[pos];
            if (flag == '-')
                directive.Left = true;
            else if (flag == '+')
                directive.Plus = true;
            else if (flag == ' ')
                directive.Space = true;
            else if (flag == '0')
                directive.Zero = true;
            else if (flag != '#')
                break;
        }
        bool valid = ReadNumber(pattern, pos, directive.Width);
        if (valid && pos < pattern.size() && pattern[pos] == '.') {
            ++pos;
            valid = ReadNumber(pattern, pos, directive.Precision);
        }
        // A value is used up only by a directive that is accepted; "%x %d" still prints the
        // minutes for its "%d".
        if (valid && used < 2 && pos < pattern.size() && (pattern[pos] == 'd' || pattern[pos] == 'i')) {
            result += FormatInteger(directive, values[used++]);
            ++pos;
            continue;
        }
        // Not ours to interpret: keep the "%" as text and read on after it.
        result += pattern[start];
        pos = start + 1;
    }
    return result;
}
