#pragma once
// A real CD drive or a BIN/CUE disc image as a TCdDrive. A worker thread of its own opens the
// disc, reads the table of contents, the identity and the label once per disc, and (for a real
// drive) watches the drive's status four times a second through a cheap status request that
// never reads the disc; every query on the GUI thread answers from what it has learnt, and the
// drive answers not ready until it knows. A real drive that is unplugged reads as its disc taken
// out and is opened afresh when it comes back; a disc changed between two looks reads as taken out
// and put in; a drive spinning up keeps its disc for a while. An image's door is ours: opening it takes the
// disc out, closing it puts the image back. An image that cannot be played reads as no disc, with one line on
// stderr saying why; one whose files go or are replaced reads as taken out at the next status query, and a
// while later as put back in (read afresh) when it can be.
#include "platform/mci/CdDrive.h"
#include "platform/mci/cdio/CueImage.h"
#include "platform/mci/cdio/DigitalPlayer.h"
#include "platform/mci/cdio/DiscToc.h"
#include "platform/mci/cdio/ImageWatch.h"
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
    // How long an image whose files changed stays out: long enough for the disc watch to see it go.
    static constexpr int IMAGE_OUT_MS = 500;
    // The same for a real drive's disc changed for another with no moment without one between.
    static constexpr int DISC_OUT_MS = 500;
    // How long a drive whose disc was in may answer "not ready" (spinning up, waking) before its
    // disc counts as gone. A play waits for it meanwhile.
    static constexpr int NOT_READY_GRACE_MS = 5000;

    // Analogue playback applies to real drives only; images always play digitally. quiet: a real
    // drive that plays digitally does so with quiet listening, its read-ahead file in CacheFolder.
    TCdioDrive(TEventLoop& loop, TKind kind, std::string path, TTransportKind transport,
        TDigitalPlayer::TSinkFactory sinks, bool quiet = false);
    ~TCdioDrive() override;

    TKind Kind() const { return FKind; }
    const std::string& Path() const { return FPath; }
    // The label of the disc now in, as read when it came; empty without one.
    std::string VolumeLabel() const;
    // The image now in (its CD-Text among it); null without one and for a real drive.
    std::shared_ptr<const TCueImage> Image() const;
    // An image has been read (whether or not it could be played) since it was opened or since its
    // files last changed; always true for a real drive.
    bool ImageRead() const { return FKind != TKind::Image || FImageStamps != nullptr; }
    TTransport& Transport() { return *FTransport; }

    bool IsReady() override;
    // Until the first look has answered, and for a real drive while it says it is becoming ready
    // (spinning up); an image read once is played or known not to be. A drive that says it has
    // no disc, an open tray or a disc that cannot be read brings none by itself.
    bool DiscMayCome() override { return FLooking || (FKind == TKind::Device ? FMayCome : !ImageRead()); }
    bool Looking() override { return FLooking; }
    void WhenLooked(std::function<void()> then) override;
    DWORD Mode() override;
    int TrackCount() override;
    bool Track(int number, TTrackInfo& info) override;
    std::uint32_t PositionFrame() override;
    std::string MediaIdentity() override;
    TCdText CdText() override;
    void PlayListAhead(const std::vector<int>& tracks) override { FAhead = tracks; }
    MCIERROR Play(std::uint32_t fromFrame, std::uint32_t toFrame, TPlayEnded onEnd) override;
    MCIERROR Seek(std::uint32_t frame) override;
    MCIERROR Stop() override;
    MCIERROR Pause() override;
    MCIERROR SetDoor(bool open) override;
    void Resumed() override;

private:
    // What the worker learnt about the disc, handed to the GUI thread whole.
    struct TDiscInfo {
        std::shared_ptr<TCdioDisc> Disc; // a real drive's
        std::shared_ptr<TCueImage> Image; // or an image
        TDiscToc Toc;
        std::string Identity;
        std::string Label;
        TCdText CdText;
    };
    enum class TDoorRequest { None, Open, Close, Reload };
    using TStamps = std::shared_ptr<const TImageStamps>;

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
        // Worker only: the last reason an image could not be played, said once.
        std::string LastImageError;
    };

    static void WorkerLoop(std::shared_ptr<TWorker> worker);
    static void WatchDevice(TWorker& worker, std::unique_lock<std::mutex>& lock);
    static std::shared_ptr<TDiscInfo> Load(std::shared_ptr<TCdioDisc> disc);
    static std::shared_ptr<TDiscInfo> LoadImage(TWorker& worker, TStamps& stamps);
    // Worker: hands the GUI thread a new disc (or none) and the door's state (and for an image,
    // what its files were), unless the drive has gone or a later command has made it stale.
    // mayCome: the drive says it is becoming ready (spinning up), so a disc may yet be found.
    static void Publish(TWorker& worker, std::uint64_t serial, std::shared_ptr<TDiscInfo> info, bool doorOpen,
        TStamps stamps = nullptr, bool mayCome = false);
    // What the worker learnt; a real drive's disc changed for another goes out first (DISC_OUT_MS).
    void Install(std::shared_ptr<TDiscInfo> info, bool doorOpen, TStamps stamps);
    void InstallNow(std::shared_ptr<TDiscInfo> info, bool doorOpen, TStamps stamps);
    void Request(TDoorRequest request);
    // GUI thread: what the worker found has been installed; the first time, the look has answered.
    void Looked();
    // GUI thread, images: takes the disc out when its files are not as they were read.
    void NoticeImageChange();

    TEventLoop& FLoop;
    const TKind FKind;
    const std::string FPath;
    std::unique_ptr<TTransport> FTransport;
    TDigitalPlayer* FDigital = nullptr; // FTransport when it plays digitally
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    std::vector<int> FAhead; // for the next play

    // GUI thread.
    std::shared_ptr<TDiscInfo> FInfo;
    bool FDoorOpen = false;
    std::uint64_t FSerial = 1; // grows with every door command and every reload
    TStamps FImageStamps; // an image's files as last read; null while it is out for a change
    std::unique_ptr<TImageWatch> FImageWatch; // says when FImageStamps are worth comparing
    int FOutTimer = 0; // the image's time out after a change
    int FSwapTimer = 0; // a real drive's disc out before the one that replaced it comes in
    std::shared_ptr<TDiscInfo> FSwapInfo;
    std::int64_t FLastLookMs = -1; // the files are looked at once per millisecond at most

    bool FLooking = true;
    bool FMayCome = false;
    std::vector<std::function<void()>> FLookWaiters;

    std::shared_ptr<TWorker> FWorker;
};
