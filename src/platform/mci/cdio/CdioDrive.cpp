#include "platform/mci/cdio/CdioDrive.h"

#include "platform/mci/cdio/AnalogueTransport.h"
#include "platform/mci/cdio/CdioDisc.h"
#include "platform/system/Folders.h"
#include "runtime/EventLoop.h"
#include "runtime/Log.h"
#include "runtime/Printable.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

TCdioDrive::TCdioDrive(TEventLoop& loop, TKind kind, std::string path, TTransportKind transport,
    TDigitalPlayer::TSinkFactory sinks, bool quiet)
    : FLoop(loop)
    , FKind(kind)
    , FPath(std::move(path))
{
    if (kind == TKind::Device && transport == TTransportKind::Analogue) {
        FTransport = std::make_unique<TAnalogueTransport>(loop);
    } else {
        // An image has no motor to rest, and is read quickly enough as it is.
        auto digital = std::make_unique<TDigitalPlayer>(
            loop, std::move(sinks), quiet && kind == TKind::Device ? CacheFolder() : std::string());
        FDigital = digital.get();
        FTransport = std::move(digital);
    }
    FWorker = std::make_shared<TWorker>();
    FWorker->Loop = &loop;
    FWorker->Kind = kind;
    FWorker->Path = FPath;
    FWorker->Drive = this;
    FWorker->Alive = FAlive;
    // The first look at the disc comes in the background, as every later one: the drive reads as
    // empty until it answers (Looking).
    std::thread([worker = FWorker] { WorkerLoop(worker); }).detach();
}

TCdioDrive::~TCdioDrive()
{
    if (FOutTimer)
        FLoop.StopTimer(FOutTimer);
    if (FSwapTimer)
        FLoop.StopTimer(FSwapTimer);
    {
        // Once Quit is set under the lock, the worker publishes nothing more.
        std::lock_guard lock(FWorker->Mutex);
        FWorker->Quit = true;
    }
    FWorker->Wake.notify_all();
    FTransport.reset();
}

// --- GUI thread -------------------------------------------------------------------------------

std::string TCdioDrive::VolumeLabel() const
{
    return FInfo ? FInfo->Label : std::string();
}

std::shared_ptr<const TCueImage> TCdioDrive::Image() const
{
    return FInfo ? FInfo->Image : nullptr;
}

bool TCdioDrive::IsReady()
{
    NoticeImageChange();
    return FInfo && !FDoorOpen;
}

void TCdioDrive::NoticeImageChange()
{
    if (FKind != TKind::Image || FDoorOpen || !FImageStamps)
        return;
    // Every status query asks, and a tip or the watch asks many at once.
    const std::int64_t now = FLoop.NowMs();
    if (now == FLastLookMs)
        return;
    FLastLookMs = now;
    if (FImageWatch && !FImageWatch->MayHaveChanged())
        return;
    if (ImageChange(*FImageStamps).empty())
        return;
    // Out at once, as a disc taken out; read afresh only once the watch has had time to see it go,
    // so that a replaced image is a removal and an insertion rather than a disc changing under it.
    Install(nullptr, false, nullptr);
    FImageStamps = nullptr;
    FImageWatch = nullptr;
    FOutTimer = FLoop.StartTimer(IMAGE_OUT_MS, false, [this] {
        FOutTimer = 0;
        Request(TDoorRequest::Reload);
    });
}

DWORD TCdioDrive::Mode()
{
    if (FDoorOpen)
        return MCI_MODE_OPEN;
    if (!IsReady())
        return MCI_MODE_NOT_READY;
    switch (FTransport->State()) {
    case TTransport::TState::Playing:
        return MCI_MODE_PLAY;
    case TTransport::TState::Paused:
        return MCI_MODE_PAUSE;
    case TTransport::TState::Stopped:
        break;
    }
    return MCI_MODE_STOP;
}

int TCdioDrive::TrackCount()
{
    return IsReady() ? static_cast<int>(FInfo->Toc.Tracks.size()) : 0;
}

