/*
 * Opens a path, judges the opened descriptor and reads the whole file into a string under a byte
 * limit. Both public functions go through Open, which returns a descriptor only for a regular file
 * and closes it when it refuses. ReadRegularFile also keeps the shared table of refusals: Note
 * stays silent while a path's remembered reason is unchanged, and Forget clears the path once it
 * reads or is missing, so that a later refusal is logged again.
 */
#include "platform/profile/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The paths refused last, so that a file asked for every second is not logged every second.
std::mutex RefusedLock;
std::map<std::string, std::string> Refused;
constexpr std::size_t RememberedRefusals = 16;

void Note(const std::string& path, TLogCategory category, const std::string& why)
{
    {
        const std::lock_guard lock(RefusedLock);
        const auto it = Refused.find(path);
        if (it != Refused.end() && it->second == why)
            return;
        // Only a new path needs room. The entry dropped is the first in path order, not the
        // oldest, and that path is logged again at its next refusal.
        if (it == Refused.end() && Refused.size() >= RememberedRefusals)
            Refused.erase(Refused.begin());
        Refused[path] = why;
    }
    // Logged after the lock is released, so that other threads do not wait on the log.
    LogLine(category, "not read, " + why + ": " + path);
}

void Forget(const std::string& path)
{
    const std::lock_guard lock(RefusedLock);
    Refused.erase(path);
}

// missing: the path names nothing.
int Open(const std::string& path, struct stat& info, std::string& why, bool& missing)
{
    missing = false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // ENOTDIR means that a parent in the path is not a folder.
        missing = errno == ENOENT || errno == ENOTDIR;
        why = std::strerror(errno);
        return -1;
    }
    if (fstat(fd, &info) != 0) {
        why = std::strerror(errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        why = S_ISDIR(info.st_mode) ? "a folder" : "not a regular file";
        close(fd);
        return -1;
    }
    // A regular file never blocks; reads in place may be large and want no EAGAIN.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

// Logs nothing and leaves the remembered refusals alone; the caller closes the descriptor.
int OpenRegularFile(const std::string& path, struct stat& info, std::string& why)
{
    bool missing = false;
    return Open(path, info, why, missing);
}

TFileRead ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string& content,
    TLogCategory category, struct stat* info)
{
    content.clear();
    struct stat opened {};
    std::string why;
    bool missing = false;
    const int fd = Open(path, opened, why, missing);
    if (fd < 0) {
        if (missing) {
            Forget(path);
            return TFileRead::Missing;
        }
        Note(path, category, why);
        return TFileRead::Refused;
    }
    if (info)
        *info = opened;
    const auto tooLarge = [&] { return "larger than " + std::to_string(maxBytes) + " bytes"; };
    if (opened.st_size < 0 || static_cast<std::uintmax_t>(opened.st_size) > maxBytes) {
        close(fd);
        Note(path, category, tooLarge());
        return TFileRead::Refused;
    }
    // Sized by fstat, grown if the file grows while it is read, never past the bound.
    const std::size_t limit = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
    // The spare byte lets the end of the file show without growing the buffer: under a limit of
    // 100, a 40-byte file gets 41 bytes, and the read after its last byte returns 0. If the file
    // grows, the buffer goes to 82, then 101, and a 101st byte read means refusal.
    content.resize(std::min(static_cast<std::size_t>(opened.st_size) + 1, limit));
    std::size_t length = 0;
    TFileRead result = TFileRead::Refused;
    for (;;) {
        if (length == content.size())
            content.resize(std::min(content.size() * 2, limit));
        const ssize_t n = read(fd, content.data() + length, content.size() - length);
        if (n > 0) {
            length += static_cast<std::size_t>(n);
            if (length > maxBytes) {
                why = tooLarge();
                break;
            }
        } else if (n == 0) {
            result = TFileRead::Read;
            break;
        } else if (errno != EINTR) {
            why = std::strerror(errno);
            break;
        }
    }
    close(fd);
    if (result != TFileRead::Read) {
        content.clear();
        Note(path, category, why);
        return result;
    }
    content.resize(length);
    Forget(path);
    return result;
}
