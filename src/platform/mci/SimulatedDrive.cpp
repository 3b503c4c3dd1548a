/*
 * Plays the part of a CD drive without hardware or sound, taking its time from the event loop's
 * clock. The provider owns the drives by name, and each opened device merely forwards to its
 * drive. While a play runs, the head is worked out from the time since it began, and a timer set
 * for the play's length ends it. Halt is the common step that leaves a play or a pause before the
 * disc, door or head changes.
 */
#include "platform/mci/SimulatedDrive.h"

namespace {

// One open device on a simulated drive; every device of a drive shares its disc and head.
class TSimulatedDevice : public TCdDrive {
public:
    explicit TSimulatedDevice(TSimulatedDrive& drive)
        : FDrive(drive)
    {
    }
    ~TSimulatedDevice() override { FDrive.Stop(); }

    bool IsReady() override { return FDrive.IsReady(); }
    DWORD Mode() override { return FDrive.Mode(); }
    int TrackCount() override { return FDrive.TrackCount(); }
    bool Track(int number, TTrackInfo& info) override { return FDrive.Track(number, info); }
    std::uint32_t PositionFrame() override { return FDrive.PositionFrame(); }
    std::string MediaIdentity() override
    {
        // Disc() may be dereferenced only after IsReady, which includes that a disc is there.
        return FDrive.IsReady() ? FDrive.Disc()->Identity : std::string();
    }
    TCdText CdText() override { return FDrive.IsReady() ? FDrive.Disc()->CdText : TCdText(); }
    MCIERROR Play(std::uint32_t from, std::uint32_t to, TPlayEnded onEnd) override
    {
        return FDrive.Play(from, to, std::move(onEnd));
    }
    MCIERROR Seek(std::uint32_t frame) override { return FDrive.Seek(frame); }
    MCIERROR Stop() override { return FDrive.Stop(); }
    MCIERROR Pause() override { return FDrive.Pause(); }
    MCIERROR SetDoor(bool open) override { return FDrive.SetDoor(open); }
    MCIERROR Inspect(const TMciCommand& command) override { return FDrive.Inspect(command); }

private:
    TSimulatedDrive& FDrive;
};

} // namespace

TSimDisc TSimDisc::Audio(std::initializer_list<DWORD> msfLengths)
{
    TSimDisc disc;
    for (DWORD msf : msfLengths)
        disc.Tracks.push_back({ Frames(MCI_MSF_MINUTE(msf), MCI_MSF_SECOND(msf), MCI_MSF_FRAME(msf)), true });
    return disc;
}

TSimulatedDrive::TSimulatedDrive(std::string name, TEventLoop& loop)
    : FName(std::move(name))
    , FLoop(loop)
{
}

TSimulatedDrive::~TSimulatedDrive()
{
    // The timer's callback points at this drive and must not fire once it is gone.
    if (FEndTimer)
        FLoop.StopTimer(FEndTimer);
}

void TSimulatedDrive::Insert(TSimDisc disc)
{
    // Halts first, because Halt may set the head from the play on the old disc; the head then goes
    // to the new disc's start.
    Halt(MCI_MODE_STOP);
    FDisc = std::move(disc);
    FDoorOpen = false;
    FHead = FDisc->FirstStartFrame;
}

void TSimulatedDrive::Remove()
{
    Halt(MCI_MODE_STOP);
    FDisc.reset();
    FHead = 0;
}

void TSimulatedDrive::Refuse(UINT message, DWORD item, MCIERROR error, int times)
{
    // Inspect uses these up: a positive times counts down to removal, while zero or less refuses
    // for good. Item 0 matches any status query.
    FRefusals.push_back({ message, item, error, times });
}

void TSimulatedDrive::SetPlugged(bool plugged)
{
    if (plugged == FPlugged)
        return;
    // The callback is taken out before Halt, which would drop it, and is posted through the loop
    // so that it runs only once the drive's new state is in place.
    TCdDrive::TPlayEnded onEnd = FPlaying ? std::move(FOnEnd) : nullptr;
    Halt(MCI_MODE_STOP);
    FPlugged = plugged;
    if (onEnd)
        FLoop.Post([onEnd = std::move(onEnd)] { onEnd(TPlayEnd::Failed); });
}

