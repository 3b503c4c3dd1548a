/*
 * Makes title text fit to show in two steps: the bytes are first brought to valid UTF-8, then Tidy
 * blanks controls, trims and shortens. Tidy relies on that order, as it looks for UTF-8 byte
 * patterns.
 */
#include "titles/TitleText.h"

#include "platform/profile/AnsiText.h"

#include <cstdint>

namespace {

std::string Latin1ToUtf8(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // 0xE9 becomes 0xC3 0xA9: the top two bits go into the first byte, the low six into
            // the second.
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

// Valid UTF-8 in, shown text out.
std::string Tidy(const std::string& utf8, std::size_t maxBytes)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(utf8[i]);
        if (byte < 0x20 || byte == 0x7F) {
            out += ' ';
        } else if (byte == 0xC2 && i + 1 < utf8.size() && static_cast<std::uint8_t>(utf8[i + 1]) < 0xA0) {
            // U+0080 .. U+009F, the C1 controls.
            out += ' ';
            ++i;
        } else {
            out += utf8[i];
        }
    }
    const std::size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    out = out.substr(first, out.find_last_not_of(' ') - first + 1);
    if (out.size() > maxBytes) {
        std::size_t cut = maxBytes;
        // Steps back while the first byte dropped is a continuation byte. With 61 C3 A9 and a
        // limit of 2, cut goes from 2 to 1 and only 61 stays.
        while (cut > 0 && (static_cast<std::uint8_t>(out[cut]) & 0xC0) == 0x80)
            --cut;
        out.resize(cut);
        out.erase(out.find_last_not_of(' ') + 1);
    }
    return out;
}

} // namespace

std::string CleanTitle(std::string_view text, std::size_t maxBytes)
{
    return Tidy(AnsiToUtf8(text), maxBytes);
}

std::string CleanLatin1Title(std::string_view text)
{
    return Tidy(IsValidUtf8(text) ? std::string(text) : Latin1ToUtf8(text), MaxTitleBytes);
}
