#include "player/TitleFile.h"

#include "platform/profile/AnsiText.h"
#include "platform/profile/IniFile.h"
#include "platform/system/Folders.h"
#include "titles/TitleText.h"

#include <cstdint>
#include <cstdio>

namespace {

// A title value is seen through a buffer of this size, its last byte the terminator.
constexpr std::size_t TitleBufferSize = 1024;

// A title value as its buffer holds it, decoded: a UTF-8 value cut between characters, a
// Shift-JIS one (from a Windows file) where the buffer ends.
std::string SeenTitle(std::string value)
{
    if (value.size() >= TitleBufferSize) {
        const bool utf8 = IsValidUtf8(value);
        value.resize(TitleBufferSize - 1);
        while (utf8 && !IsValidUtf8(value))
            value.pop_back();
    }
    return AnsiToUtf8(value);
}

} // namespace

std::string TitleSection(const char* identity, std::size_t size)
{
    std::uint64_t value = 0;
    std::size_t i = 0;
    for (; i < size && identity[i] != '\0'; ++i) {
        if (identity[i] < '0' || identity[i] > '9')
            return {};
        value = value * 10 + static_cast<unsigned>(identity[i] - '0');
        if (value > 0xFFFFFFFFu)
            return {};
    }
    if (i == 0)
        return {};
    char hex[9];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(value));
    return hex;
}

std::string TitleOfDisc(const char* identity, std::size_t size)
{
    const std::string section = TitleSection(identity, size);
    if (section.empty())
        return {};
    // Cleaned as every title is; the buffer has cut it already.
    return CleanTitle(
        SeenTitle(TIniFile(TitleFilePath()).ReadString(section, "title", "")), std::string::npos);
}
