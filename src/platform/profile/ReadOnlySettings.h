#pragma once
// The keys of the settings file that the program reads and never writes: [Titles], [Playback] and
// [Interface], which only the user edits. Each is listed here once, with its default and the
// function that reads it; readers take the key from this list by section and name (a key that is
// not listed does not compile) and read it through ReadSetting, which knows its default. A new
// key is a line here and its reader.
#include "platform/profile/IniFile.h"

#include <string>
#include <string_view>

struct TReadOnlyKey {
    std::string_view Section;
    std::string_view Name;
    std::string_view Default; // as the file would hold it; a boolean as "1" or "0"
    std::string_view Reader; // the function that reads it and says what its values mean
};

inline constexpr TReadOnlyKey ReadOnlyKeys[] = {
    { "Titles", "Sources", "", "ReadTitleSettings" },
    { "Titles", "MusicBrainzServer", "https://musicbrainz.org", "ReadTitleSettings" },
    { "Titles", "CoverArtServer", "https://coverartarchive.org", "ReadTitleSettings" },
    { "Playback", "Transport", "digital", "ReadTransportSetting" },
    { "Playback", "Quiet", "0", "ReadQuietSetting" },
    { "Interface", "Language", "", "LoadInterfaceLanguage" },
};

// The listed key of that section and name, matched exactly.
consteval const TReadOnlyKey& ReadOnlyKey(std::string_view section, std::string_view name)
{
    for (const TReadOnlyKey& key : ReadOnlyKeys) {
        if (key.Section == section && key.Name == name)
            return key;
    }
    throw "the key is not listed in ReadOnlyKeys";
}

// The key's text in the file, else its default, by the rules of TIniFile.
inline std::string ReadSetting(const TIniFile& file, const TReadOnlyKey& key)
{
    return file.ReadString(std::string(key.Section), std::string(key.Name), std::string(key.Default));
}
inline std::string ReadSetting(const TIniSnapshot& file, const TReadOnlyKey& key)
{
    return file.ReadString(std::string(key.Section), std::string(key.Name), std::string(key.Default));
}
// The key as a boolean (a non-zero integer), else its default.
inline bool ReadSettingBool(const TIniFile& file, const TReadOnlyKey& key)
{
    return file.ReadBool(std::string(key.Section), std::string(key.Name), key.Default == "1");
}
