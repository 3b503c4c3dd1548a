#pragma once
// A real CD drive or a BIN/CUE disc image as a TCdDrive. A worker thread of its own opens the
// disc, reads the table of contents, the identity and the label once per disc, and (for a real
// drive) watches the drive's status four times a second through a cheap status request that
// never reads the disc; every query on the GUI thread answers from what it has learnt, and the
// drive answers not ready until it knows. An image's door is ours: opening it takes the disc
// out, closing it puts the image back.
#include "platform/mci/CdDrive.h"
#include "platform/mci/cdio/DigitalPlayer.h"
#include "platform/mci/cdio/DiscToc.h"
#include "platform/mci/cdio/PlaybackSettings.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class TCdioDisc;
class TEventLoop;

class TCdioDrive : public TCdDrive {
public:
    enum class TKind { Device, Image };

    static constexpr int STATUS_POLL_MS = 250;
    // How long opening a drive waits for its first look at the disc.
    static constexpr int FIRST_LOOK_MS = 750;

    // Analogue playback applies to real drives only; images always play digitally.
    TCdioDrive(TEventLoop& loop, TKind kind, std::string path, TTransportKind transport,
        TDigitalPlayer::TSinkFactory sinks);
    ~TCdioDrive() override;

    TKind Kind() const { return FKind; }
    const std::string& Path() const { return FPath; }
    // The label of the disc now in, as read when it came; empty without one.
    std::string VolumeLabel() const;
    TTransport& Transport() { return *FTransport; }

    bool IsReady() override;
    DWORD Mode() override;
    int TrackCount() override;
    bool Track(int number, TTrackInfo& info) override;
    std::uint32_t PositionFrame() override;
    std::string MediaIdentity() override;
    TCdText CdText() override;
    MCIERROR Play(std::uint32_t fromFrame, std::uint32_t toFrame, TPlayEnded onEnd) override;
    MCIERROR Seek(std::uint32_t frame) override;
    MCIERROR Stop() override;
    MCIERROR Pause() override;
    MCIERROR SetDoor(bool open) override;

private:
    // What the worker learnt about the disc, handed to the GUI thread whole.
    struct TDiscInfo {
        std::shared_ptr<TCdioDisc> Disc;
        TDiscToc Toc;
        std::string Identity;
        std::string Label;
        TCdText CdText;
    };
    enum class TDoorRequest { None, Open, Close };

    // What the worker thread shares with the drive. The worker holds it too, so that a drive
    // going away never waits for a disc that is slow to answer.
    struct TWorker {
        TEventLoop* Loop;
        TKind Kind;
        std::string Path;
        TCdioDrive* Drive;
        std::weak_ptr<bool> Alive;
        std::mutex Mutex;
        std::condition_variable Wake;
        bool Quit = false;
        std::uint64_t RequestSerial = 1;
        TDoorRequest DoorRequest = TDoorRequest::None;
        // The worker's first look at the drive, for the short wait when the drive is opened.
        std::condition_variable FirstLook;
        bool FirstLookDone = false;
        std::shared_ptr<TDiscInfo> FirstInfo;
        bool FirstDoorOpen = false;
    };

    static void WorkerLoop(std::shared_ptr<TWorker> worker);
    static void WatchDevice(TWorker& worker, std::unique_lock<std::mutex>& lock);
    static std::shared_ptr<TDiscInfo> Load(std::shared_ptr<TCdioDisc> disc);
    // Worker: hands the GUI thread a new disc (or none) and the door's state, unless the drive
    // has gone or a later door command has made it stale.
    static void Publish(
        TWorker& worker, std::uint64_t serial, std::shared_ptr<TDiscInfo> info, bool doorOpen);
    void Install(std::shared_ptr<TDiscInfo> info, bool doorOpen);

    const TKind FKind;
    const std::string FPath;
    std::unique_ptr<TTransport> FTransport;
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);

    // GUI thread.
    std::shared_ptr<TDiscInfo> FInfo;
    bool FDoorOpen = false;
    std::uint64_t FSerial = 1; // grows with every door command

    std::shared_ptr<TWorker> FWorker;
};
