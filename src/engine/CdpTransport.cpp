// TCDP: the play list, runs of consecutive tracks, the transport and the end-of-play notification.
#include "engine/Cdp.h"

#include "platform/mci/MciService.h"

#include <chrono>
#include <climits>

namespace {

int Entry(const TStringList& list, int index)
{
    return StrToInt(list.Get(index));
}

// index + 1 <= count - 1, in a width that no PlayIndex a caller may have left can overflow.
bool EntryFollows(const TStringList& list, int index)
{
    return static_cast<std::int64_t>(index) + 1 <= static_cast<std::int64_t>(list.Count()) - 1;
}

// The tracks of the entries after index, up to one that is not a number: what the list plays
// after that entry's run, for a drive that reads ahead. Read without raising, as the entries are
// not the play's own.
std::vector<int> TracksAfter(const TStringList& list, int index)
{
    std::vector<int> tracks;
    for (int i = index + 1; i >= 1 && i < list.Count(); ++i) {
        int track = 0;
        if (!TryStrToInt(list.Get(i), track))
            break;
        tracks.push_back(track);
    }
    return tracks;
}

} // namespace

int TCDP::RunEndIndex(int index) const
{
    int last = Entry(*FPlayList, index);
    if (FSingleRepeatPlay)
        return index;
    // In 64 bits: an entry of the largest integer has no successor rather than an overflowing one.
    while (index + 1 <= FPlayList->Count() - 1
        && Entry(*FPlayList, index + 1) == static_cast<std::int64_t>(last) + 1) {
        ++last;
        ++index;
    }
    return index;
}

void TCDP::FollowRun(int track)
{
    while (FPlayIndex >= 0 && FPlayIndex < FRunEndIndex && EntryFollows(*FPlayList, FPlayIndex)
        && Entry(*FPlayList, FPlayIndex) < track
        && Entry(*FPlayList, FPlayIndex + 1) == static_cast<std::int64_t>(Entry(*FPlayList, FPlayIndex)) + 1)
        ++FPlayIndex;
}

void TCDP::PlayFrom(DWORD from)
{
    if (FDeviceID == 0)
        return;
    const int old = FCurTrack;
    FPlayParms.dwCallback = FNotifyWindow;
    if (from == 0)
        from = Position();
    FCurTrack = static_cast<int>(MCI_TMSF_TRACK(from));
    if (FCurTrack != old)
        SongChanged();
    // NOTE: the handler above may have played something else; go on with the PlayIndex it left.
    const int endIndex = RunEndIndex(FPlayIndex);
    const int end = Entry(*FPlayList, endIndex);
    FMultiTrackRun = end != FCurTrack;
    const DWORD length = TrackLength(end);
    FPlayParms.dwFrom = from;
    // No command: a drive may read ahead what the list plays next (nothing while one track repeats).
    TMciService::Instance().PlayListAhead(
        FDeviceID, FSingleRepeatPlay ? std::vector<int>() : TracksAfter(*FPlayList, endIndex));
    if (end == TrackCount()) {
        // The disc's last track: play to the disc's end, never to an explicit end position.
        FLastError = mciSendCommand(FDeviceID, MCI_PLAY, MCI_NOTIFY | MCI_FROM, &FPlayParms);
    } else {
        FPlayParms.dwTo = MCI_MAKE_TMSF(
            static_cast<DWORD>(end), MCI_MSF_MINUTE(length), MCI_MSF_SECOND(length), MCI_MSF_FRAME(length));
        FLastError = mciSendCommand(FDeviceID, MCI_PLAY, MCI_NOTIFY | MCI_FROM | MCI_TO, &FPlayParms);
    }
    // A refused play leaves the one before it running while PlayIndex has moved on: that play's
    // end is then taken as it comes, without following its run.
    FRunEndIndex = FLastError == 0 ? endIndex : -1;
    if (FLastError == 0)
        FPlayUnderWay = true;
}

