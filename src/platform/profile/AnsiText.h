#pragma once
// Text from files that may come from a Japanese Windows (the title file of the system's CD
// player, settings brought along), turned into the UTF-8 that everything below the widgets uses.
#include <string>
#include <string_view>

// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF, no cut sequence.
bool IsValidUtf8(std::string_view text);

// Valid UTF-8 comes back as it is; anything else is decoded as Shift-JIS in Microsoft's code page
// 932 (with its NEC and IBM extensions and half-width katakana), each byte that decodes to nothing
// becoming U+FFFD. The result is always valid UTF-8.
std::string AnsiToUtf8(std::string_view text);
