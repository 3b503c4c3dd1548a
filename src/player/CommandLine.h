#pragma once
// What the command line asks of the program. The player itself takes no options: Qt is told
// nothing of them, and the options of Qt and the X toolkit that launchers and session managers
// pass (-session, -geometry, -style ...) are let through unread.
#include <string>
#include <vector>

struct TCommandLine {
    enum class TCommand { Player, DiscId, Help, Version, Refused };
    TCommand Command = TCommand::Player;
    // --disc-id: the drives and images named after it (--disc-id=NAME names one as well).
    std::vector<std::string> Names;
    // Refused: the one line that says why.
    std::string Refusal;
};

TCommandLine ReadCommandLine(int argc, char** argv);

// The answers to --help and --version.
std::string HelpText();
std::string VersionText();
