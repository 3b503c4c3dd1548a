#pragma once
// The playback settings of the settings file (<executable name>.ini in $XDG_CONFIG_HOME/pelmora/,
// default ~/.config/pelmora/): section [Playback], key Transport=digital|analogue.
#include <string>

enum class TTransportKind { Digital, Analogue };

// The settings file of this process.
std::string SettingsFilePath();
// Digital unless the file says analogue; a missing or unreadable file reads as the default.
TTransportKind ReadTransportSetting(const std::string& iniPath);
