#pragma once
// Where the program keeps its files on this desktop. Naming a folder creates nothing: folders are
// made by MakeFolders just before something is written into them.
#include <string>

// $XDG_CONFIG_HOME/pelmora (default ~/.config/pelmora).
std::string SettingsFolder();
// The settings file: the executable's file name, as it was when the program started, plus ".ini"
// in the settings folder.
std::string SettingsFilePath();
// The disc-title file "cdplayer.ini" in the settings folder.
std::string TitleFilePath();
// $XDG_DATA_HOME/pelmora (default ~/.local/share/pelmora).
std::string DataFolder();
// $XDG_STATE_HOME/pelmora (default ~/.local/state/pelmora).
std::string StateFolder();
// $XDG_CACHE_HOME/pelmora (default ~/.cache/pelmora).
std::string CacheFolder();
// $HOME, else the user's home in the password database, else "/tmp".
std::string HomeFolder();

// Makes the folder and whichever of its parents are missing, each private to the user (0700), as
// the XDG rules ask. Failures are left to the write that follows.
void MakeFolders(const std::string& path);
