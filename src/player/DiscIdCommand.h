#pragma once
// pelmora --disc-id [drive ...]: for the disc in each drive named (the chosen drive when none is),
// the section of the title file that names it and its freedb and MusicBrainz ids, printed to
// standard output. It takes no instance lock and shows nothing on the desktop.
#include <iosfwd>
#include <string>
#include <vector>

class TEventLoop;

// The whole run: the application object, the loop, the drives, the command on the drives named.
// Returns the exit status.
int RunDiscIdProgram(char* programName, const std::vector<std::string>& names);

// The command itself on drives already registered with the command service. A drive that has
// not read its disc yet is waited for up to waitMs; one that knows it has none (an open door, an
// image that cannot be played) is not. A name that is no drive is answered with the names there
// are. Names are printed with control characters escaped. Returns 0 when every drive had a disc to
// tell of, 1 otherwise.
int RunDiscIdCommand(const std::vector<std::string>& drives, TEventLoop& loop, std::ostream& out,
    std::ostream& err, int waitMs);
