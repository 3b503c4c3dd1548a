/*
 * Carries out the commands sent through mciSendCommand by calling the drive behind each open
 * device. SendCommand passes a command to Dispatch, which finds the device by its id, lets the
 * drive's Inspect refuse it and then runs the handler for it; afterwards the playing listeners
 * hear of any change. Open is the one command that needs no device: it asks the providers in turn
 * and gives the drive it gets an id. Drives count in frames only, so ToFrame and FromFrame
 * translate at the edge by the device's own time format. A play's notification stays pending in
 * the device until the play ends or another command cuts it short.
 */
#include "platform/mci/MciService.h"

#include "platform/mci/CdFrames.h"
#include "runtime/MessageWindow.h"

#include <algorithm>
#include <cstring>

namespace {

// Splits whole seconds off first, then minutes: 10000 frames are 133 seconds and 25 frames, packed
// as 2 minutes, 13 seconds, 25 frames. The packing keeps 8 bits of the minutes.
DWORD PackMsf(std::uint32_t frames)
{
    const std::uint32_t seconds = frames / CdFramesPerSecond;
    return MCI_MAKE_MSF(seconds / 60, seconds % 60, frames % CdFramesPerSecond);
}

// The fields are summed as they come, without a check that seconds stay below 60 or frames below
// 75; a larger value simply counts on into the next unit.
std::uint32_t UnpackMsf(DWORD msf)
{
    return CdFrames(MCI_MSF_MINUTE(msf), MCI_MSF_SECOND(msf), MCI_MSF_FRAME(msf));
}

// Flattens a command and its record into the one form that a drive's Inspect takes. Only the
// fields that belong to the message are filled in, and a null record leaves just device, message
// and flags. From, To and the like are copied whether or not their flag is set, so a reader must
// look at Flags before relying on them.
TMciCommand Describe(MCIDEVICEID device, UINT message, DWORD flags, const void* parms)
{
    TMciCommand command;
    command.Device = device;
    command.Message = message;
    command.Flags = flags;
    if (!parms)
        return command;
    // Every parameter record begins with dwCallback, so it can be read through the generic record
    // before the message is looked at.
    command.Callback = static_cast<const MCI_GENERIC_PARMS*>(parms)->dwCallback;
    switch (message) {
    case MCI_OPEN: {
        const auto* p = static_cast<const MCI_OPEN_PARMS*>(parms);
        command.DeviceType = p->lpstrDeviceType;
        // The name pointer counts only with its flag; without it the caller may have left the
        // field unset.
        if ((flags & MCI_OPEN_ELEMENT) && p->lpstrElementName)
            command.Element = p->lpstrElementName;
        break;
    }
    case MCI_PLAY: {
        const auto* p = static_cast<const MCI_PLAY_PARMS*>(parms);
        command.From = p->dwFrom;
        command.To = p->dwTo;
        break;
    }
    case MCI_SEEK:
        command.To = static_cast<const MCI_SEEK_PARMS*>(parms)->dwTo;
        break;
    case MCI_SET:
        command.TimeFormat = static_cast<const MCI_SET_PARMS*>(parms)->dwTimeFormat;
        break;
    case MCI_STATUS: {
        const auto* p = static_cast<const MCI_STATUS_PARMS*>(parms);
        command.Item = p->dwItem;
        command.Track = p->dwTrack;
        break;
    }
    case MCI_INFO:
        command.RetSize = static_cast<const MCI_INFO_PARMS*>(parms)->dwRetSize;
        break;
    default:
        break;
    }
    return command;
}

} // namespace

TMciService& TMciService::Instance()
{
    static TMciService service;
    return service;
}

void TMciService::RegisterProvider(std::shared_ptr<TDriveProvider> provider)
{
    if (!provider)
        return;
    // The provider may outlive its registration (a test's Reset): it then tells nobody.
    provider->WatchDrives([this, provider = std::weak_ptr<TDriveProvider>(provider)] {
        // The callback holds the provider weakly: a provider that keeps a callback owning itself
        // would never be freed.
        const auto registered = provider.lock();
        if (registered && std::find(FProviders.begin(), FProviders.end(), registered) != FProviders.end())
            DrivesChanged();
    });
    FProviders.push_back(std::move(provider));
}

