/*
 * Puts the player on the D-Bus session bus as an MPRIS media player and turns what clients ask
 * into the player's own events. A call arriving at TMprisObject becomes an action in the TImpl
 * queue; a window message later takes it out, reads the state afresh, runs it and refreshes.
 * Refresh compares the new state with the one last kept in Sent, signals the differences, and
 * judges from Place whether the position jumped. Property reads pass through the same refresh, so
 * an answer and the signals agree. Start has to succeed before Changed has an effect or a signal
 * goes out.
 */
#include "mpris/MprisPlayer.h"

#include "mpris/MprisLog.h"
#include "mpris/MprisObject.h"
#include "mpris/MprisTexts.h"
#include "runtime/Application.h"
#include "runtime/Exceptions.h"
#include "runtime/MessageWindow.h"

#include "MediaPlayer2Adaptor.h"
#include "MediaPlayer2PlayerAdaptor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

#include <algorithm>
#include <deque>
#include <limits>
#include <optional>

Q_LOGGING_CATEGORY(lcMpris, "pelmora.mpris", QtWarningMsg)

namespace {

const QString PlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
// Both messages go to the window made in the constructor. Refreshes are merged into one pending
// message, while actions get one message apiece.
constexpr UINT WM_MPRIS_REFRESH = WM_USER + 1;
constexpr UINT WM_MPRIS_ACTION = WM_USER + 2;
// A jump of the place by more than this that playing or pausing does not explain is a seek.
constexpr std::int64_t SeekToleranceUs = 2'000'000;

// Adds without wrapping round, since offsets from the bus may be as large as 64 bits allow. A sum
// overflows only when both operands have the same sign, so the sign of b tells which limit was
// passed: the maximum plus 1 stays the maximum.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return sum;
}

// MPRIS ties playing and pausing to having a track rather than to the button now shown: a playing
// track can be played, a paused one paused. Without a current track there is nothing to play, pause or skip.
bool CanPlay(const TMprisState& state)
{
    return state.Track.Number > 0 && (state.PlayEnabled || state.Status == TMprisStatus::Playing);
}

bool CanPause(const TMprisState& state)
{
    return state.Track.Number > 0 && (state.PauseEnabled || state.Status == TMprisStatus::Paused);
}

// The same test as NextIfAny makes, so what is advertised here matches what a call to Next will
// do. Change the two together.
bool CanGoNext(const TMprisState& state)
{
    return state.Track.Number > 0 && state.NextEnabled;
}

bool CanGoPrevious(const TMprisState& state)
{
    return state.Track.Number > 0 && state.PreviousEnabled;
}

