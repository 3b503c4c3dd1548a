// TCDP: the 200 ms disc watch, the four events and the time read-out.
#include "engine/Cdp.h"

#include "engine/TimeFormat.h"

namespace {

// Clears the watch's re-entry flag however the tick ends, so that a failing handler cannot stop
// the watch for good; its error still travels on to the timer's error handler.
class TTickScope {
public:
    explicit TTickScope(bool& inTick)
        : FInTick(inTick)
    {
        FInTick = true;
    }
    ~TTickScope() { FInTick = false; }
    TTickScope(const TTickScope&) = delete;
    TTickScope& operator=(const TTickScope&) = delete;

private:
    bool& FInTick;
};

// Minutes or seconds as the read-out holds them: the low 8 bits.
int Low8(int value)
{
    return static_cast<int>(static_cast<std::uint8_t>(value));
}

// A 32-bit signed result that wraps instead of overflowing.
int Wrap32(std::int64_t value)
{
    return static_cast<int>(static_cast<std::uint32_t>(value));
}

} // namespace

void TCDP::WatchTick()
{
    if (FInTick || FDeviceID == 0)
        return;
    TTickScope scope(FInTick);

    if (!FDiscPresent) {
        FCurTrack = 1;
        // An empty drive is asked only on every sixth tick.
        if (++FCheckCounter <= 5)
            return;
        FCheckCounter = 0;
        if (!IsReady())
            return;
        DiscInserted();
    } else if (!IsReady()) {
        DiscRemoved();
    }
    if (!FDiscPresent)
        return;
    if (GetMode() != cdmPlaying)
        return;

    // Follow a run of tracks as the head crosses into the next one.
    if (FMultiTrackRun && static_cast<int>(MCI_TMSF_TRACK(Position())) != FCurTrack
        && static_cast<std::int64_t>(FPlayIndex) + 1 <= static_cast<std::int64_t>(FPlayList->Count()) - 1
        && StrToInt(FPlayList->Get(FPlayIndex + 1)) == FCurTrack + 1) {
        ++FPlayIndex;
        FCurTrack = static_cast<int>(MCI_TMSF_TRACK(Position()));
        // Tracks shorter than a tick may have gone by unseen; the entry follows the track heard.
        FollowRun(FCurTrack);
        SongChanged();
    }

    // Intro play: end the track as a finished play would, once the handler has its turn.
    if (FIntroPlay && ElapsedInTrack() > FIntroTime)
        PostMessage(FNotifyWindow, MM_MCINOTIFY, MCI_NOTIFY_SUCCESSFUL, 0);

    if (FNotifyAt != 0 && !FTimeNotified && ElapsedInTrack() >= FNotifyAt) {
        FTimeNotified = true;
        TimeReached();
    }
}

void TCDP::CheckForDisc()
{
    if (FInTick || FDeviceID == 0 || FDiscPresent || !IsReady())
        return;
    TTickScope scope(FInTick);
    // As the watch holds it for an empty drive.
    FCurTrack = 1;
    FCheckCounter = 0;
    DiscInserted();
}

void TCDP::DiscInserted()
{
    FDiscPresent = true;
    FPlayIndex = 0;
    BuildDiscOrder(TrackCount());
    Raise(OnCDInsert);
}

void TCDP::DiscRemoved()
{
    FDiscPresent = false;
    FPlayUnderWay = false;
    FPlayList->Clear();
    Raise(OnCDExit);
}

void TCDP::SongChanged()
{
    Raise(OnSongChange);
}

void TCDP::TimeReached()
{
    Raise(OnTime);
}

void TCDP::PlayEnded()
{
    Raise(OnPlayEnd);
}

void TCDP::Raise(const TNotifyEvent& event)
{
    // A copy: the handler may assign another handler to the very event that is running.
    if (TNotifyEvent handler = event)
        handler(this);
}

void TCDP::SetNotifyAt(int value)
{
    FTimeNotified = false;
    FNotifyAt = value;
}

std::string TCDP::TimeText()
{
    if (FDeviceID == 0)
        return std::string();

    const DWORD p = Position();
    const int track = static_cast<int>(MCI_TMSF_TRACK(p));
    int m = 0;
    int s = 0;
    if (track == FCurTrack) {
        m = static_cast<int>(MCI_TMSF_MINUTE(p));
        s = static_cast<int>(MCI_TMSF_SECOND(p));
    } else if (track > FCurTrack) {
        const int x = Wrap32(static_cast<std::int64_t>(TrackSeconds(FCurTrack)) - MCI_TMSF_SECOND(p));
        m = Low8(x / 60);
        s = Low8(x % 60);
    }
    const int e = m * 60 + s;

    // The playing time of what precedes the current track, in play order or in disc order.
    const auto before = [this]() {
        std::int64_t sum = 0;
        if (FShufflePlay) {
            for (int i = 0; i < FPlayIndex; ++i)
                sum += TrackSeconds(StrToInt(FPlayList->Get(i)));
        } else {
            for (int t = 1; t < CurrentTrack(); ++t)
                sum += TrackSeconds(t);
        }
        return sum;
    };

    int x = 0;
    switch (FTimeMode) {
    case cdpTrackPast:
        return FormatTime(FTimeFormat, m, s);
    case cdpTrackLeft:
        x = Wrap32(static_cast<std::int64_t>(TrackSeconds(FCurTrack)) - e);
        break;
    case cdpTotalPast:
        x = Wrap32(before() + e);
        break;
    case cdpTotalLeft: {
        const std::int64_t played = Wrap32(before() + e);
        x = Wrap32(static_cast<std::int64_t>(TotalLength()) - played);
        break;
    }
    default:
        return std::string();
    }
    return FormatTime(FTimeFormat, Low8(x / 60), Low8(x % 60));
}