void TMciService::Reset()
{
    // Devices go before providers, since an open drive may still use what its provider owns when
    // it is destroyed. NoticePlaying comes last, finds no device and so reports the end of
    // whatever was playing.
    FDevices.clear();
    FProviders.clear();
    NoticePlaying();
}

int TMciService::AddDrivesListener(std::function<void()> listener)
{
    // Both kinds of listener draw from this one counter, so an id is never shared between a drives
    // listener and a playing listener.
    const int id = FNextListener++;
    FDrivesListeners[id] = std::move(listener);
    return id;
}

void TMciService::RemoveDrivesListener(int id)
{
    FDrivesListeners.erase(id);
}

int TMciService::AddPlayingListener(std::function<void(bool)> listener)
{
    const int id = FNextListener++;
    FPlayingListeners[id] = std::move(listener);
    return id;
}

void TMciService::RemovePlayingListener(int id)
{
    FPlayingListeners.erase(id);
}

// Compares whether any device plays now with what was last told, and speaks up only on a change.
// With one device playing, a second one starting or stopping tells nobody; the last one to stop
// does.
void TMciService::NoticePlaying()
{
    bool playing = false;
    for (const auto& [id, device] : FDevices)
        playing = playing || device.Drive->Mode() == MCI_MODE_PLAY;
    if (playing == FPlaying)
        return;
    // Stored before the listeners run: one that sends a command comes back in here and must be
    // measured against the new state, or it would be told the same change again.
    FPlaying = playing;
    // The copy keeps the loop valid when a listener adds or removes some. One removed during the
    // round is still called this time.
    const auto listeners = FPlayingListeners;
    for (const auto& [id, listener] : listeners)
        listener(playing);
}

void TMciService::Resumed()
{
    for (const auto& [id, device] : FDevices)
        device.Drive->Resumed();
}

void TMciService::DrivesChanged()
{
    // A copy: a listener may add or remove listeners.
    std::vector<int> ids;
    for (const auto& [id, listener] : FDrivesListeners)
        ids.push_back(id);
    // Each id is looked up again just before its call, so a listener removed earlier in the round
    // is skipped, and one added during it waits for the next change.
    for (const int id : ids) {
        const auto it = FDrivesListeners.find(id);
        if (it != FDrivesListeners.end()) {
            // Called through a copy because the listener may remove itself, which would destroy
            // the function while it runs.
            const std::function<void()> listener = it->second;
            listener();
        }
    }
}

std::vector<std::string> TMciService::DriveNames()
{
    std::vector<std::string> names;
    for (const auto& provider : FProviders) {
        for (auto& name : provider->DriveNames())
            names.push_back(std::move(name));
    }
    return names;
}

// Stops at the first provider that knows the name. An empty label still counts as an answer and is
// different from nullopt.
std::optional<std::string> TMciService::VolumeLabel(const std::string& name)
{
    for (const auto& provider : FProviders) {
        std::string label;
        if (provider->VolumeLabel(name, label))
            return label;
    }
    return std::nullopt;
}

void TMciService::PlayListAhead(MCIDEVICEID device, const std::vector<int>& tracks)
{
    auto it = FDevices.find(device);
    if (it != FDevices.end())
        it->second.Drive->PlayListAhead(tracks);
}

bool TMciService::Looking(MCIDEVICEID device)
{
    const auto it = FDevices.find(device);
    return it != FDevices.end() && it->second.Drive->Looking();
}

void TMciService::WhenLooked(MCIDEVICEID device, std::function<void()> then)
{
    // Looking is also false for a device that is not open, so then runs at once there too. Past
    // this test the device is known to exist, which is what lets at() below go without a check.
    if (!Looking(device)) {
        then();
        return;
    }
    // The drive keeps then no longer than it lives: closing the device drops it.
    FDevices.at(device).Drive->WhenLooked(std::move(then));
}

TCdText TMciService::CdText(MCIDEVICEID device)
{
    const auto it = FDevices.find(device);
    return it == FDevices.end() ? TCdText() : it->second.Drive->CdText();
}