QString StatusName(TMprisStatus status)
{
    switch (status) {
    case TMprisStatus::Playing:
        return QStringLiteral("Playing");
    case TMprisStatus::Paused:
        return QStringLiteral("Paused");
    case TMprisStatus::Stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

// These names are also how SetLoopStatus recognises what a client writes, so a changed spelling
// alters both reading and writing.
QString LoopName(TMprisLoop loop)
{
    switch (loop) {
    case TMprisLoop::Track:
        return QStringLiteral("Track");
    case TMprisLoop::Playlist:
        return QStringLiteral("Playlist");
    case TMprisLoop::None:
        break;
    }
    return QStringLiteral("None");
}

// The disc's identity goes into an object path, which allows letters, digits and "_" only.
QString TrackId(const TMprisTrack& track)
{
    // Characters outside the permitted set are dropped: disc "a-1.b" with track 3 gives
    // /org/pelmora/disc/a1b/track/3. An object path may not have an empty element, hence "unknown"
    // when nothing is left.
    std::string disc;
    for (const char c : track.DiscId) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')
            disc += c;
    }
    return QString::fromStdString("/org/pelmora/disc/" + (disc.empty() ? std::string("unknown") : disc)
        + "/track/" + std::to_string(track.Number));
}

QVariantMap MetadataOf(const TMprisTrack& track)
{
    QVariantMap metadata;
    // Without a current track the map is empty, which is how clients learn that there is none.
    if (track.Number <= 0)
        return metadata;
    metadata[QStringLiteral("mpris:trackid")] = QVariant::fromValue(QDBusObjectPath(TrackId(track)));
    // Made a qlonglong explicitly because QtDBus sends that type as a D-Bus 64-bit integer, while
    // std::int64_t may be a plain long, a different type to QVariant.
    metadata[QStringLiteral("mpris:length")] = QVariant::fromValue(qlonglong { track.LengthUs });
    metadata[QStringLiteral("xesam:trackNumber")] = track.Number;
    metadata[QStringLiteral("xesam:title")]
        = QString::fromStdString(track.Title.empty() ? UntitledTrack(track.Number) : track.Title);
    // From here on an entry is left out when its text is empty, whereas the title falls back on a
    // made-up one.
    if (!track.Album.empty())
        metadata[QStringLiteral("xesam:album")] = QString::fromStdString(track.Album);
    // A list even for one name: MPRIS defines the artist entries as arrays of strings.
    if (!track.Artist.empty())
        metadata[QStringLiteral("xesam:artist")] = QStringList { QString::fromStdString(track.Artist) };
    if (!track.ArtUrl.empty())
        metadata[QStringLiteral("mpris:artUrl")] = QString::fromStdString(track.ArtUrl);
    if (!track.AlbumArtist.empty())
        metadata[QStringLiteral("xesam:albumArtist")]
            = QStringList { QString::fromStdString(track.AlbumArtist) };
    return metadata;
}

// The player's properties that differ between two states, by their MPRIS names.
QVariantMap Differences(const TMprisState& was, const TMprisState& now)
{
    QVariantMap changed;
    // Compares the values as clients see them, not the raw fields. If a paused track with
    // PlayEnabled starts playing and PlayEnabled goes off, CanPlay is true before and after and is
    // not sent.
    const auto note = [&](const char* name, auto before, auto after) {
        if (before != after)
            changed[QLatin1String(name)] = QVariant::fromValue(after);
    };
    note("PlaybackStatus", StatusName(was.Status), StatusName(now.Status));
    note("LoopStatus", LoopName(was.Loop), LoopName(now.Loop));
    note("Shuffle", was.Shuffled, now.Shuffled);
    // Compared as tracks, so the map is built only when something in the track changed. The
    // position is absent from this function: MPRIS has it reported by Seeked, not by
    // PropertiesChanged.
    if (was.Track != now.Track)
        changed[QStringLiteral("Metadata")] = MetadataOf(now.Track);
    note("CanGoNext", CanGoNext(was), CanGoNext(now));
    note("CanGoPrevious", CanGoPrevious(was), CanGoPrevious(now));
    note("CanPlay", CanPlay(was), CanPlay(now));
    note("CanPause", CanPause(was), CanPause(now));
    note("CanSeek", was.Seekable, now.Seekable);
    return changed;
}

} // namespace

struct TMprisPlayer::TImpl {
    using TAction = std::function<bool(TImpl& impl, const TMprisState& state)>;

    explicit TImpl(TMprisPlayer& player)
        : Player(player)
        , Object(player)
    {
    }