bool TSimulatedDrive::IsReady() const
{
    return FPlugged && FDisc.has_value() && !FDoorOpen;
}

// The order decides: a missing plug hides an open door, and an open door hides whether there is a
// disc.
DWORD TSimulatedDrive::Mode() const
{
    if (!FPlugged)
        return MCI_MODE_NOT_READY;
    if (FDoorOpen)
        return MCI_MODE_OPEN;
    if (!FDisc)
        return MCI_MODE_NOT_READY;
    if (FPlaying)
        return MCI_MODE_PLAY;
    if (FPaused)
        return MCI_MODE_PAUSE;
    return MCI_MODE_STOP;
}

int TSimulatedDrive::TrackCount() const
{
    return IsReady() ? static_cast<int>(FDisc->Tracks.size()) : 0;
}

bool TSimulatedDrive::Track(int number, TTrackInfo& info) const
{
    if (!IsReady() || number < 1 || number > TrackCount())
        return false;
    // Tracks lie end to end, so a start is the first frame plus all lengths before it: after
    // tracks of 1000 and 2000 frames, track 3 starts 3000 frames in.
    std::uint32_t start = FDisc->FirstStartFrame;
    for (int t = 1; t < number; ++t)
        start += FDisc->Tracks[static_cast<size_t>(t - 1)].LengthFrames;
    const TSimTrack& track = FDisc->Tracks[static_cast<size_t>(number - 1)];
    info = { number, start, track.LengthFrames, track.Audio };
    return true;
}

std::uint32_t TSimulatedDrive::PositionFrame() const
{
    if (!FPlaying)
        return FHead;
    const std::int64_t elapsed = FLoop.NowMs() - FPlayStartMs;
    const std::uint32_t played = static_cast<std::uint32_t>(elapsed * CD_FRAMES_PER_SECOND / 1000);
    // The timer may fire later than the play's end, so the position is held at that end.
    return std::min(FPlayFrom + played, FPlayTo);
}

MCIERROR TSimulatedDrive::Play(std::uint32_t from, std::uint32_t to, TCdDrive::TPlayEnded onEnd)
{
    if (!IsReady())
        return MCIERR_DEVICE_NOT_READY;
    // Audio plays up to the first data track; a play that starts on one is refused.
    int count = TrackCount();
    // All checks come before Halt, so a refused play leaves the running one alone. A data track
    // further on pulls the end back to its start, and with several the nearest wins.
    for (int t = 1; t <= count; ++t) {
        TTrackInfo track;
        Track(t, track);
        const std::uint32_t end = track.StartFrame + track.LengthFrames;
        if (!track.Audio && from >= track.StartFrame && from < end)
            return MCIERR_HARDWARE;
        if (!track.Audio && track.StartFrame > from)
            to = std::min(to, track.StartFrame);
    }
    // Drops the replaced play's callback without calling it.
    Halt(MCI_MODE_STOP);
    FPlaying = true;
    FPlayFrom = from;
    FPlayTo = to;
    FPlayStartMs = FLoop.NowMs();
    FOnEnd = std::move(onEnd);
    // Rounded up to whole milliseconds so that the timer does not fire before the last frame is
    // over: one frame of 13.3 ms gets 14.
    const std::int64_t duration
        = (static_cast<std::int64_t>(to - from) * 1000 + CD_FRAMES_PER_SECOND - 1) / CD_FRAMES_PER_SECOND;
    FEndTimer = FLoop.StartTimer(static_cast<int>(duration), false, [this] { Ended(); });
    return 0;
}

void TSimulatedDrive::Ended()
{
    FEndTimer = 0;
    FPlaying = false;
    FHead = FPlayTo;
    // Moved out before the call, because the callback may start another play, which stores its own
    // in FOnEnd.
    TCdDrive::TPlayEnded onEnd = std::move(FOnEnd);
    FOnEnd = nullptr;
    if (onEnd)
        onEnd(TPlayEnd::Reached);
}

void TSimulatedDrive::FailPlay()
{
    if (!FPlaying)
        return;
    // Taken out before Halt clears it. The head stays where the play broke off.
    TCdDrive::TPlayEnded onEnd = std::move(FOnEnd);
    Halt(MCI_MODE_STOP);
    if (onEnd)
        onEnd(TPlayEnd::Failed);
}