MCIERROR mciSendCommand(MCIDEVICEID device, UINT message, DWORD_PTR flags, void* parms)
{
    return TMciService::Instance().SendCommand(device, message, flags, parms);
}

MCIERROR TMciService::SendCommand(MCIDEVICEID id, UINT message, DWORD_PTR flags64, void* parms)
{
    // The command is finished before the playing state is compared, so the listeners see its
    // outcome. This happens after a failed command as well.
    const MCIERROR result = Dispatch(id, message, static_cast<DWORD>(flags64), parms);
    // Queries play nothing and end nothing.
    if (message != MCI_STATUS && message != MCI_INFO)
        NoticePlaying();
    return result;
}

// Checks run from the general to the particular: the device must exist, the record must be there
// unless the command can do without one (close, stop, pause), and the drive must not object. Only
// then does a handler run.
MCIERROR TMciService::Dispatch(MCIDEVICEID id, UINT message, DWORD flags, void* parms)
{
    // A refused query must never hand back an earlier answer.
    if (message == MCI_STATUS && parms)
        static_cast<MCI_STATUS_PARMS*>(parms)->dwReturn = 0;
    if (message == MCI_OPEN)
        return Open(flags, static_cast<MCI_OPEN_PARMS*>(parms));

    auto it = FDevices.find(id);
    if (it == FDevices.end())
        return MCIERR_INVALID_DEVICE_ID;
    TDevice& device = it->second;
    if (!parms && message != MCI_CLOSE && message != MCI_STOP && message != MCI_PAUSE)
        return MCIERR_NULL_PARAMETER_BLOCK;

    // Asked before anything changes: a command refused here leaves the running play and its
    // pending notification untouched.
    if (const MCIERROR refused = device.Drive->Inspect(Describe(id, message, flags, parms)))
        return refused;

    MCIERROR result;
    switch (message) {
    case MCI_CLOSE:
        // Returns at once because Close erases the device, and the reference held here is dead
        // afterwards.
        return Close(id, device);
    case MCI_STATUS:
        result = Status(device, flags, static_cast<MCI_STATUS_PARMS*>(parms));
        break;
    case MCI_SET:
        result = Set(id, device, flags, static_cast<MCI_SET_PARMS*>(parms));
        break;
    case MCI_PLAY:
        // Leaves out the notification below: a play is complete only when it reaches its end, and
        // the callback set up in Play posts for it then.
        return Play(id, device, flags, static_cast<MCI_PLAY_PARMS*>(parms));
    case MCI_SEEK:
        result = Seek(id, device, flags, static_cast<MCI_SEEK_PARMS*>(parms));
        break;
    case MCI_STOP:
        // The old play's notification goes out first, so its window hears of the abort before any
        // success of the stop itself.
        EndPendingNotify(id, device, MCI_NOTIFY_ABORTED);
        result = device.Drive->Stop();
        break;
    case MCI_PAUSE:
        EndPendingNotify(id, device, MCI_NOTIFY_ABORTED);
        result = device.Drive->Pause();
        break;
    case MCI_INFO:
        result = Info(device, flags, static_cast<MCI_INFO_PARMS*>(parms));
        break;
    default:
        return MCIERR_UNRECOGNIZED_COMMAND;
    }
    // The commands that get here are done by the time their handler returns, so their notification
    // can be posted right away, for failure as well as success.
    if ((flags & MCI_NOTIFY) && parms) {
        const DWORD_PTR callback = static_cast<MCI_GENERIC_PARMS*>(parms)->dwCallback;
        PostMessage(static_cast<HWND>(callback), MM_MCINOTIFY,
            result == 0 ? MCI_NOTIFY_SUCCESSFUL : MCI_NOTIFY_FAILURE, static_cast<LPARAM>(id));
    }
    return result;
}