    TMprisState Read();
    // Reads the state, sends what changed, and follows the place in the track; seeked says that
    // a call from the bus has just moved it.
    void Refresh(bool seeked = false);
    // Refreshes before answering, so a property read can itself send signals. Refresh fills Sent,
    // which makes the dereference valid; the reference shows newer contents after the next
    // refresh.
    const TMprisState& Current()
    {
        Refresh();
        return *Sent;
    }
    std::int64_t PositionUs(const TMprisState& state);
    // A call from the bus is answered at once and carried out after, on the state as it is then:
    // what it runs may show a modal box (an error), and the caller must not wait for that. The
    // action answers whether it moved the place in the track.
    void Call(TAction action)
    {
        Actions.push_back(std::move(action));
        PostMessage(Window, WM_MPRIS_ACTION, 0, 0);
    }
    void RunAction()
    {
        // One message runs one action, in order of arrival.
        if (Actions.empty())
            return;
        // Taken off the queue before it runs: a modal box inside the action may dispatch the next
        // message, and that nested run must find the following action, not this one again.
        const TAction action = std::move(Actions.front());
        Actions.pop_front();
        const TMprisState state = Read();
        bool seeked = false;
        // If the action throws, the assignment is not reached and seeked stays false, so no move
        // is claimed.
        Guarded([&] { seeked = action(*this, state); });
        Refresh(seeked);
    }
    void Raise(const TNotifyEvent& event)
    {
        if (event)
            event(&Player);
    }
    // What a call may do with no current track: nothing but repeat and shuffle.
    static bool Transport(const TMprisState& state) { return state.Track.Number > 0; }
    // Does nothing unless playing, so a repeated Pause cannot turn into a resume.
    void PauseIfPlaying(const TMprisState& state)
    {
        if (Transport(state) && state.PauseEnabled && state.Status == TMprisStatus::Playing)
            Raise(Player.OnPause);
    }
    void PlayUnlessPlaying(const TMprisState& state)
    {
        if (Transport(state) && state.PlayEnabled && state.Status != TMprisStatus::Playing)
            Raise(Player.OnPlay);
    }
    void NextIfAny(const TMprisState& state)
    {
        if (Transport(state) && state.NextEnabled)
            Raise(Player.OnNext);
    }
    // True only once the handler has returned; the answer travels through RunAction to Refresh,
    // which then announces the new place.
    bool MoveTo(std::int64_t position)
    {
        if (!Player.OnSetPosition)
            return false;
        Player.OnSetPosition(position);
        return true;
    }
    // A seek from the bus: to a place in a track (Absolute), or by an offset from where the
    // player will be. One that comes while another waits its turn is coalesced with it.
    struct TSeek {
        // TrackId matters only for an absolute seek. Us is a place in the track or a signed
        // offset, as Absolute says, in microseconds.
        bool Absolute = false;
        QString TrackId;
        std::int64_t Us = 0;
    };
    void Seek(const TSeek& seek)
    {
        // An offset is added to whatever waits and keeps its kind: a place of 10 s followed by +5
        // s becomes a place of 15 s, and +5 s followed by -2 s becomes +3 s. An absolute seek
        // replaces what waits.
        if (PendingSeek && !seek.Absolute)
            PendingSeek->Us = SaturatingAdd(PendingSeek->Us, seek.Us);
        else
            PendingSeek = seek;
        // SeekQueued stays set while RunSeek waits on its timer, so one run serves all the seeks
        // merged meanwhile.
        if (SeekQueued)
            return;
        SeekQueued = true;
        Call([](TImpl& impl, const TMprisState& state) { return impl.RunSeek(state); });
    }
    bool RunSeek(const TMprisState& state);

    TMprisPlayer& Player;
    TMprisObject Object;
    // Empty until Start has succeeded; it doubles as the sign that signals may be sent.
    std::optional<QDBusConnection> Bus;
    QString Name;
    HWND Window = 0;
    bool RefreshPosted = false;
    std::deque<TAction> Actions;
    // The state clients were last told, against which the next one is compared. Read also falls
    // back on it.
    std::optional<TMprisState> Sent;
    // Where the track stood when last looked at, to tell a jump from playing on.
    struct TPlace {
        QString TrackId;
        TMprisStatus Status;
        std::int64_t PositionUs;
        std::int64_t AtMs;
    };
    std::optional<TPlace> Place;
    std::optional<TSeek> PendingSeek;
    bool SeekQueued = false;
    // When a seek last moved the place; empty before the first.
    std::optional<std::int64_t> LastSeekMs;
    // 0 when no delayed seek is waiting for its time.
    TEventLoop::TTimerId SeekTimer = 0;
};

// Carries out the merged seek, at most one move per SeekIntervalMs. One that comes too early
// leaves PendingSeek alone and starts a timer for the rest of the interval: with an interval of,
// say, 200 ms and a move 50 ms ago, it waits 150 ms. The timer queues a new action, so the state
// is read again by then.
bool TMprisPlayer::TImpl::RunSeek(const TMprisState& state)
{
    const std::int64_t now = Application().Loop().NowMs();
    if (LastSeekMs && now - *LastSeekMs < TMprisPlayer::SeekIntervalMs) {
        if (SeekTimer == 0)
            SeekTimer = Application().Loop().StartTimer(
                static_cast<int>(TMprisPlayer::SeekIntervalMs - (now - *LastSeekMs)), false, [this] {
                    SeekTimer = 0;
                    Call([](TImpl& impl, const TMprisState& later) { return impl.RunSeek(later); });
                });
        return false;
    }
    // Flag and pending seek are cleared before the seek is judged, so a refused one is gone and
    // the next call from the bus queues a new run.
    SeekQueued = false;
    const TSeek seek = PendingSeek.value_or(TSeek { false, {}, 0 });
    PendingSeek.reset();
    if (!state.Seekable || state.Track.Number <= 0)
        return false;
    std::int64_t target = seek.Us;
    if (seek.Absolute) {
        // A call meant for another track is stale.
        if (seek.TrackId != TrackId(state.Track) || target < 0 || target > state.Track.LengthUs)
            return false;
    } else {
        // Seeks that add up to nothing change nothing.
        if (seek.Us == 0)
            return false;
        // With the head at 170 s of a 180 s track, +15 s gives 185 s and goes to the next track,
        // while -200 s gives -30 s and is held at 0.
        target = SaturatingAdd(PositionUs(state), seek.Us);
        if (target >= state.Track.LengthUs) {
            // Past the end is the next track.
            NextIfAny(state);
            return false;
        }
        target = std::max<std::int64_t>(target, 0);
    }
    // Set just for an actual move; refused seeks and the step to the next track do not start the
    // interval.
    LastSeekMs = now;
    return MoveTo(target);
}

