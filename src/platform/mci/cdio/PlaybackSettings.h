#pragma once
// The playback settings of the settings file (SettingsFilePath), read and never written
// (platform/profile/ReadOnlySettings.h): section [Playback], keys Transport=digital|analogue and
// Quiet=0|1.
#include <string>

enum class TTransportKind { Digital, Analogue };

// Digital unless the file says analogue; a missing or unreadable file reads as the default.
TTransportKind ReadTransportSetting(const std::string& iniPath);
// Quiet listening (a digital play reads far ahead and lets the drive's motor rest): only with a
// non-zero number; a missing or unreadable file reads as off.
bool ReadQuietSetting(const std::string& iniPath);
