#pragma once
// Where the program keeps its files on this desktop.
#include <string>

// $XDG_CONFIG_HOME/pelmora (default ~/.config/pelmora), created when needed.
std::string SettingsFolder();
// The settings file: the executable's file name, as it was when the program started, plus ".ini"
// in the settings folder.
std::string SettingsFilePath();
// The disc-title file "cdplayer.ini" in the settings folder.
std::string TitleFilePath();
// $XDG_DATA_HOME/pelmora (default ~/.local/share/pelmora); not created.
std::string DataFolder();
