#include "platform/mci/cdio/PlaybackSettings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

namespace {

std::string Trim(const std::string& s)
{
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string HomeDir()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()))
        return pw->pw_dir;
    return "/";
}

std::string ExecutableName()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string name = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "pelmora";
    name = name.substr(name.rfind('/') + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

} // namespace

std::string SettingsFilePath()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG path is to be ignored.
    const std::string base = config && config[0] == '/' ? config : HomeDir() + "/.config";
    return base + "/pelmora/" + ExecutableName() + ".ini";
}

TTransportKind ReadTransportSetting(const std::string& iniPath)
{
    // NOTE: private-profile rules: names are case-blind, the first matching key of the first
    // matching section wins.
    std::ifstream in(iniPath);
    std::string line;
    bool inSection = false;
    bool sectionSeen = false;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const auto close = line.find(']');
            const bool match = close != std::string::npos && Lower(Trim(line.substr(1, close - 1))) == "playback";
            if (inSection && !match)
                sectionSeen = true;
            inSection = match && !sectionSeen;
            continue;
        }
        const auto eq = line.find('=');
        if (!inSection || eq == std::string::npos || Lower(Trim(line.substr(0, eq))) != "transport")
            continue;
        return Lower(Trim(line.substr(eq + 1))) == "analogue" ? TTransportKind::Analogue : TTransportKind::Digital;
    }
    return TTransportKind::Digital;
}
