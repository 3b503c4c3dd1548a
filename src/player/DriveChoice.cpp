#include "player/DriveChoice.h"

#include "platform/profile/IniFile.h"
#include "platform/profile/RegularFile.h"
#include "platform/system/Folders.h"
#include "runtime/qt/QtLog.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t MaxNameBytes = 4096;
constexpr std::size_t MaxIndexBytes = 12;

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

std::optional<TDriveChoice> ReadDriveChoice()
{
    // A name and its line end, with the index on a line of its own after it; anything else is
    // not ours. A name ends in ".cue" or is a device path, so a last line that is a number is
    // the index.
    std::string text;
    if (ReadRegularFile(DriveChoiceFilePath(), MaxNameBytes + MaxIndexBytes + 2, text, TLogCategory::Settings)
            != TFileRead::Read
        || text.empty() || text.back() != '\n' || text.size() > MaxNameBytes + MaxIndexBytes + 1)
        return std::nullopt;
    text.pop_back();
    TDriveChoice choice;
    if (const std::size_t end = text.rfind('\n'); end != std::string::npos) {
        const std::string line = text.substr(end + 1);
        int index = 0;
        const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), index);
        if (!line.empty() && error == std::errc() && rest == line.data() + line.size()) {
            choice.Index = index;
            text.resize(end);
        }
    }
    if (text.empty() || text.size() > MaxNameBytes)
        return std::nullopt;
    choice.Name = std::move(text);
    return choice;
}

void WriteDriveChoice(const std::string& name, int index)
{
    if (const auto kept = ReadDriveChoice(); kept ? kept->Name == name && kept->Index == index : name.empty())
        return;
    const std::string folder = StateFolder();
    const std::string path = DriveChoiceFilePath();
    const std::string temp = path + ".new";
    // Replaced whole, so that a kill halfway leaves the old name or the new one.
    MakeFolders(folder);
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    const std::string text = name.empty() ? std::string() : name + "\n" + std::to_string(index) + "\n";
    bool written = fd >= 0 && WriteAll(fd, text) && fsync(fd) == 0;
    if (fd >= 0 && close(fd) != 0)
        written = false;
    written = written && rename(temp.c_str(), path.c_str()) == 0;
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

std::optional<std::string> KeptDriveName(std::optional<int> storedIndex)
{
    const std::optional<TDriveChoice> kept = ReadDriveChoice();
    if (!kept || !storedIndex)
        return std::nullopt;
    // A file of an older version holds no index: its name stands as it did there.
    if (kept->Index && *kept->Index != *storedIndex)
        return std::nullopt;
    return kept->Name;
}

std::optional<int> StoredDriveIndex()
{
    const TIniFile ini(SettingsFilePath());
    // Two defaults that differ tell a missing key from any value it could hold.
    const int low = ini.ReadInteger("CDPlayer_TabSheet", "CDDrive", INT_MIN);
    if (low != INT_MIN)
        return low;
    if (ini.ReadInteger("CDPlayer_TabSheet", "CDDrive", INT_MAX) == INT_MIN)
        return INT_MIN;
    return std::nullopt;
}
