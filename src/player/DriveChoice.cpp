#include "player/DriveChoice.h"

#include "platform/profile/RegularFile.h"
#include "runtime/qt/QtLog.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t MAX_NAME_BYTES = 4096;

std::string StateFolder()
{
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        return std::string(state) + "/pelmora";
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* entry = getpwuid(getuid());
        home = entry && entry->pw_dir ? entry->pw_dir : "/tmp";
    }
    return std::string(home) + "/.local/state/pelmora";
}

bool MakeFolders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        if (mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

bool WriteAll(int fd, const std::string& bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::string DriveChoiceFilePath()
{
    return StateFolder() + "/drive";
}

std::optional<std::string> ReadDriveChoice()
{
    // One name and its line end; anything else is not ours.
    std::string text;
    if (ReadRegularFile(DriveChoiceFilePath(), MAX_NAME_BYTES + 1, text, TLogCategory::Settings)
            != TFileRead::Read
        || text.empty() || text.back() != '\n')
        return std::nullopt;
    text.pop_back();
    if (text.empty())
        return std::nullopt;
    return text;
}

void WriteDriveChoice(const std::string& name)
{
    if (ReadDriveChoice().value_or(std::string()) == name)
        return;
    const std::string folder = StateFolder();
    const std::string path = DriveChoiceFilePath();
    const std::string temp = path + ".new";
    // Replaced whole, so that a kill halfway leaves the old name or the new one.
    bool written = MakeFolders(folder);
    if (written) {
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        written = fd >= 0 && WriteAll(fd, name.empty() ? std::string() : name + "\n") && fsync(fd) == 0;
        if (fd >= 0 && close(fd) != 0)
            written = false;
        written = written && rename(temp.c_str(), path.c_str()) == 0;
    }
    if (written)
        return;
    const int error = errno;
    unlink(temp.c_str());
    static bool said = false;
    if (!said) {
        said = true;
        qCWarning(lcSettings).noquote() << "cannot keep the chosen drive in"
                                        << QString::fromStdString(path) + ":" << std::strerror(error);
    }
}
