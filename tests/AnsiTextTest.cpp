// Text from Windows: Shift-JIS (code page 932, the NEC and IBM extensions included) decoded to
// UTF-8, and text that is UTF-8 already kept as it is.
#include "platform/profile/AnsiText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace std::string_literals;

namespace {

// "新しいﾀｲﾄﾙ", the title that the system's CD player gives a new disc, in Shift-JIS and in UTF-8.
const std::string NewTitleShiftJis = "\x90\x56\x82\xB5\x82\xA2\xC0\xB2\xC4\xD9";
const std::string NewTitleUtf8 = "新しいﾀｲﾄﾙ";

struct TTextCase {
    const char* Name;
    std::string Bytes;
    std::string Utf8;
};

TEST(AnsiText, DecodesShiftJisAndKeepsUtf8)
{
    const TTextCase cases[] = {
        { "UTF-8 title", NewTitleUtf8, NewTitleUtf8 },
        { "Shift-JIS title", NewTitleShiftJis, NewTitleUtf8 },
        { "ASCII", "Abbey Road", "Abbey Road" },
        { "empty", "", "" },
        { "NUL is valid UTF-8", "a\0b"s, "a\0b"s },
        { "NEC extension", "\x87\x40", "①" },
        { "IBM extension", "\xFA\x40", "ⅰ" },
        { "backslash stays a backslash", "C:\\CD \x83\x5C", "C:\\CD ソ" },
        { "byte with no character", "A\xFF-", "A\xEF\xBF\xBD-" },
        { "lead byte cut off", "\x82\xA0\x82", "あ\xEF\xBF\xBD" },
        { "bad trail byte keeps the ASCII after it", "\x82\x20x", "\xEF\xBF\xBD x" },
        { "one bad byte makes the whole text Shift-JIS", "\xC3\xA9\xFF", "ﾃｩ\xEF\xBF\xBD" },
        { "overlong UTF-8 is not UTF-8", "\xC0\xAF", "ﾀｯ" },
    };
    for (const TTextCase& c : cases) {
        const std::string text = AnsiToUtf8(c.Bytes);
        EXPECT_EQ(text, c.Utf8) << c.Name;
        EXPECT_TRUE(IsValidUtf8(text)) << c.Name;
    }
}

TEST(AnsiText, RecognisesWellFormedUtf8)
{
    const std::pair<std::string, bool> cases[] = {
        { "plain", true },
        { "\xF0\x9F\x8E\xB5", true },
        { "\xF4\x8F\xBF\xBF", true },
        { "\xEF\xBB\xBF", true },
        { "\xC0\xAF", false },
        { "\xE0\x80\xAF", false },
        { "\xED\xA0\x80", false },
        { "\xF4\x90\x80\x80", false },
        { "\xE6\x96", false },
        { "\x80", false },
        { "\xC3\x28", false },
    };
    for (const auto& [bytes, valid] : cases)
        EXPECT_EQ(IsValidUtf8(bytes), valid) << testing::PrintToString(bytes);
}

} // namespace