bool TCdioDrive::Track(int number, TTrackInfo& info)
{
    if (!IsReady())
        return false;
    const TTrackInfo* track = FInfo->Toc.Find(number);
    if (!track)
        return false;
    info = *track;
    return true;
}

std::uint32_t TCdioDrive::PositionFrame()
{
    return IsReady() ? FTransport->PositionFrame() : 0;
}

std::string TCdioDrive::MediaIdentity()
{
    return IsReady() ? FInfo->Identity : std::string();
}

TCdText TCdioDrive::CdText()
{
    return IsReady() ? FInfo->CdText : TCdText();
}

MCIERROR TCdioDrive::Play(std::uint32_t fromFrame, std::uint32_t toFrame, TPlayEnded onEnd)
{
    const std::vector<int> ahead = std::exchange(FAhead, {});
    if (!IsReady())
        return MCIERR_DEVICE_NOT_READY;
    const TDiscToc& toc = FInfo->Toc;
    if (FDigital) {
        // The audio of the tracks that follow, as stretches of the disc, up to a track that is not
        // audio (the list goes no further there).
        TDigitalPlayer::TFrameRanges after;
        for (const int number : ahead) {
            const TTrackInfo* next = toc.Find(number);
            if (!next || !next->Audio)
                break;
            const std::uint32_t end = toc.AudioEnd(next->StartFrame, next->StartFrame + next->LengthFrames);
            if (!after.empty() && after.back().second == next->StartFrame)
                after.back().second = end;
            else
                after.emplace_back(next->StartFrame, end);
        }
        FDigital->PlayAfter(std::move(after));
    }
    const TTrackInfo* track = toc.TrackAt(fromFrame);
    if (!track || toFrame <= fromFrame)
        return MCIERR_OUTOFRANGE;
    // A drive cannot play a data track as sound.
    if (!track->Audio)
        return MCIERR_HARDWARE;
    const std::uint32_t end = toc.AudioEnd(fromFrame, toFrame);
    if (end <= fromFrame)
        return MCIERR_OUTOFRANGE;
    // Images always play digitally (the constructor saw to it).
    if (FInfo->Image)
        return FDigital->PlaySource(FInfo->Image, fromFrame, end, std::move(onEnd));
    return FTransport->Play(FInfo->Disc, fromFrame, end, std::move(onEnd));
}

MCIERROR TCdioDrive::Seek(std::uint32_t frame)
{
    if (!IsReady())
        return MCIERR_DEVICE_NOT_READY;
    if (frame > FInfo->Toc.LeadOutFrame)
        return MCIERR_OUTOFRANGE;
    FTransport->Seek(frame);
    return 0;
}

MCIERROR TCdioDrive::Stop()
{
    if (!IsReady())
        return MCIERR_DEVICE_NOT_READY;
    FTransport->Stop();
    return 0;
}

MCIERROR TCdioDrive::Pause()
{
    if (!IsReady())
        return MCIERR_DEVICE_NOT_READY;
    FTransport->Pause();
    return 0;
}

MCIERROR TCdioDrive::SetDoor(bool open)
{
    // The disc is out of reach from now on; a play in progress ends without its callback.
    FTransport->Reset(0);
    FDoorOpen = open;
    if (open)
        FInfo = nullptr;
    // The door's own reading of the disc replaces a reload or a swap still waiting.
    for (int* timer : { &FOutTimer, &FSwapTimer }) {
        if (*timer)
            FLoop.StopTimer(*timer);
        *timer = 0;
    }
    FSwapInfo = nullptr;
    Request(open ? TDoorRequest::Open : TDoorRequest::Close);
    return 0;
}

void TCdioDrive::Resumed()
{
    // A drive may have lost its state while the machine slept: the worker looks at the disc now.
    if (FKind == TKind::Device)
        Request(TDoorRequest::Reload);
}

void TCdioDrive::WhenLooked(std::function<void()> then)
{
    if (FLooking)
        FLookWaiters.push_back(std::move(then));
}