void TCDP::SeekTo(DWORD to)
{
    if (FDeviceID == 0)
        return;
    const int old = FCurTrack;
    FCurTrack = static_cast<int>(MCI_TMSF_TRACK(to));
    if (FCurTrack != old)
        SongChanged();
    FSeekParms.dwTo = to;
    FLastError = mciSendCommand(FDeviceID, MCI_SEEK, MCI_TO, &FSeekParms);
    if (FLastError == 0)
        FPlayUnderWay = false;
}

void TCDP::PauseDevice()
{
    if (FDeviceID == 0)
        return;
    FLastError = mciSendCommand(FDeviceID, MCI_PAUSE, 0, &FGenericParms);
    if (FLastError == 0)
        FPlayUnderWay = false;
}

void TCDP::Play()
{
    if (FPaused)
        PlayFrom(0);
    else
        PlayFrom(MCI_MAKE_TMSF(static_cast<DWORD>(FCurTrack), 0, 0, 0));
    FPaused = false;
}

void TCDP::Pause()
{
    if (FPaused) {
        PlayFrom(0);
        FPaused = false;
    } else {
        PauseDevice();
        FPaused = true;
    }
}

void TCDP::PlayEntry(int index)
{
    if (index >= FPlayList->Count())
        return;
    FPlayIndex = index;
    PlayFrom(TrackStart(Entry(*FPlayList, index)));
    FPaused = false;
}

void TCDP::PlayTrack(int track)
{
    FPlayIndex = FPlayList->IndexOf(IntToStr(track));
    if (FPlayIndex < 0)
        return;
    PlayFrom(MCI_MAKE_TMSF(static_cast<DWORD>(track), 0, 0, 0));
    FPaused = false;
}

void TCDP::PlayNext()
{
    if (EntryFollows(*FPlayList, FPlayIndex))
        PlayEntry(FPlayIndex + 1);
}

void TCDP::PlayPrevious()
{
    if (static_cast<std::int64_t>(FPlayIndex) - 1 >= 0)
        PlayEntry(FPlayIndex - 1);
}

void TCDP::CueEntry(int index)
{
    if (index >= FPlayList->Count())
        return;
    FPlayIndex = index;
    SeekTo(MCI_MAKE_TMSF(static_cast<DWORD>(Entry(*FPlayList, index)), 0, 0, 0));
    FPaused = false;
}

void TCDP::CueNext()
{
    if (EntryFollows(*FPlayList, FPlayIndex))
        CueEntry(FPlayIndex + 1);
}

void TCDP::CuePrevious()
{
    if (static_cast<std::int64_t>(FPlayIndex) - 1 >= 0)
        CueEntry(FPlayIndex - 1);
}

void TCDP::Rewind()
{
    FPlayIndex = 0;
    SeekTo(MCI_MAKE_TMSF(static_cast<DWORD>(Entry(*FPlayList, 0)), 0, 0, 0));
}

void TCDP::StopPlayback()
{
    if (FDeviceID != 0)
        FLastError = mciSendCommand(FDeviceID, MCI_STOP, 0, &FGenericParms);
    if (FDeviceID != 0 && FLastError == 0)
        FPlayUnderWay = false;
    FPaused = false;
}

int TCDP::NextTrack() const
{
    if (!EntryFollows(*FPlayList, FPlayIndex))
        return 0;
    return Entry(*FPlayList, FPlayIndex + 1);
}

int TCDP::PreviousTrack() const
{
    const std::int64_t previous = static_cast<std::int64_t>(FPlayIndex) - 1;
    if (previous < 0)
        return 0;
    return Entry(*FPlayList, static_cast<int>(previous));
}

void TCDP::BuildDiscOrder(int count)
{
    FRunEndIndex = -1;
    FPlayList->Clear();
    for (int track = 1; track <= count; ++track)
        FPlayList->Add(IntToStr(track));
}

