#include "platform/profile/AnsiText.h"

#include <cerrno>
#include <cstdint>

#include <iconv.h>

namespace {

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

// For a C library without the CP932 converter: ASCII, and the half-width katakana, which have a
// byte of their own (0xA1 to 0xDF are U+FF61 to U+FF9F: EF BD A1 to EF BD BF, EF BE 80 to EF BE
// 9F); every other character becomes U+FFFD.
std::string DecodeWithoutConverter(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<uint8_t>(text[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else if (byte >= 0xA1 && byte <= 0xDF) {
            out += '\xEF';
            out += byte < 0xC0 ? '\xBD' : '\xBE';
            out += static_cast<char>(byte < 0xC0 ? byte : byte - 0x40);
        } else {
            const bool leadByte = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
            if (leadByte && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) >= 0x40)
                ++i;
            out += ReplacementCharacter;
        }
    }
    return out;
}

} // namespace

bool IsValidUtf8(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<uint8_t>(text[i]);
        size_t length;
        uint32_t code;
        if (byte < 0x80) {
            ++i;
            // ASCII needs no continuation bytes and skips the checks below.
            continue;
        } else if (byte >= 0xC2 && byte <= 0xDF) {
            length = 2;
            code = byte & 0x1F;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3;
            code = byte & 0x0F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4;
            code = byte & 0x07;
        } else {
            return false;
        }
        // Checked before the loop reads ahead; written as a subtraction, which cannot wrap because
        // i is below the size.
        if (text.size() - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Two-byte forms need no minimum here, since lead bytes C0 and C1 were refused above. E0
        // 80 80 yields 0 and fails as overlong; ED A0 80 yields 0xD800, a surrogate.
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))
            || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string AnsiToUtf8(std::string_view text)
{
    // UTF-8 wins when both readings fit: the bytes C3 A9 stay "é", though CP932 would read two
    // katakana.
    if (IsValidUtf8(text))
        return std::string(text);
    const iconv_t converter = iconv_open("UTF-8", "CP932");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return DecodeWithoutConverter(text);
    std::string out;
    // Two-byte characters mostly grow to three bytes, hence the 3/2; half-width katakana grow from
    // one to three, and the string then enlarges itself.
    out.reserve(text.size() * 3 / 2 + 8);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* outPointer = buffer;
        size_t outLeft = sizeof buffer;
        const size_t converted = iconv(converter, &in, &inLeft, &outPointer, &outLeft);
        // iconv moves in and inLeft past what it converted, even when it then fails. That output
        // is appended first so that U+FFFD lands after it; E2BIG only means buffer was full, and
        // the loop goes on with it emptied.
        out.append(buffer, static_cast<size_t>(outPointer - buffer));
        if (converted == static_cast<size_t>(-1) && errno != E2BIG) {
            // EILSEQ or a sequence cut off at the end: one byte is dropped and the rest retried,
            // so an ASCII byte after a broken lead byte survives.
            out += ReplacementCharacter;
            ++in;
            --inLeft;
        }
    }
    iconv_close(converter);
    return out;
}
