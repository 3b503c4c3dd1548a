// The time read-out's pattern: printf's integer directives on minutes and seconds, and nothing
// else, whatever the pattern holds.
#include "engine/TimeFormat.h"

#include <gtest/gtest.h>

namespace {

TEST(TimeFormatTest, PrintfIntegerDirectivesAndNothingElse)
{
    const struct {
        const char* Pattern;
        int M, S;
        const char* Expected;
    } cases[] = {
        { "%.2d:%.2d", 3, 5, "03:05" },
        { "%.2d:%.2d", 123, 5, "123:05" },
        { "%d:%02d", 7, 9, "7:09" },
        { "%i/%i", 1, 2, "1/2" },
        { "[%3d|%-3d]", 4, 5, "[  4|5  ]" },
        { "%+d,% d,%+d", 4, 5,
            "+4, 5"
            ","
            "%+d" },
        { "%05.3d|%.0d|%d", 7, 0, "  007||%d" },
        { "%d", -5, 0, "-5" },
        { "100%% %d", 1, 2, "100% 1" },
        { "%s and %d", 1, 2, "%s and 1" },
        { "%ld %*d %", 1, 2, "%ld %*d %" },
        { "%5000d:%d", 1, 2, "%5000d:1" },
        { "", 1, 2, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatTime(c.Pattern, c.M, c.S), c.Expected) << c.Pattern;
}

} // namespace