void TCDP::MakeShuffle()
{
    std::uint64_t seed = 0;
    if (FShuffleSeed) {
        seed = *FShuffleSeed;
    } else {
        try {
            std::random_device entropy;
            seed = (static_cast<std::uint64_t>(entropy()) << 32) ^ entropy();
        } catch (...) {
            // No entropy source: the clock at nanosecond resolution still differs from call to call.
            seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        }
    }
    FRandom.seed(seed);
    BuildDiscOrder(TrackCount());
    // Fisher-Yates over 0 .. i, so that every order can come out.
    for (int i = TrackCount() - 1; i >= 1; --i) {
        const int j = std::uniform_int_distribution<int>(0, i)(FRandom);
        const int kept = Entry(*FPlayList, i);
        FPlayList->Put(i, FPlayList->Get(j));
        FPlayList->Put(j, IntToStr(kept));
    }
}

void TCDP::SetShufflePlay(bool value)
{
    if (FDeviceID == 0)
        return;
    FShufflePlay = value;
    if (IsReady() && !value)
        BuildDiscOrder(TrackCount());
}

void TCDP::SetPlayList(const TStringList& list)
{
    if (&list != FPlayList.get()) {
        FPlayList->Assign(list);
        FRunEndIndex = -1;
    }
}

void TCDP::SetSingleRepeatPlay(bool value)
{
    FSingleRepeatPlay = value;
    // A run already under way would play on into the next track: cut it at the end of this one.
    if (value && FMultiTrackRun && GetMode() == cdmPlaying) {
        // NOTE: the head may have crossed into the next track since the watch last looked; the
        // track heard is the one to repeat, and its entry becomes current.
        const DWORD from = Position();
        FollowRun(static_cast<int>(MCI_TMSF_TRACK(from)));
        PlayFrom(from);
    }
}

void TCDP::NotifyWndProc(TMessage& message)
{
    if (message.Msg != MM_MCINOTIFY) {
        message.Result = DefWindowProc(FNotifyWindow, message.Msg, message.WParam, message.LParam);
        return;
    }
    // Aborted and superseded plays were cut short by a later command, which has taken over.
    if (message.WParam != MCI_NOTIFY_SUCCESSFUL && message.WParam != MCI_NOTIFY_FAILURE)
        return;
    // A device that failed (its sound output died, its disc could not be read) has stopped where
    // the play was last heard; the engine leaves it there, and the shell is told the play has
    // ended. A play that failed because the disc went (the drive unplugged, the tray opened, the
    // disc changed) takes the disc out now rather than at the watch's next look.
    if (message.WParam == MCI_NOTIFY_FAILURE) {
        if (FDeviceID != 0 && message.LParam == static_cast<LPARAM>(FDeviceID)) {
            FPlayUnderWay = false;
            if (FDiscPresent && !FInTick && !IsReady())
                DiscRemoved();
            PlayEnded();
        }
        return;
    }
    // The device's own end; the watch's end of an intro leaves the play running until the engine
    // moves on below.
    if (FDeviceID != 0 && message.LParam == static_cast<LPARAM>(FDeviceID))
        FPlayUnderWay = false;
    // The device's play has been heard to the end of its run, through tracks too short for the
    // watch to have seen them go by; the watch's own end of an intro (lParam 0) has not.
    if (FDeviceID != 0 && message.LParam == static_cast<LPARAM>(FDeviceID)) {
        const int followed = FPlayIndex;
        FollowRun(INT_MAX);
        if (FPlayIndex != followed)
            FCurTrack = Entry(*FPlayList, FPlayIndex);
    }
    if (FSingleRepeatPlay) {
        if (FPlayIndex >= 0)
            PlayEntry(FPlayIndex);
    } else if (EntryFollows(*FPlayList, FPlayIndex)) {
        PlayNext();
    } else if (FRepeatPlay) {
        Rewind();
        Play();
    } else {
        Rewind();
    }
    PlayEnded();
}