void TCdioDrive::Looked()
{
    if (!FLooking)
        return;
    FLooking = false;
    // Each may close this very drive.
    const std::weak_ptr<bool> alive = FAlive;
    for (std::function<void()>& then : std::exchange(FLookWaiters, {})) {
        if (alive.expired())
            return;
        then();
    }
}

void TCdioDrive::Request(TDoorRequest request)
{
    const std::uint64_t serial = ++FSerial;
    {
        std::lock_guard lock(FWorker->Mutex);
        FWorker->RequestSerial = serial;
        FWorker->DoorRequest = request;
    }
    FWorker->Wake.notify_all();
}

void TCdioDrive::Install(std::shared_ptr<TDiscInfo> info, bool doorOpen, TStamps stamps)
{
    if (FKind == TKind::Device) {
        // While a swap waits, the newest disc is the one to come in at its end.
        if (FSwapTimer && info && !doorOpen) {
            FSwapInfo = std::move(info);
            return;
        }
        if (FSwapTimer) {
            FLoop.StopTimer(FSwapTimer);
            FSwapTimer = 0;
            FSwapInfo = nullptr;
        }
        // Another disc in place of the one in, with no moment without one between (a changer, a
        // swap between two looks): out first, so that whoever watches sees it go, in a moment later.
        if (FInfo && info && info != FInfo && !doorOpen) {
            FSwapInfo = std::move(info);
            InstallNow(nullptr, false, nullptr);
            FSwapTimer = FLoop.StartTimer(DISC_OUT_MS, false, [this] {
                FSwapTimer = 0;
                InstallNow(std::exchange(FSwapInfo, nullptr), FDoorOpen, nullptr);
            });
            return;
        }
    }
    InstallNow(std::move(info), doorOpen, std::move(stamps));
}

void TCdioDrive::InstallNow(std::shared_ptr<TDiscInfo> info, bool doorOpen, TStamps stamps)
{
    const bool changed = info != FInfo;
    if (changed && FTransport->State() == TTransport::TState::Playing)
        FTransport->DiscGone();
    FInfo = std::move(info);
    FDoorOpen = doorOpen;
    if (stamps) {
        // The same files as found again: the watch on them goes on.
        if (!FImageWatch || !FImageStamps || *stamps != *FImageStamps)
            FImageWatch = std::make_unique<TImageWatch>(*stamps, FLoop);
        FImageStamps = std::move(stamps);
    }
    if (changed && FInfo && !FInfo->Toc.Tracks.empty())
        FTransport->Reset(FInfo->Toc.Tracks.front().StartFrame);
}

// --- worker thread ----------------------------------------------------------------------------

std::shared_ptr<TCdioDrive::TDiscInfo> TCdioDrive::Load(std::shared_ptr<TCdioDisc> disc)
{
    if (!disc)
        return nullptr;
    auto info = std::make_shared<TDiscInfo>();
    if (!disc->ReadToc(info->Toc) || info->Toc.Tracks.empty())
        return nullptr;
    info->Identity = ::MediaIdentity(info->Toc);
    info->Label = disc->VolumeLabel(info->Toc);
    info->CdText = disc->ReadCdText(info->Toc);
    info->Disc = std::move(disc);
    return info;
}