MCIERROR TMciService::Open(DWORD flags, MCI_OPEN_PARMS* parms)
{
    if (!parms)
        return MCIERR_NULL_PARAMETER_BLOCK;
    // Without MCI_OPEN_TYPE the type goes unchecked and the element name alone picks the drive.
    if (flags & MCI_OPEN_TYPE) {
        // With MCI_OPEN_TYPE_ID the field is a number whose low 16 bits hold the type; the upper
        // bits are ignored. Otherwise the same field is a pointer to the type's name, and a null
        // one is refused before strcmp could read it.
        const bool isCdAudio = (flags & MCI_OPEN_TYPE_ID)
            ? (parms->lpstrDeviceType & 0xFFFF) == MCI_DEVTYPE_CD_AUDIO
            : parms->lpstrDeviceType
                && std::strcmp(reinterpret_cast<const char*>(parms->lpstrDeviceType), "cdaudio") == 0;
        if (!isCdAudio)
            return MCIERR_INVALID_DEVICE_NAME;
    }
    if (!(flags & MCI_OPEN_ELEMENT) || !parms->lpstrElementName)
        return MCIERR_MISSING_PARAMETER;

    const std::string name = parms->lpstrElementName;
    // This start value is the answer when no provider is registered.
    MCIERROR error = MCIERR_INVALID_DEVICE_NAME;
    for (const auto& provider : FProviders) {
        std::unique_ptr<TCdDrive> drive = provider->Open(name, error);
        if (drive) {
            const MCIDEVICEID id = NextDeviceID();
            if (id == 0)
                return MCIERR_OUT_OF_MEMORY;
            // The drive is already open but not yet entered. If it refuses, it is destroyed on
            // return, the caller's wDeviceID stays as it was, and the id just drawn is passed over
            // until the numbers come round again.
            if (const MCIERROR refused = drive->Inspect(Describe(id, MCI_OPEN, flags, parms)))
                return refused;
            parms->wDeviceID = id;
            FDevices[id].Drive = std::move(drive);
            return 0;
        }
        // Only an unknown name moves on to the next provider. Any other error ends the search and
        // is the caller's answer.
        if (error != MCIERR_INVALID_DEVICE_NAME)
            return error;
    }
    return error;
}

// Starts from the id after the last one given out, so a closed device's id is not reused until the
// numbers have gone round. After 65535 comes 1. The loop tries each id once and answers 0 when all
// are open, which Open turns into MCIERR_OUT_OF_MEMORY.
MCIDEVICEID TMciService::NextDeviceID()
{
    // Callers keep an id in 16 bits and take 0 for no device: ids go round within 1 .. 65535
    // and pass over those still open.
    for (int tried = 0; tried < 0xFFFF; ++tried) {
        const MCIDEVICEID id = FNextID;
        FNextID = FNextID >= 0xFFFF ? 1 : FNextID + 1;
        if (FDevices.find(id) == FDevices.end())
            return id;
    }
    return 0;
}

MCIERROR TMciService::Close(MCIDEVICEID id, TDevice& device)
{
    // The notification must go first, as the window to tell is stored in the device that the erase
    // destroys. After the erase the device reference must not be used.
    EndPendingNotify(id, device, MCI_NOTIFY_ABORTED);
    device.Drive->Stop();
    FDevices.erase(id);
    return 0;
}

void TMciService::EndPendingNotify(MCIDEVICEID id, TDevice& device, DWORD code)
{
    // Raised even when nobody waits, so that a late end report from the play before no longer
    // matches and is ignored.
    ++device.PlayGeneration;
    if (device.NotifyWindow != 0) {
        PostMessage(static_cast<HWND>(device.NotifyWindow), MM_MCINOTIFY, code, static_cast<LPARAM>(id));
        // Clearing the window makes sure that a play posts at most one notification.
        device.NotifyWindow = 0;
    }
}

// For TMSF the time counts from the start of the named track: with track 2 starting at frame
// 15000, track 2, 1:10 and 5 frames is 15000 + 5255 = 20255. A track the disc lacks gives false,
// but the time is not held against the track's length. MSF and milliseconds count from frame 0 and
// need no disc.
bool TMciService::ToFrame(TDevice& device, DWORD value, std::uint32_t& frame)
{
    switch (device.TimeFormat) {
    case MCI_FORMAT_TMSF: {
        TTrackInfo track;
        if (!device.Drive->Track(static_cast<int>(MCI_TMSF_TRACK(value)), track))
            return false;
        const std::uint32_t offset
            = CdFrames(MCI_TMSF_MINUTE(value), MCI_TMSF_SECOND(value), MCI_TMSF_FRAME(value));
        frame = track.StartFrame + offset;
        return true;
    }
    case MCI_FORMAT_MSF:
        frame = UnpackMsf(value);
        return true;
    case MCI_FORMAT_MILLISECONDS:
        frame = static_cast<std::uint32_t>(CdTimeToFrames(value, 1000));
        return true;
    default:
        return false;
    }
}

