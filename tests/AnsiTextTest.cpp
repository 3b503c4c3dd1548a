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
    const std::string ascii1022(1022, 'a');
    const std::string ascii1023(1023, 'a');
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
        // Where code page 932 differs from plain Shift-JIS, where it has no character, and where the
        // text is long enough that the output is taken in several steps.
        { "first and last half-width katakana", "\xA1\xDF", "｡ﾟ" },
        { "single bytes of no character", "\x80\xA0\xFD\xFE", "\uFFFD\uFFFD\uFFFD\uFFFD" },
        { "DEL is no trail byte and stays", "\x81\x7F", "\uFFFD\x7F" },
        { "ideographic space", "\x81\x40", "\u3000" },
        { "the Windows forms of the JIS symbols", "\x81\x60\x81\x5F\x81\x91\x81\xCA", "～＼￠￢" },
        { "the user-defined rows into the private use area", "\xF0\x40\xF9\xFC", "\uE000\uE757" },
        { "NEC row 13 and the NEC-selected IBM extensions", "\x87\x90\xED\x40", "≒纊" },
        { "NUL between characters", "\x82\xA0\0\x82\xA0"s, "あ\0あ"s },
        { "a UTF-8 byte-order mark before Shift-JIS", "\xEF\xBB\xBF\x82\xA0", "\uFFFDｻｿあ" },
        { "UTF-8 beside Shift-JIS is read as Shift-JIS", "\xE3\x81\x82\x82\xA0", "縺ｂ\uFFFD" },
        { "two bytes of no character in a row", "\x82\xA0\xFF\xFF\x41", "あ\uFFFD\uFFFDA" },
        { "a character that ends the first kilobyte", ascii1022 + "\x82\xA0", ascii1022 + "あ" },
        { "a character across the first kilobyte", ascii1023 + "\x82\xA0", ascii1023 + "あ" },
        { "no character at the end of the first kilobyte", ascii1023 + "\xFF\x82\xA0",
            ascii1023 + "\uFFFDあ" },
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
