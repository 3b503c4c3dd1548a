#include "platform/mci/cdio/DriveMonitor.h"

#include "runtime/EventLoop.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// A name made, removed or renamed in the folder, or its permissions changed (a node made before
// it may be opened).
constexpr std::uint32_t FOLDER_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// What is wanted of the folders above one that is not there (yet): its next step on the way made,
// moved in or given other permissions, or the folder watched itself gone.
constexpr std::uint32_t ANCESTOR_EVENTS
    = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// One folder followed by path: watched itself while it is there, else through the nearest folder
// above it that is, for the next step on the way, so that a folder made later (or removed and
// made again) is followed from then on. The kernel tells of each step; nothing is polled.
class TFolderSource : public TDriveMonitor::TSource {
public:
    TFolderSource(int fd, std::string folder, std::function<bool(const std::string&)> relevant)
        : FFd(fd)
        , FFolder(std::move(folder))
        , FRelevant(std::move(relevant))
    {
        Arm();
    }
    ~TFolderSource() override { close(FFd); }
    int Fd() const override { return FFd; }
    bool Watching() const { return FWatch >= 0; }

    bool Drain() override
    {
        bool changed = false;
        alignas(inotify_event) char events[4096];
        for (;;) {
            const ssize_t n = read(FFd, events, sizeof events);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return changed;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                const std::string name = event->len > 0 ? std::string(event->name) : std::string();
                if (event->mask & IN_Q_OVERFLOW) {
                    // Events lost: anything may have changed, the folder come or gone included.
                    Arm();
                    changed = true;
                } else if (event->wd != FWatch) {
                    // A watch given up already (its IN_IGNORED among them).
                } else if (!FAtFolder) {
                    if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) || name == FNext)
                        changed = Arm() || changed;
                } else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    // The folder gone or moved away: what it held is gone with it.
                    Arm();
                    changed = true;
                } else if (!name.empty() && FRelevant(name)) {
                    changed = true;
                }
            }
        }
    }

private:
    // Watches the folder, else the nearest folder above it that is there. True when it watches
    // the folder itself: it has just come, and may hold anything.
    bool Arm()
    {
        if (FWatch >= 0)
            inotify_rm_watch(FFd, FWatch);
        FWatch = -1;
        FAtFolder = false;
        std::string path = FFolder;
        std::string next;
        for (;;) {
            const bool folder = path == FFolder;
            const int watch = inotify_add_watch(FFd, path.c_str(), folder ? FOLDER_EVENTS : ANCESTOR_EVENTS);
            if (watch >= 0) {
                FWatch = watch;
                FAtFolder = folder;
                FNext = next;
                return folder;
            }
            const std::size_t slash = path.find_last_of('/');
            if (slash == std::string::npos || path == "/")
                return false;
            next = path.substr(slash + 1);
            path = slash == 0 ? std::string("/") : path.substr(0, slash);
        }
    }

    int FFd;
    const std::string FFolder;
    std::function<bool(const std::string&)> FRelevant;
    int FWatch = -1;
    bool FAtFolder = false;
    std::string FNext; // the name in the folder watched that leads to the one followed
};

bool AllDigits(const std::string& text, std::size_t from)
{
    if (from >= text.size())
        return false;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

} // namespace

bool IsCdDeviceName(const std::string& name)
{
    if (name == "cdrom" || name == "dvd")
        return true;
    if (name.size() == 3 && name.compare(0, 2, "hd") == 0 && name[2] >= 'a' && name[2] <= 'z')
        return true;
    return (name.compare(0, 2, "sr") == 0 && AllDigits(name, 2))
        || (name.compare(0, 3, "scd") == 0 && AllDigits(name, 3));
}

TDriveMonitor::TDriveMonitor(TEventLoop& loop, std::function<void()> changed)
    : FLoop(loop)
    , FShared(std::make_shared<TShared>())
{
    FShared->Changed = std::move(changed);
}

TDriveMonitor::~TDriveMonitor()
{
    FShared->Alive = false;
    if (FThread.joinable()) {
        const std::uint64_t one = 1;
        while (write(FWake, &one, sizeof one) < 0 && errno == EINTR) { }
        FThread.join();
    }
    if (FWake >= 0)
        close(FWake);
}

bool TDriveMonitor::WatchUdev()
{
    std::unique_ptr<TSource> source = OpenUdevSource();
    if (!source)
        return false;
    FSources.push_back(std::move(source));
    FWatched.push_back("udev");
    return true;
}

std::unique_ptr<TDriveMonitor::TSource> OpenFolderSource(
    const std::string& folder, std::function<bool(const std::string&)> relevant)
{
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto source = std::make_unique<TFolderSource>(fd, folder, std::move(relevant));
    if (!source->Watching())
        return nullptr;
    return source;
}

bool TDriveMonitor::WatchFolder(const std::string& folder, std::function<bool(const std::string&)> relevant)
{
    std::unique_ptr<TSource> source = OpenFolderSource(folder, std::move(relevant));
    if (!source)
        return false;
    FSources.push_back(std::move(source));
    FWatched.push_back(folder);
    return true;
}

void TDriveMonitor::Start()
{
    if (FThread.joinable() || FSources.empty())
        return;
    FWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FWake < 0)
        return;
    FThread = std::thread([this] { Run(); });
}

void TDriveMonitor::Run()
{
    std::vector<pollfd> fds;
    fds.push_back({ FWake, POLLIN, 0 });
    for (const auto& source : FSources)
        fds.push_back({ source->Fd(), POLLIN, 0 });
    for (;;) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents)
            return;
        bool changed = false;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents & (POLLERR | POLLNVAL)) {
                // A source that broke is not waited on again (nor spun on).
                fds[i].fd = -1;
                continue;
            }
            if (fds[i].revents)
                changed = FSources[i - 1]->Drain() || changed;
        }
        // One word on the loop for however many changes come before it is heard.
        if (changed && !FShared->Pending.exchange(true)) {
            FLoop.Post([shared = FShared] {
                shared->Pending = false;
                if (shared->Alive)
                    shared->Changed();
            });
        }
    }
}
