/*
 * Each call builds its own TIniFile for the path and looks up one [Playback] key, so nothing is
 * kept here between calls.
 */
#include "platform/mci/cdio/PlaybackSettings.h"

#include "platform/profile/IniFile.h"
#include "platform/profile/ReadOnlySettings.h"

#include <algorithm>
#include <cctype>

TTransportKind ReadTransportSetting(const std::string& iniPath)
{
    std::string value = ReadSetting(TIniFile(iniPath), ReadOnlyKey("Playback", "Transport"));
    std::transform(
        value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
    // Compared in lower case, so ANALOGUE matches too; an empty or misspelt value gives Digital.
    return value == "analogue" ? TTransportKind::Analogue : TTransportKind::Digital;
}

bool ReadQuietSetting(const std::string& iniPath)
{
    return ReadSettingBool(TIniFile(iniPath), ReadOnlyKey("Playback", "Quiet"));
}