// Starts from the last known state, so that a missing or throwing OnState leaves it as it was
// instead of reporting a player with no track.
TMprisState TMprisPlayer::TImpl::Read()
{
    TMprisState state = Sent.value_or(TMprisState());
    if (Player.OnState)
        Guarded([&] { state = Player.OnState(); });
    return state;
}

// Holds the handler's answer within the track. Without a track or a handler, or if it throws, the
// answer is 0. LengthUs must not be negative, as std::clamp needs its bounds in order.
std::int64_t TMprisPlayer::TImpl::PositionUs(const TMprisState& state)
{
    std::int64_t position = 0;
    if (state.Track.Number > 0 && Player.OnPosition)
        Guarded([&] { position = Player.OnPosition(); });
    return std::clamp<std::int64_t>(position, 0, state.Track.LengthUs);
}

void TMprisPlayer::TImpl::Refresh(bool seeked)
{
    const TMprisState state = Read();
    // The first refresh, made by Start before Bus is set, has nothing to compare with and sends
    // nothing.
    if (Bus && Sent) {
        const QVariantMap changed = Differences(*Sent, state);
        if (!changed.isEmpty()) {
            QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(ObjectPath),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
            // The last argument lists properties changed without a value; it is empty because the
            // new values are sent along.
            signal << PlayerInterface << changed << QStringList();
            Bus->send(signal);
        }
    }
    Sent = state;

    const QString id = state.Track.Number > 0 ? TrackId(state.Track) : QString();
    const std::int64_t position = PositionUs(state);
    const std::int64_t now = Application().Loop().NowMs();
    // A seek from the bus is announced even if it moved less than the tolerance, as the comparison
    // below is then skipped.
    bool jumped = seeked;
    // Places are compared within one track only; a new track is announced by its Metadata.
    if (!jumped && Place && !id.isEmpty() && Place->TrackId == id) {
        // Milliseconds to microseconds. Playing at 60 s and looked at 5 s later, 65 s is expected,
        // and 63 to 67 s passes. After a resume in between, its moment is unknown, so anything
        // from 60 to 65 s is expected, or 58 to 67 s with the tolerance.
        const std::int64_t played = (now - Place->AtMs) * 1000;
        const std::int64_t from = Place->PositionUs;
        const auto outside = [&](std::int64_t low, std::int64_t high) {
            return position < low - SeekToleranceUs || position > high + SeekToleranceUs;
        };
        // What MPRIS lets a client expect: playing goes on at the rate, a pause stands still, a
        // resume starts where the pause was, and a start from stopped at the beginning.
        if (Place->Status == TMprisStatus::Playing && state.Status == TMprisStatus::Playing)
            jumped = outside(from + played, from + played);
        else if (Place->Status == TMprisStatus::Paused && state.Status == TMprisStatus::Paused)
            jumped = outside(from, from);
        else if (Place->Status == TMprisStatus::Paused && state.Status == TMprisStatus::Playing)
            jumped = outside(from, from + played);
        else if (Place->Status == TMprisStatus::Stopped && state.Status == TMprisStatus::Playing)
            jumped = outside(0, played);
    }
    if (Bus && jumped && !id.isEmpty())
        emit Object.Seeked(position);
    // Renewed at each refresh, jump or not, so small drifts are measured from the last look and do
    // not add up.
    Place = TPlace { id, state.Status, position, now };
}

