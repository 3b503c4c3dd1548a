/*
 * Turns the program's arguments into one command and supplies the texts that answer --help and
 * --version. The first argument alone selects the command; later ones are read only as names for
 * --disc-id. A refusal is returned as a finished line of text, not printed here.
 */
#include "player/CommandLine.h"

#include "player/Version.h"
#include "runtime/Printable.h"

#include <cstring>

TCommandLine ReadCommandLine(int argc, char** argv)
{
    TCommandLine line;
    // Covers a null argv[1] too, from which no std::string may be built.
    if (argc < 2 || !argv[1])
        return line;
    const std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        line.Command = TCommandLine::TCommand::Help;
    } else if (first == "--version") {
        line.Command = TCommandLine::TCommand::Version;
    } else if (first == "--disc-id" || first.rfind("--disc-id=", 0) == 0) {
        line.Command = TCommandLine::TCommand::DiscId;
        // "--disc-id=a b" gives the names a and b; "--disc-id=" gives one empty name, so the list
        // is not empty.
        if (first != "--disc-id")
            line.Names.push_back(first.substr(std::strlen("--disc-id=")));
        for (int i = 2; i < argc; ++i)
            line.Names.emplace_back(argv[i]);
    } else if (first.rfind("--", 0) == 0) {
        line.Command = TCommandLine::TCommand::Refused;
        line.Refusal = "pelmora: unknown option " + Printable(first) + " (pelmora --help lists them)";
    } else if (first.empty() || first[0] != '-') {
        // An empty argument is refused as well. What is left, a single dash as in "-style",
        // matches no branch and keeps the default Player.
        line.Command = TCommandLine::TCommand::Refused;
        line.Refusal
            = "pelmora: unexpected argument " + Printable(first) + " (pelmora --help lists what it takes)";
    }
    return line;
}

std::string HelpText()
{
    return "Usage: pelmora [--disc-id [DRIVE]...]\n"
           "An audio-CD player in the desktop's notification area: a left click on its icon opens the\n"
           "player's commands, a right click shutdown, reboot, log-off, the properties and quit.\n"
           "\n"
           "  --disc-id [DRIVE]...  tell the title-file section and the freedb and MusicBrainz ids of the\n"
           "                        disc in each drive or disc image named (the chosen one when none\n"
           "                        is), and exit; it runs beside the player\n"
           "  --help                show this help and exit\n"
           "  --version             show the version and exit\n";
}

std::string VersionText()
{
    return "pelmora " + VersionInfo().ProductVersion.toStdString() + "\n";
}
