/*
 * Keeps a second copy of the program from running by holding an flock on a file named after the
 * lock. The candidate folders are tried in turn, and each try ends as taken, held by another or
 * not possible here. Only the last of these leads on to the next folder; if none will do, the
 * folders tried are listed on standard error.
 */
#include "platform/system/InstanceLock.h"

#include "platform/system/Folders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

enum class TLockResult { Taken, HeldByAnother, NotHere };

// NOTE: the folder is checked through the descriptor the lock file is then made in, so that it
// cannot be swapped for someone else's in between.
TLockResult TakeLockIn(const std::string& folder, const std::string& name)
{
    // Close-on-exec matters for the lock file below as well: a program started from here would
    // otherwise inherit the descriptor and could keep the lock after this process ends.
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        return TLockResult::NotHere;
    struct stat info {};
    int fd = -1;
    // Mode 0755 passes, 0775 does not: its group may write.
    if (fstat(folderFd, &info) == 0 && info.st_uid == getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        fd = openat(folderFd, (name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    close(folderFd);
    if (fd < 0)
        return TLockResult::NotHere;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return TLockResult::Taken; // the descriptor stays open, and the lock held, until the process ends
    // Read before close, which may change errno.
    const bool held = errno == EWOULDBLOCK;
    close(fd);
    return held ? TLockResult::HeldByAnother : TLockResult::NotHere;
}

} // namespace

bool AcquireInstanceLock(const std::string& name)
{
    std::vector<std::string> tried;
    const auto take = [&](const std::string& folder) {
        tried.push_back(folder);
        return TakeLockIn(folder, name);
    };
    TLockResult result = TLockResult::NotHere;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        result = take(runtime);
    // A lock held by another ends the search: going on could find a free one in the next folder
    // and let two copies run.
    if (result == TLockResult::NotHere) {
        const char* tmp = std::getenv("TMPDIR");
        const std::string folder
            = std::string(tmp && *tmp ? tmp : "/tmp") + "/pelmora-" + std::to_string(getuid());
        // The result is not looked at: the folder usually exists already, and TakeLockIn checks
        // whatever is there.
        mkdir(folder.c_str(), 0700);
        result = take(folder);
    }
    if (result == TLockResult::NotHere) {
        MakeFolders(StateFolder());
        result = take(StateFolder());
    }
    if (const std::string home = HomeFolder() + "/.local/state/pelmora";
        result == TLockResult::NotHere && home != StateFolder()) {
        MakeFolders(home);
        result = take(home);
    }
    if (result == TLockResult::NotHere) {
        std::string folders;
        for (const std::string& folder : tried)
            folders += (folders.empty() ? "" : ", ") + folder;
        std::fprintf(stderr,
            "pelmora: no folder of this user's can hold the single-instance lock (%s); this copy runs "
            "unguarded\n",
            folders.c_str());
    }
    return result != TLockResult::HeldByAnother;
}