TMprisPlayer::TMprisPlayer(TComponent* owner)
    : TComponent(owner)
    , FImpl(std::make_unique<TImpl>(*this))
{
    // The adaptors are children of Object, which deletes them; ExportAdaptors in Start finds them
    // there.
    new TMediaPlayer2Adaptor(&FImpl->Object);
    new TMediaPlayer2PlayerAdaptor(&FImpl->Object);
    FImpl->Window = AllocateHWnd([this](TMessage& message) {
        if (message.Msg == WM_MPRIS_REFRESH) {
            // Cleared before the refresh, so a change reported while it runs posts another one.
            FImpl->RefreshPosted = false;
            FImpl->Refresh();
        } else if (message.Msg == WM_MPRIS_ACTION) {
            FImpl->RunAction();
        }
    });
}

TMprisPlayer::~TMprisPlayer()
{
    // The timer's callback and the window's handler both use FImpl, so both are stopped before it
    // is destroyed.
    if (Application().HasLoop())
        Application().Loop().StopTimer(FImpl->SeekTimer);
    DeallocateHWnd(FImpl->Window);
    if (FImpl->Bus) {
        // Name is the one Start really obtained, possibly with the instance suffix.
        FImpl->Bus->unregisterService(FImpl->Name);
        FImpl->Bus->unregisterObject(QLatin1String(ObjectPath));
    }
}

// Calling it again once on the bus changes nothing. After a failure Bus is still empty, so it may
// be called again.
bool TMprisPlayer::Start()
{
    if (FImpl->Bus)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto failed = [&bus](const char* what) {
        qCDebug(lcMpris).noquote() << what << bus.lastError().name() << bus.lastError().message();
        return false;
    };
    if (!bus.isConnected())
        return failed("no session bus:");
    // The object first: whoever sees the name appear finds it there.
    if (!bus.registerObject(QLatin1String(ObjectPath), &FImpl->Object, QDBusConnection::ExportAdaptors))
        return failed("the object could not be registered:");
    QString name = QLatin1String(ServiceName);
    if (!bus.registerService(name)) {
        qCDebug(lcMpris).noquote() << name << "is taken:" << bus.lastError().name()
                                   << bus.lastError().message();
        // The form MPRIS gives for a further instance of a player: process 4321 adds
        // ".instance4321".
        name += QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
        if (!bus.registerService(name)) {
            // Withdrawn again so that a failed start leaves no object exported.
            bus.unregisterObject(QLatin1String(ObjectPath));
            return failed("no name of the player's own could be had:");
        }
    }
    qCDebug(lcMpris).noquote() << "on the session bus as" << name;
    FImpl->Name = name;
    // Before Bus is set, so that the starting state becomes the basis for later comparisons
    // without being signalled as a change.
    FImpl->Refresh();
    FImpl->Bus = bus;
    return true;
}

bool TMprisPlayer::Active() const
{
    return FImpl->Bus.has_value();
}

// Several changes in a row lead to one refresh, which reads the state when its message arrives.
// Before Start has succeeded there is nobody to tell.
void TMprisPlayer::Changed()
{
    if (!FImpl->Bus || FImpl->RefreshPosted)
        return;
    // Keeps the result of the post, so that a refused one does not hold back the next change.
    FImpl->RefreshPosted = PostMessage(FImpl->Window, WM_MPRIS_REFRESH, 0, 0);
}

// --- The object's properties and methods -----------------------------------------------------------

QString TMprisObject::PlaybackStatus() const
{
    return StatusName(FPlayer.FImpl->Current().Status);
}

QString TMprisObject::LoopStatus() const
{
    return LoopName(FPlayer.FImpl->Current().Loop);
}

void TMprisObject::SetLoopStatus(const QString& value)
{
    // The value is copied into the action, which runs after this call has returned. A name that
    // matches none of the three is ignored, as is the mode already set.
    FPlayer.FImpl->Call([value](TMprisPlayer::TImpl& impl, const TMprisState& state) {
        for (const TMprisLoop loop : { TMprisLoop::None, TMprisLoop::Track, TMprisLoop::Playlist }) {
            if (value == LoopName(loop) && loop != state.Loop && state.RepeatEnabled && impl.Player.OnSetLoop)
                impl.Player.OnSetLoop(loop);
        }
        return false;
    });
}

void TMprisObject::SetRate(double value)
{
    // A rate of 0 is a pause; the one rate there is stays.
    if (value == 0.0)
        Pause();
}

