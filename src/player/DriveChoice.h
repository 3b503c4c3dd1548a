#pragma once
// The drive the user chose, kept by name in a state file of ours beside the settings' index:
// $XDG_STATE_HOME/pelmora/drive (default ~/.local/state/pelmora/drive), the name on one line and
// the CDDrive index written with it on the next. Disc images come and go, which moves the index
// of every image named after them; the name stays. A drive that is missing stays the choice.
#include <optional>
#include <string>

struct TDriveChoice {
    std::string Name;
    // The settings' CDDrive written with the name; nullopt in a file of an older version.
    std::optional<int> Index;
};

std::string DriveChoiceFilePath();
// What was last written; nullopt when there is none.
std::optional<TDriveChoice> ReadDriveChoice();
// Keeps the name (empty: none) with the index written beside it; a write the system refuses is
// said once on stderr and is no error of the program's.
void WriteDriveChoice(const std::string& name, int index);
// The kept name, while the settings file's CDDrive (nullopt: the file has none) is still the
// index written with it: a CDDrive edited by hand, or a settings file started afresh, goes back
// to the index.
std::optional<std::string> KeptDriveName(std::optional<int> storedIndex);
// The settings file's CDDrive; nullopt when it has none.
std::optional<int> StoredDriveIndex();