DWORD TMciService::FromFrame(TDevice& device, std::uint32_t frame)
{
    switch (device.TimeFormat) {
    case MCI_FORMAT_TMSF: {
        const int count = device.Drive->TrackCount();
        TTrackInfo found;
        if (!device.Drive->Track(1, found))
            return 0;
        // Keeps the last track that starts at or before the frame; a frame ahead of track 1 stays
        // with track 1. With track 2 starting at 15000 and track 3 beyond 20255, frame 20255 is
        // 5255 frames into track 2, so 1:10 and 5 frames.
        for (int t = 2; t <= count; ++t) {
            TTrackInfo next;
            if (device.Drive->Track(t, next) && next.StartFrame <= frame)
                found = next;
        }
        // Held at 0 for a frame before track 1, where the unsigned subtraction would wrap to a
        // huge offset.
        const std::uint32_t offset = frame > found.StartFrame ? frame - found.StartFrame : 0;
        const std::uint32_t seconds = offset / CdFramesPerSecond;
        return MCI_MAKE_TMSF(
            static_cast<DWORD>(found.Number), seconds / 60, seconds % 60, offset % CdFramesPerSecond);
    }
    case MCI_FORMAT_MSF:
        return PackMsf(frame);
    case MCI_FORMAT_MILLISECONDS:
        return static_cast<DWORD>(CdFramesToTime(frame, 1000));
    default:
        return 0;
    }
}

