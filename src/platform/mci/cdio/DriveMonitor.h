#pragma once
// Tells when CD drives (or disc images) may have come or gone, without asking any drive: udev's
// monitor where udev runs (block disks udev takes for CD drives, added or removed), else the
// kernel's word on the device folder (inotify on /dev, for the names a CD drive can have there),
// and inotify on a folder of disc images. A thread of its own sleeps in poll() on them and posts
// to the loop, once for a burst: nothing wakes while nothing is plugged.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class TEventLoop;

class TDriveMonitor {
public:
    // One thing the monitor's thread waits on.
    class TSource {
    public:
        virtual ~TSource() = default;
        virtual int Fd() const = 0;
        // Reads all that is waiting; true when the drives may have changed.
        virtual bool Drain() = 0;
    };

    // changed runs on the loop's thread, never after the monitor has gone.
    TDriveMonitor(TEventLoop& loop, std::function<void()> changed);
    ~TDriveMonitor();
    TDriveMonitor(const TDriveMonitor&) = delete;
    TDriveMonitor& operator=(const TDriveMonitor&) = delete;

    // Sources, added before Start; each answers false when it cannot be watched.
    // udev's monitor, when udev runs here and the build has libudev.
    bool WatchUdev();
    // Names that relevant accepts, made, removed, renamed or given other permissions in folder;
    // a folder that is not there is followed from when it is made (and again after it went).
    bool WatchFolder(const std::string& folder, std::function<bool(const std::string& name)> relevant);
    // Starts the thread.
    void Start();
    // What is watched ("udev", folder paths), in the order added.
    const std::vector<std::string>& Watched() const { return FWatched; }

private:
    struct TShared {
        std::function<void()> Changed;
        std::atomic<bool> Pending { false };
        bool Alive = true; // loop's thread only
    };

    void Run();

    TEventLoop& FLoop;
    std::shared_ptr<TShared> FShared;
    std::vector<std::unique_ptr<TSource>> FSources;
    std::vector<std::string> FWatched;
    int FWake = -1; // an eventfd that ends the thread
    std::thread FThread;
};

// The names a CD drive can have in /dev, as libcdio's Linux driver looks for them: cdrom, dvd,
// hd<letter>, scd<n>, sr<n>.
bool IsCdDeviceName(const std::string& name);
// udev's monitor of CD drives; null where udev does not run or the build lacks libudev.
std::unique_ptr<TDriveMonitor::TSource> OpenUdevSource();
// The folder's names that relevant accepts, as WatchFolder follows them; the folder itself
// coming and going counts as a change. Null when not even a folder above it can be watched.
std::unique_ptr<TDriveMonitor::TSource> OpenFolderSource(
    const std::string& folder, std::function<bool(const std::string& name)> relevant);
