#pragma once
// The playback settings of the settings file (SettingsFilePath), read and never written
// (platform/profile/ReadOnlySettings.h): section [Playback], key Transport=digital|analogue.
#include <string>

enum class TTransportKind { Digital, Analogue };

// Digital unless the file says analogue; a missing or unreadable file reads as the default.
TTransportKind ReadTransportSetting(const std::string& iniPath);