std::shared_ptr<TCdioDrive::TDiscInfo> TCdioDrive::LoadImage(TWorker& worker, TStamps& stamps)
{
    TCueImage::TOpened opened = TCueImage::Open(worker.Path);
    stamps = std::make_shared<const TImageStamps>(std::move(opened.Stamps));
    if (!opened.Image) {
        // Once per reason: an image that stays broken is not reported at every reading.
        if (opened.Error != worker.LastImageError)
            std::fprintf(
                stderr, "pelmora: disc image %s: %s\n", Printable(worker.Path).c_str(), opened.Error.c_str());
        worker.LastImageError = opened.Error;
        return nullptr;
    }
    worker.LastImageError.clear();
    auto info = std::make_shared<TDiscInfo>();
    info->Toc = opened.Image->Toc();
    info->Identity = ::MediaIdentity(info->Toc);
    info->Label = opened.Image->VolumeLabel();
    info->CdText.Disc = opened.Image->Text(0);
    for (const TTrackInfo& track : info->Toc.Tracks) {
        const TCdTextEntry& entry = opened.Image->Text(track.Number);
        if (!entry.Title.empty() || !entry.Performer.empty())
            info->CdText.Tracks[track.Number] = entry;
    }
    info->Image = std::move(opened.Image);
    LogLine(TLogCategory::Cdio,
        worker.Path + ": an image of " + std::to_string(info->Toc.Tracks.size()) + " tracks, identity "
            + info->Identity);
    return info;
}

void TCdioDrive::Publish(TWorker& worker, std::uint64_t serial, std::shared_ptr<TDiscInfo> info,
    bool doorOpen, TStamps stamps, bool mayCome)
{
    std::lock_guard lock(worker.Mutex);
    if (worker.Quit)
        return;
    worker.Loop->Post([drive = worker.Drive, alive = worker.Alive, serial, info = std::move(info), doorOpen,
                          stamps = std::move(stamps), mayCome]() mutable {
        if (!alive.lock() || serial != drive->FSerial)
            return;
        drive->FMayCome = mayCome;
        drive->Install(std::move(info), doorOpen, std::move(stamps));
        drive->Looked();
    });
}

void TCdioDrive::WorkerLoop(std::shared_ptr<TWorker> shared)
{
    TWorker& worker = *shared;
    std::unique_lock lock(worker.Mutex);
    if (worker.Kind == TKind::Device) {
        WatchDevice(worker, lock);
        return;
    }
    // An image: load it now and at every closing of the door; an opening is answered as it is. A
    // request made before the first load decides it (a door opened at once stays open).
    bool load = true;
    for (;;) {
        if (worker.DoorRequest != TDoorRequest::None) {
            load = worker.DoorRequest == TDoorRequest::Close || worker.DoorRequest == TDoorRequest::Reload;
            worker.DoorRequest = TDoorRequest::None;
        }
        const std::uint64_t serial = worker.RequestSerial;
        lock.unlock();
        if (load) {
            TStamps stamps;
            auto info = LoadImage(worker, stamps);
            Publish(worker, serial, std::move(info), false, std::move(stamps));
        } else {
            Publish(worker, serial, nullptr, true);
        }
        lock.lock();
        worker.Wake.wait(lock, [&] { return worker.Quit || worker.DoorRequest != TDoorRequest::None; });
        if (worker.Quit)
            return;
    }
}

namespace {

// The same table of contents and identity: the disc that was in, though the drive said it changed
// (put back, or a drive that woke from sleep).
bool SameDisc(
    const TDiscToc& a, const std::string& aIdentity, const TDiscToc& b, const std::string& bIdentity)
{
    if (aIdentity != bIdentity || a.LeadOutFrame != b.LeadOutFrame || a.Tracks.size() != b.Tracks.size())
        return false;
    for (std::size_t i = 0; i < a.Tracks.size(); ++i) {
        const TTrackInfo& x = a.Tracks[i];
        const TTrackInfo& y = b.Tracks[i];
        if (x.Number != y.Number || x.StartFrame != y.StartFrame || x.LengthFrames != y.LengthFrames
            || x.Audio != y.Audio)
            return false;
    }
    return true;
}

} // namespace

