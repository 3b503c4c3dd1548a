#pragma once
// The drive the user chose, kept by name in a state file of ours beside the settings' index:
// $XDG_STATE_HOME/pelmora/drive (default ~/.local/state/pelmora/drive). Disc images come and go,
// which moves the index of every image named after them; the name stays.
#include <optional>
#include <string>

std::string DriveChoiceFilePath();
// The name last written; nullopt when there is none.
std::optional<std::string> ReadDriveChoice();
// Keeps the name (empty: none); a write the system refuses is said once on stderr and is no error
// of the program's.
void WriteDriveChoice(const std::string& name);
