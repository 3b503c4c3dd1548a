#include "platform/system/Folders.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

// XDG variables must be absolute; a relative one is ignored.
std::string XdgFolder(const char* variable, const char* fallback)
{
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        return value;
    return HomeFolder() + "/" + fallback;
}

std::string ReadExecutableName()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return "pelmora";
    std::string path(buffer, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// NOTE: read once, while the program loads: once the binary is replaced (an upgrade, a rebuild)
// the kernel names it "pelmora (deleted)", and the settings would move to another file.
const std::string& ExecutableName()
{
    static const std::string name = ReadExecutableName();
    return name;
}
[[maybe_unused]] const std::string& ExecutableNameAtLoad = ExecutableName();

} // namespace

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/tmp";
}

void MakeFolders(const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<fs::path> missing;
    for (fs::path folder = path; folder.has_relative_path() && !fs::exists(folder, error) && !error;
        folder = folder.parent_path())
        missing.push_back(folder);
    fs::create_directories(path, error);
    // Made with the umask's permissions: closed to others before anything is written into them.
    for (const fs::path& folder : missing)
        fs::permissions(folder, fs::perms::owner_all, error);
}

std::string SettingsFolder()
{
    return XdgFolder("XDG_CONFIG_HOME", ".config") + "/pelmora";
}

std::string SettingsFilePath()
{
    return SettingsFolder() + "/" + ExecutableName() + ".ini";
}

std::string TitleFilePath()
{
    return SettingsFolder() + "/cdplayer.ini";
}

std::string DataFolder()
{
    return XdgFolder("XDG_DATA_HOME", ".local/share") + "/pelmora";
}

std::string CacheFolder()
{
    return XdgFolder("XDG_CACHE_HOME", ".cache") + "/pelmora";
}

std::string StateFolder()
{
    return XdgFolder("XDG_STATE_HOME", ".local/state") + "/pelmora";
}