void TCdioDrive::WatchDevice(TWorker& worker, std::unique_lock<std::mutex>& lock)
{
    int fd = -1;
    std::shared_ptr<TDiscInfo> info;
    bool tried = false; // the disc now in has been read (or could not be)
    bool published = false;
    bool lastDoorOpen = false;
    bool lastMayCome = false;
    std::uint64_t lastSerial = 0;
    bool changeSeen = false; // the drive said its disc changed since it was last read
    bool lookAgain = false; // the machine has woken: the disc is read again once it is ready
    std::int64_t notReadySince = -1; // when a disc that was in stopped answering ready
    const auto drop = [&] {
        if (info && info->Disc)
            info->Disc->Close();
        if (info)
            published = false;
        info = nullptr;
        tried = false;
        changeSeen = false;
        lookAgain = false;
        notReadySince = -1;
    };
    while (!worker.Quit) {
        const std::uint64_t serial = worker.RequestSerial;
        const TDoorRequest door = worker.DoorRequest;
        worker.DoorRequest = TDoorRequest::None;
        lock.unlock();

        if (fd < 0)
            fd = open(worker.Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (door == TDoorRequest::Open && fd >= 0) {
            // The tray will not open while libcdio still holds the device.
            drop();
            ioctl(fd, CDROMEJECT);
        } else if (door == TDoorRequest::Close && fd >= 0) {
            ioctl(fd, CDROMCLOSETRAY);
        } else if (door == TDoorRequest::Reload) {
            lookAgain = true;
        }
        int status = fd >= 0 ? ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT) : -1;
        if (fd >= 0 && status < 0 && (errno == ENODEV || errno == ENXIO)) {
            // Unplugged: this descriptor never reaches the drive again. A drive that comes back at
            // the path is opened afresh.
            close(fd);
            fd = -1;
            LogLine(TLogCategory::Cdio, worker.Path + ": the drive has gone");
        }
        if (fd >= 0 && ioctl(fd, CDROM_MEDIA_CHANGED, CDSL_CURRENT) == 1)
            changeSeen = true;
        const bool doorOpen = status == CDS_TRAY_OPEN;
        const std::int64_t now = worker.Loop->NowMs();
        if (status == CDS_DISC_OK) {
            notReadySince = -1;
            if (!tried || changeSeen || lookAgain) {
                // Once per disc: a disc that cannot be read is not read again until it changes.
                std::shared_ptr<TDiscInfo> fresh = Load(TCdioDisc::OpenDevice(worker.Path));
                if (info && fresh && SameDisc(info->Toc, info->Identity, fresh->Toc, fresh->Identity)) {
                    // The disc that was in: what plays goes on through the handle it has.
                    fresh->Disc->Close();
                } else {
                    if (info && info->Disc)
                        info->Disc->Close();
                    info = std::move(fresh);
                    published = false;
                    LogLine(TLogCategory::Cdio,
                        worker.Path
                            + (info ? ": a disc of " + std::to_string(info->Toc.Tracks.size())
                                        + " tracks, identity " + info->Identity
                                    : ": the disc in it cannot be read"));
                }
                tried = true;
                changeSeen = false;
                lookAgain = false;
            }
        } else if (status == CDS_DRIVE_NOT_READY && info && !changeSeen
            && (notReadySince < 0 || now - notReadySince < NOT_READY_GRACE_MS)) {
            // Spinning up, or waking: the disc that was in is still there for a while.
            if (notReadySince < 0)
                notReadySince = now;
        } else if (status != CDS_DRIVE_NOT_READY || info) {
            // The disc is out (or another is on its way in): read afresh once it is ready.
            drop();
        }
        const bool mayCome = status == CDS_DRIVE_NOT_READY;
        if (!published || doorOpen != lastDoorOpen || mayCome != lastMayCome || serial != lastSerial) {
            Publish(worker, serial, info, doorOpen, nullptr, mayCome);
            published = true;
            lastDoorOpen = doorOpen;
            lastMayCome = mayCome;
            lastSerial = serial;
        }

        lock.lock();
        worker.Wake.wait_for(lock, std::chrono::milliseconds(STATUS_POLL_MS),
            [&] { return worker.Quit || worker.DoorRequest != TDoorRequest::None; });
    }
    lock.unlock();
    if (info && info->Disc)
        info->Disc->Close();
    if (fd >= 0)
        close(fd);
    lock.lock();
}