bool TMprisObject::Shuffle() const
{
    return FPlayer.FImpl->Current().Shuffled;
}

void TMprisObject::SetShuffle(bool value)
{
    FPlayer.FImpl->Call([value](TMprisPlayer::TImpl& impl, const TMprisState& state) {
        // Compared when its turn comes, so a write that earlier actions have already satisfied
        // does nothing.
        if (state.ShuffleEnabled && value != state.Shuffled && impl.Player.OnSetShuffle)
            impl.Player.OnSetShuffle(value);
        return false;
    });
}

QVariantMap TMprisObject::Metadata() const
{
    return MetadataOf(FPlayer.FImpl->Current().Track);
}

qlonglong TMprisObject::Position() const
{
    // Current may send signals first; the place is then asked for anew rather than taken from the
    // last look.
    return FPlayer.FImpl->PositionUs(FPlayer.FImpl->Current());
}

bool TMprisObject::CanGoNext() const
{
    // The leading :: picks the function at the top; without it the name would find this member.
    return ::CanGoNext(FPlayer.FImpl->Current());
}

bool TMprisObject::CanGoPrevious() const
{
    return ::CanGoPrevious(FPlayer.FImpl->Current());
}

bool TMprisObject::CanPlay() const
{
    return ::CanPlay(FPlayer.FImpl->Current());
}

bool TMprisObject::CanPause() const
{
    return ::CanPause(FPlayer.FImpl->Current());
}

bool TMprisObject::CanSeek() const
{
    return FPlayer.FImpl->Current().Seekable;
}

void TMprisObject::Raise()
{
    // No test for a current track here or in Quit: both work with an empty drive.
    FPlayer.FImpl->Call([](TMprisPlayer::TImpl& impl, const TMprisState&) {
        impl.Raise(impl.Player.OnRaise);
        return false;
    });
}

void TMprisObject::Quit()
{
    FPlayer.FImpl->Call([](TMprisPlayer::TImpl& impl, const TMprisState&) {
        impl.Raise(impl.Player.OnQuit);
        return false;
    });
}

void TMprisObject::Next()
{
    FPlayer.FImpl->Call([](TMprisPlayer::TImpl& impl, const TMprisState& state) {
        impl.NextIfAny(state);
        return false;
    });
}

void TMprisObject::Previous()
{
    FPlayer.FImpl->Call([](TMprisPlayer::TImpl& impl, const TMprisState& state) {
        if (impl.Transport(state) && state.PreviousEnabled)
            impl.Raise(impl.Player.OnPrevious);
        return false;
    });
}

void TMprisObject::Pause()
{
    FPlayer.FImpl->Call([](TMprisPlayer::TImpl& impl, const TMprisState& state) {
        impl.PauseIfPlaying(state);
        return false;
    });
}

void TMprisObject::PlayPause()
{
    FPlayer.FImpl->Call([](TMprisPlayer::TImpl& impl, const TMprisState& state) {
        // Decided on the state at its turn, not at the call. Paused and stopped both lead to play.
        if (state.Status == TMprisStatus::Playing)
            impl.PauseIfPlaying(state);
        else
            impl.PlayUnlessPlaying(state);
        return false;
    });
}

void TMprisObject::Stop()
{
    FPlayer.FImpl->Call([](TMprisPlayer::TImpl& impl, const TMprisState& state) {
        // Acts on a paused track as well as a playing one.
        if (impl.Transport(state) && state.StopEnabled && state.Status != TMprisStatus::Stopped)
            impl.Raise(impl.Player.OnStop);
        return false;
    });
}

void TMprisObject::Play()
{
    FPlayer.FImpl->Call([](TMprisPlayer::TImpl& impl, const TMprisState& state) {
        impl.PlayUnlessPlaying(state);
        return false;
    });
}

void TMprisObject::Seek(qlonglong offset)
{
    // A seek by nothing changes nothing and sends nothing to the drive.
    if (offset != 0)
        FPlayer.FImpl->Seek({ false, {}, offset });
}

void TMprisObject::SetPosition(const QDBusObjectPath& trackId, qlonglong position)
{
    // The track is checked in RunSeek, against the one current by then, so a track change in the
    // meantime drops the call.
    FPlayer.FImpl->Seek({ true, trackId.path(), position });
}

void TMprisObject::OpenUri(const QString&)
{
    // SupportedUriSchemes is empty: nothing is opened.
}
