#include "platform/mci/cdio/ImageWatch.h"

#include <cerrno>
#include <filesystem>
#include <set>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// A file is replaced or removed through its folder; changed in place (also through another
// link to it) through itself.
constexpr std::uint32_t FolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY
    | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t FileEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

TImageWatch::TImageWatch(const TImageStamps& stamps, TEventLoop& loop)
    : FLoop(loop)
{
    FFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FFd < 0)
        return;
    std::set<std::string> folders;
    bool all = true;
    for (const TFileStamp& stamp : stamps) {
        folders.insert(std::filesystem::path(stamp.Path).parent_path().string());
        if (stamp.Exists)
            all = all && inotify_add_watch(FFd, stamp.Path.c_str(), FileEvents) >= 0;
    }
    for (const std::string& folder : folders)
        all = all && inotify_add_watch(FFd, folder.c_str(), FolderEvents | IN_ONLYDIR) >= 0;
    if (!all) {
        close(FFd);
        FFd = -1;
        return;
    }
    FWatch = FLoop.WatchReadable(FFd, [this] { Readable(); });
}

TImageWatch::~TImageWatch()
{
    if (FFd < 0)
        return;
    FLoop.StopWatch(FWatch);
    close(FFd);
}

void TImageWatch::Readable()
{
    // One read a turn: the loop comes back while events are left.
    alignas(inotify_event) char events[4096];
    ssize_t n;
    do
        n = read(FFd, events, sizeof events);
    while (n < 0 && errno == EINTR);
    if (n > 0)
        FChanged = true;
}

bool TImageWatch::MayHaveChanged()
{
    const bool changed = FChanged || FFd < 0;
    FChanged = false;
    return changed;
}