// Ends a play without reporting it: the callback is dropped, and whoever needs to report a failure
// must take it out beforehand.
void TSimulatedDrive::Halt(DWORD mode)
{
    // Must come while FPlaying is still set, since PositionFrame otherwise answers the old head.
    if (FPlaying)
        FHead = PositionFrame();
    if (FEndTimer) {
        FLoop.StopTimer(FEndTimer);
        FEndTimer = 0;
    }
    FOnEnd = nullptr;
    FPlaying = false;
    FPaused = mode == MCI_MODE_PAUSE;
}

MCIERROR TSimulatedDrive::Seek(std::uint32_t frame)
{
    if (!IsReady())
        return MCIERR_DEVICE_NOT_READY;
    Halt(MCI_MODE_STOP);
    FHead = frame;
    return 0;
}

MCIERROR TSimulatedDrive::Stop()
{
    Halt(MCI_MODE_STOP);
    return 0;
}

MCIERROR TSimulatedDrive::Pause()
{
    // Pausing again stays paused, and pausing a stopped drive leaves it stopped.
    Halt(FPlaying ? MCI_MODE_PAUSE : (FPaused ? MCI_MODE_PAUSE : MCI_MODE_STOP));
    return 0;
}

MCIERROR TSimulatedDrive::SetDoor(bool open)
{
    Halt(MCI_MODE_STOP);
    FDoorOpen = open;
    return 0;
}

// Logs the command before looking for a refusal, so refused commands appear in the log too. The
// first matching refusal decides.
MCIERROR TSimulatedDrive::Inspect(const TMciCommand& command)
{
    FLog.push_back(command);
    if (OnCommand)
        OnCommand(command);
    for (auto it = FRefusals.begin(); it != FRefusals.end(); ++it) {
        if (it->Message != command.Message)
            continue;
        if (command.Message == MCI_STATUS && it->Item != 0 && it->Item != command.Item)
            continue;
        const MCIERROR error = it->Error;
        // With a count of 2, two commands are refused and the third goes through. The error was
        // copied out above because the erase destroys the entry.
        if (it->Times > 0 && --it->Times == 0)
            FRefusals.erase(it);
        return error;
    }
    return 0;
}

TSimulatedDrive& TSimulatedDriveProvider::AddDrive(const std::string& name)
{
    // Drives are held by pointer, so references handed out earlier stay valid when the list grows.
    FDrives.push_back(std::make_unique<TSimulatedDrive>(name, FLoop));
    return *FDrives.back();
}

TSimulatedDrive* TSimulatedDriveProvider::Find(const std::string& name)
{
    for (auto& drive : FDrives) {
        if (drive->Name() == name)
            return drive.get();
    }
    return nullptr;
}

void TSimulatedDriveProvider::SetPlugged(const std::string& name, bool plugged)
{
    TSimulatedDrive* drive = Find(name);
    if (!drive || drive->Plugged() == plugged)
        return;
    drive->SetPlugged(plugged);
    // Posted with its own copy of the callback, so it runs after this call has returned.
    if (FChanged)
        FLoop.Post([changed = FChanged] { changed(); });
}

std::vector<std::string> TSimulatedDriveProvider::DriveNames()
{
    std::vector<std::string> names;
    for (auto& drive : FDrives) {
        if (drive->Plugged())
            names.push_back(drive->Name());
    }
    return names;
}

std::unique_ptr<TCdDrive> TSimulatedDriveProvider::Open(const std::string& name, MCIERROR& error)
{
    TSimulatedDrive* drive = Find(name);
    // An unplugged drive answers like an unknown name, which lets the service go on to the next
    // provider.
    if (!drive || !drive->Plugged()) {
        error = MCIERR_INVALID_DEVICE_NAME;
        return nullptr;
    }
    error = 0;
    return std::make_unique<TSimulatedDevice>(*drive);
}

bool TSimulatedDriveProvider::VolumeLabel(const std::string& name, std::string& label)
{
    TSimulatedDrive* drive = Find(name);
    if (!drive || !drive->Plugged())
        return false;
    // A drive without a ready disc is still known here and answers an empty label; false is kept
    // for a name not found or unplugged.
    label = drive->IsReady() ? drive->Disc()->Label : std::string();
    return true;
}