// Answers in two stages: the items of the first switch hold without a disc, while everything after
// it needs one that is ready.
MCIERROR TMciService::Status(TDevice& device, DWORD flags, MCI_STATUS_PARMS* parms)
{
    if (!(flags & MCI_STATUS_ITEM))
        return MCIERR_MISSING_PARAMETER;
    TCdDrive& drive = *device.Drive;
    switch (parms->dwItem) {
    case MCI_STATUS_READY:
        parms->dwReturn = drive.IsReady() ? 1 : 0;
        return 0;
    case MCI_STATUS_MEDIA_PRESENT:
        // Unlike MCI_STATUS_READY, this also answers 1 while the drive says that a disc may still
        // come.
        parms->dwReturn = drive.IsReady() || drive.DiscMayCome() ? 1 : 0;
        return 0;
    case MCI_STATUS_MODE:
        parms->dwReturn = drive.Mode();
        return 0;
    case MCI_STATUS_TIME_FORMAT:
        parms->dwReturn = device.TimeFormat;
        return 0;
    default:
        break;
    }

    if (!drive.IsReady())
        return MCIERR_DEVICE_NOT_READY;
    const int count = drive.TrackCount();
    TTrackInfo track;
    // Looked up once for all items below, so a track number the disc lacks is refused whatever is
    // asked about it.
    if (flags & MCI_TRACK) {
        if (!drive.Track(static_cast<int>(parms->dwTrack), track))
            return MCIERR_OUTOFRANGE;
    }

    switch (parms->dwItem) {
    case MCI_STATUS_NUMBER_OF_TRACKS:
        parms->dwReturn = static_cast<DWORD>(count);
        return 0;
    case MCI_STATUS_CURRENT_TRACK:
        // Only FromFrame's TMSF branch works out a track, so the device's format is switched for
        // this one call and then put back.
        parms->dwReturn = MCI_TMSF_TRACK([&] {
            const DWORD saved = device.TimeFormat;
            device.TimeFormat = MCI_FORMAT_TMSF;
            const DWORD tmsf = FromFrame(device, drive.PositionFrame());
            device.TimeFormat = saved;
            return tmsf;
        }());
        return 0;
    case MCI_STATUS_POSITION:
        if (flags & MCI_TRACK) {
            // In TMSF a track's start is by definition its number with time zero, so no search is
            // needed.
            parms->dwReturn = device.TimeFormat == MCI_FORMAT_TMSF
                ? MCI_MAKE_TMSF(static_cast<DWORD>(track.Number), 0, 0, 0)
                : FromFrame(device, track.StartFrame);
        } else if (flags & MCI_STATUS_START) {
            TTrackInfo first;
            drive.Track(1, first);
            parms->dwReturn = FromFrame(device, first.StartFrame);
        } else {
            parms->dwReturn = FromFrame(device, drive.PositionFrame());
        }
        return 0;
    case MCI_STATUS_LENGTH: {
        std::uint32_t frames = 0;
        if (flags & MCI_TRACK) {
            frames = track.LengthFrames;
        } else {
            TTrackInfo first, last;
            drive.Track(1, first);
            drive.Track(count, last);
            // Measured from the start of track 1, not from frame 0: tracks lying from frame 150 to
            // frame 20150 make a disc of 20000 frames.
            frames = last.StartFrame + last.LengthFrames - first.StartFrame;
        }
        // Lengths are durations: TMSF devices report them as MSF.
        parms->dwReturn = device.TimeFormat == MCI_FORMAT_MILLISECONDS
            ? static_cast<DWORD>(CdFramesToTime(frames, 1000))
            : PackMsf(frames);
        return 0;
    }
    case MCI_CDA_STATUS_TYPE_TRACK:
        if (!(flags & MCI_TRACK))
            return MCIERR_MISSING_PARAMETER;
        parms->dwReturn = track.Audio ? MCI_CDA_TRACK_AUDIO : MCI_CDA_TRACK_OTHER;
        return 0;
    default:
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
}

MCIERROR TMciService::Set(MCIDEVICEID id, TDevice& device, DWORD flags, MCI_SET_PARMS* parms)
{
    // The format belongs to the device, not the drive: two devices open on one drive each keep
    // their own.
    if (flags & MCI_SET_TIME_FORMAT) {
        const DWORD format = parms->dwTimeFormat;
        if (format != MCI_FORMAT_TMSF && format != MCI_FORMAT_MSF && format != MCI_FORMAT_MILLISECONDS)
            return MCIERR_BAD_TIME_FORMAT;
        device.TimeFormat = format;
    }
    if ((flags & MCI_SET_DOOR_OPEN) && (flags & MCI_SET_DOOR_CLOSED))
        return MCIERR_FLAGS_NOT_COMPATIBLE;
    if (flags & (MCI_SET_DOOR_OPEN | MCI_SET_DOOR_CLOSED)) {
        // The play in progress ends with the disc; tell whoever waits for it.
        if (flags & MCI_SET_DOOR_OPEN)
            EndPendingNotify(id, device, MCI_NOTIFY_ABORTED);
        return device.Drive->SetDoor((flags & MCI_SET_DOOR_OPEN) != 0);
    }
    return 0;
}

MCIERROR TMciService::Play(MCIDEVICEID id, TDevice& device, DWORD flags, MCI_PLAY_PARMS* parms)
{
    TCdDrive& drive = *device.Drive;
    if (!drive.IsReady()) {
        EndPendingNotify(id, device, MCI_NOTIFY_SUPERSEDED);
        return MCIERR_DEVICE_NOT_READY;
    }

    TTrackInfo last;
    drive.Track(drive.TrackCount(), last);
    const std::uint32_t discEnd = last.StartFrame + last.LengthFrames;

    // Without MCI_FROM the play goes on from where the head is, which is how a paused play is
    // taken up again. Without MCI_TO it runs to the end of the disc.
    std::uint32_t from = drive.PositionFrame();
    if ((flags & MCI_FROM) && !ToFrame(device, parms->dwFrom, from))
        return MCIERR_OUTOFRANGE;
    std::uint32_t to = discEnd;
    if ((flags & MCI_TO) && !ToFrame(device, parms->dwTo, to))
        return MCIERR_OUTOFRANGE;
    // An end beyond the disc is cut to the disc, while a start at or past the resulting end is
    // refused. That includes a play without MCI_FROM when the head already stands at the end.
    to = std::min(to, discEnd);
    if (from >= to)
        return MCIERR_OUTOFRANGE;

    // The generation the new play gets once the one it replaces has been ended below.
    const unsigned generation = device.PlayGeneration + 1;
    const DWORD_PTR callback = (flags & MCI_NOTIFY) ? parms->dwCallback : 0;
    // The callback keeps the id instead of the device, which may be closed by the time the play
    // ends. If the generation was 4, this play expects 5, and EndPendingNotify below makes it 5; a
    // later stop makes it 6, and the report is ignored.
    const MCIERROR result = drive.Play(from, to, [this, id, generation](TPlayEnd end) {
        // Comes before the checks, because the listeners care about the end of every play, not
        // only of one with a notification.
        NoticePlaying();
        auto it = FDevices.find(id);
        if (it == FDevices.end() || it->second.PlayGeneration != generation || it->second.NotifyWindow == 0)
            return;
        const HWND window = static_cast<HWND>(it->second.NotifyWindow);
        it->second.NotifyWindow = 0;
        PostMessage(window, MM_MCINOTIFY,
            end == TPlayEnd::Reached ? MCI_NOTIFY_SUCCESSFUL : MCI_NOTIFY_FAILURE, static_cast<LPARAM>(id));
    });
    // NOTE: a play the drive refuses (one starting on a data track) leaves the running play going,
    // so its notification must stay pending too.
    if (result != 0)
        return result;
    // Has to precede the next line: it posts to the old window and clears the field, which then
    // takes the new one.
    EndPendingNotify(id, device, MCI_NOTIFY_SUPERSEDED);
    device.NotifyWindow = callback;
    return 0;
}

MCIERROR TMciService::Seek(MCIDEVICEID id, TDevice& device, DWORD flags, MCI_SEEK_PARMS* parms)
{
    constexpr DWORD MCI_SEEK_TO_START = 0x00000100;
    constexpr DWORD MCI_SEEK_TO_END = 0x00000200;
    TCdDrive& drive = *device.Drive;
    if (!drive.IsReady())
        return MCIERR_DEVICE_NOT_READY;
    std::uint32_t frame = 0;
    // MCI_TO wins over the start and end flags when several are set. A seek with none of them is
    // refused.
    if (flags & MCI_TO) {
        if (!ToFrame(device, parms->dwTo, frame))
            return MCIERR_OUTOFRANGE;
    } else if (flags & (MCI_SEEK_TO_START | MCI_SEEK_TO_END)) {
        TTrackInfo track;
        if (flags & MCI_SEEK_TO_START) {
            drive.Track(1, track);
            frame = track.StartFrame;
        } else {
            drive.Track(drive.TrackCount(), track);
            // The end is the frame just after the last track, one past the last that can be
            // played.
            frame = track.StartFrame + track.LengthFrames;
        }
    } else {
        return MCIERR_MISSING_PARAMETER;
    }
    // Only a seek that goes ahead ends the play in progress.
    EndPendingNotify(id, device, MCI_NOTIFY_ABORTED);
    return drive.Seek(frame);
}

MCIERROR TMciService::Info(TDevice& device, DWORD flags, MCI_INFO_PARMS* parms)
{
    std::string text;
    if (flags & MCI_INFO_MEDIA_IDENTITY) {
        if (!device.Drive->IsReady())
            return MCIERR_DEVICE_NOT_READY;
        text = device.Drive->MediaIdentity();
    } else if (flags & MCI_INFO_PRODUCT) {
        text = "CD Audio";
    } else {
        return MCIERR_MISSING_PARAMETER;
    }
    if (!parms->lpstrReturn || parms->dwRetSize == 0)
        return MCIERR_PARAM_OVERFLOW;
    // Never write beyond the caller's buffer; a cut answer says so.
    const size_t room = parms->dwRetSize - 1;
    const size_t n = std::min(room, text.size());
    std::memcpy(parms->lpstrReturn, text.data(), n);
    parms->lpstrReturn[n] = '\0';
    return text.size() > room ? MCIERR_PARAM_OVERFLOW : 0;
}
