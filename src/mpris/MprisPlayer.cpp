#include "mpris/MprisPlayer.h"

#include "mpris/MprisObject.h"
#include "mpris/MprisTexts.h"
#include "runtime/Application.h"
#include "runtime/Exceptions.h"
#include "runtime/MessageWindow.h"

#include "MediaPlayer2Adaptor.h"
#include "MediaPlayer2PlayerAdaptor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <algorithm>
#include <deque>
#include <limits>
#include <optional>

namespace {

const QString PlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");
constexpr UINT WM_MPRIS_REFRESH = WM_USER + 1;
constexpr UINT WM_MPRIS_ACTION = WM_USER + 2;
// A jump of the place by more than this that playing or pausing does not explain is a seek.
constexpr std::int64_t SeekToleranceUs = 2'000'000;

// MPRIS ties playing and pausing to having a track rather than to the button now shown: a playing
// track can be played, a paused one paused. Without a current track there is nothing to play, pause or skip.
bool CanPlay(const TMprisState& s)
{
    return s.Track.Number > 0 && (s.PlayEnabled || s.Status == TMprisStatus::Playing);
}

bool CanPause(const TMprisState& s)
{
    return s.Track.Number > 0 && (s.PauseEnabled || s.Status == TMprisStatus::Paused);
}

bool CanGoNext(const TMprisState& s)
{
    return s.Track.Number > 0 && s.NextEnabled;
}

bool CanGoPrevious(const TMprisState& s)
{
    return s.Track.Number > 0 && s.PreviousEnabled;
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
    std::string disc;
    for (const char c : track.DiscId) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_')
            disc += c;
    }
    return QString::fromStdString(
        "/org/pelmora/disc/" + (disc.empty() ? std::string("unknown") : disc) + "/track/" + std::to_string(track.Number));
}

QVariantMap MetadataOf(const TMprisTrack& track)
{
    QVariantMap metadata;
    if (track.Number <= 0)
        return metadata;
    metadata[QStringLiteral("mpris:trackid")] = QVariant::fromValue(QDBusObjectPath(TrackId(track)));
    metadata[QStringLiteral("mpris:length")] = QVariant::fromValue(qlonglong { track.LengthUs });
    metadata[QStringLiteral("xesam:trackNumber")] = track.Number;
    metadata[QStringLiteral("xesam:title")] = QString::fromStdString(
        track.Title.empty() ? UntitledTrack(track.Number) : track.Title);
    if (!track.Album.empty())
        metadata[QStringLiteral("xesam:album")] = QString::fromStdString(track.Album);
    if (!track.Artist.empty())
        metadata[QStringLiteral("xesam:artist")] = QStringList { QString::fromStdString(track.Artist) };
    return metadata;
}

// The player's properties that differ between two states, by their MPRIS names.
QVariantMap Differences(const TMprisState& was, const TMprisState& now)
{
    QVariantMap changed;
    const auto note = [&](const char* name, auto before, auto after) {
        if (before != after)
            changed[QLatin1String(name)] = QVariant::fromValue(after);
    };
    note("PlaybackStatus", StatusName(was.Status), StatusName(now.Status));
    note("LoopStatus", LoopName(was.Loop), LoopName(now.Loop));
    note("Shuffle", was.Shuffled, now.Shuffled);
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
    using TAction = std::function<bool(TImpl& f, const TMprisState& s)>;

    explicit TImpl(TMprisPlayer& player) : Player(player), Object(player) { }

    TMprisState Read();
    // Reads the state, sends what changed, and follows the place in the track; seeked says that
    // a call from the bus has just moved it.
    void Refresh(bool seeked = false);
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
        if (Actions.empty())
            return;
        const TAction action = std::move(Actions.front());
        Actions.pop_front();
        const TMprisState state = Read();
        bool seeked = false;
        Guarded([&] { seeked = action(*this, state); });
        Refresh(seeked);
    }
    void Raise(const TNotifyEvent& event)
    {
        if (event)
            event(&Player);
    }
    // What a call may do with no current track: nothing but repeat and shuffle.
    static bool Transport(const TMprisState& s) { return s.Track.Number > 0; }
    void PauseIfPlaying(const TMprisState& s)
    {
        if (Transport(s) && s.PauseEnabled && s.Status == TMprisStatus::Playing)
            Raise(Player.OnPause);
    }
    void PlayUnlessPlaying(const TMprisState& s)
    {
        if (Transport(s) && s.PlayEnabled && s.Status != TMprisStatus::Playing)
            Raise(Player.OnPlay);
    }
    void NextIfAny(const TMprisState& s)
    {
        if (Transport(s) && s.NextEnabled)
            Raise(Player.OnNext);
    }
    bool MoveTo(std::int64_t position)
    {
        if (!Player.OnSetPosition)
            return false;
        Player.OnSetPosition(position);
        return true;
    }

    TMprisPlayer& Player;
    TMprisObject Object;
    std::optional<QDBusConnection> Bus;
    QString Name;
    HWND Window = 0;
    bool RefreshPosted = false;
    std::deque<TAction> Actions;
    std::optional<TMprisState> Sent;
    // Where the track stood when last looked at, to tell a jump from playing on.
    struct TPlace {
        QString TrackId;
        TMprisStatus Status;
        std::int64_t PositionUs;
        std::int64_t AtMs;
    };
    std::optional<TPlace> Place;
};

TMprisState TMprisPlayer::TImpl::Read()
{
    TMprisState state = Sent.value_or(TMprisState());
    if (Player.OnState)
        Guarded([&] { state = Player.OnState(); });
    return state;
}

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
    if (Bus && Sent) {
        const QVariantMap changed = Differences(*Sent, state);
        if (!changed.isEmpty()) {
            QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(ObjectPath),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
            signal << PlayerInterface << changed << QStringList();
            Bus->send(signal);
        }
    }
    Sent = state;

    const QString id = state.Track.Number > 0 ? TrackId(state.Track) : QString();
    const std::int64_t position = PositionUs(state);
    const std::int64_t now = Application().Loop().NowMs();
    bool jumped = seeked;
    if (!jumped && Place && !id.isEmpty() && Place->TrackId == id) {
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
    Place = TPlace { id, state.Status, position, now };
}

TMprisPlayer::TMprisPlayer(TComponent* owner) : TComponent(owner), F(std::make_unique<TImpl>(*this))
{
    new TMediaPlayer2Adaptor(&F->Object);
    new TMediaPlayer2PlayerAdaptor(&F->Object);
    F->Window = AllocateHWnd([this](TMessage& message) {
        if (message.Msg == WM_MPRIS_REFRESH) {
            F->RefreshPosted = false;
            F->Refresh();
        } else if (message.Msg == WM_MPRIS_ACTION) {
            F->RunAction();
        }
    });
}

TMprisPlayer::~TMprisPlayer()
{
    DeallocateHWnd(F->Window);
    if (F->Bus) {
        F->Bus->unregisterService(F->Name);
        F->Bus->unregisterObject(QLatin1String(ObjectPath));
    }
}

bool TMprisPlayer::Start()
{
    if (F->Bus)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // The object first: whoever sees the name appear finds it there.
    if (!bus.registerObject(QLatin1String(ObjectPath), &F->Object, QDBusConnection::ExportAdaptors))
        return false;
    QString name = QLatin1String(ServiceName);
    if (!bus.registerService(name)) {
        name += QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid());
        if (!bus.registerService(name)) {
            bus.unregisterObject(QLatin1String(ObjectPath));
            return false;
        }
    }
    F->Name = name;
    F->Refresh();
    F->Bus = bus;
    return true;
}

bool TMprisPlayer::Active() const
{
    return F->Bus.has_value();
}

void TMprisPlayer::Changed()
{
    if (!F->Bus || F->RefreshPosted)
        return;
    F->RefreshPosted = PostMessage(F->Window, WM_MPRIS_REFRESH, 0, 0);
}

// --- The object's properties and methods --------------------------------------------------------

QString TMprisObject::PlaybackStatus() const
{
    return StatusName(FPlayer.F->Current().Status);
}

QString TMprisObject::LoopStatus() const
{
    return LoopName(FPlayer.F->Current().Loop);
}

void TMprisObject::SetLoopStatus(const QString& value)
{
    FPlayer.F->Call([value](TMprisPlayer::TImpl& f, const TMprisState& s) {
        for (const TMprisLoop loop : { TMprisLoop::None, TMprisLoop::Track, TMprisLoop::Playlist }) {
            if (value == LoopName(loop) && loop != s.Loop && s.RepeatEnabled && f.Player.OnSetLoop)
                f.Player.OnSetLoop(loop);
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
    return FPlayer.F->Current().Shuffled;
}

void TMprisObject::SetShuffle(bool value)
{
    FPlayer.F->Call([value](TMprisPlayer::TImpl& f, const TMprisState& s) {
        if (s.ShuffleEnabled && value != s.Shuffled && f.Player.OnSetShuffle)
            f.Player.OnSetShuffle(value);
        return false;
    });
}

QVariantMap TMprisObject::Metadata() const
{
    return MetadataOf(FPlayer.F->Current().Track);
}

qlonglong TMprisObject::Position() const
{
    return FPlayer.F->PositionUs(FPlayer.F->Current());
}

bool TMprisObject::CanGoNext() const
{
    return ::CanGoNext(FPlayer.F->Current());
}

bool TMprisObject::CanGoPrevious() const
{
    return ::CanGoPrevious(FPlayer.F->Current());
}

bool TMprisObject::CanPlay() const
{
    return ::CanPlay(FPlayer.F->Current());
}

bool TMprisObject::CanPause() const
{
    return ::CanPause(FPlayer.F->Current());
}

bool TMprisObject::CanSeek() const
{
    return FPlayer.F->Current().Seekable;
}

void TMprisObject::Raise()
{
    FPlayer.F->Call([](TMprisPlayer::TImpl& f, const TMprisState&) {
        f.Raise(f.Player.OnRaise);
        return false;
    });
}

void TMprisObject::Quit()
{
    FPlayer.F->Call([](TMprisPlayer::TImpl& f, const TMprisState&) {
        f.Raise(f.Player.OnQuit);
        return false;
    });
}

void TMprisObject::Next()
{
    FPlayer.F->Call([](TMprisPlayer::TImpl& f, const TMprisState& s) {
        f.NextIfAny(s);
        return false;
    });
}

void TMprisObject::Previous()
{
    FPlayer.F->Call([](TMprisPlayer::TImpl& f, const TMprisState& s) {
        if (f.Transport(s) && s.PreviousEnabled)
            f.Raise(f.Player.OnPrevious);
        return false;
    });
}

void TMprisObject::Pause()
{
    FPlayer.F->Call([](TMprisPlayer::TImpl& f, const TMprisState& s) {
        f.PauseIfPlaying(s);
        return false;
    });
}

void TMprisObject::PlayPause()
{
    FPlayer.F->Call([](TMprisPlayer::TImpl& f, const TMprisState& s) {
        if (s.Status == TMprisStatus::Playing)
            f.PauseIfPlaying(s);
        else
            f.PlayUnlessPlaying(s);
        return false;
    });
}

void TMprisObject::Stop()
{
    FPlayer.F->Call([](TMprisPlayer::TImpl& f, const TMprisState& s) {
        if (f.Transport(s) && s.StopEnabled && s.Status != TMprisStatus::Stopped)
            f.Raise(f.Player.OnStop);
        return false;
    });
}

void TMprisObject::Play()
{
    FPlayer.F->Call([](TMprisPlayer::TImpl& f, const TMprisState& s) {
        f.PlayUnlessPlaying(s);
        return false;
    });
}

void TMprisObject::Seek(qlonglong offset)
{
    FPlayer.F->Call([offset](TMprisPlayer::TImpl& f, const TMprisState& s) {
        if (!s.Seekable || s.Track.Number <= 0)
            return false;
        // Offsets at the ends of the range must not overflow.
        std::int64_t target = 0;
        if (__builtin_add_overflow(f.PositionUs(s), offset, &target))
            target = offset < 0 ? 0 : std::numeric_limits<std::int64_t>::max();
        if (target >= s.Track.LengthUs) {
            // Past the end is the next track.
            f.NextIfAny(s);
            return false;
        }
        return f.MoveTo(std::max<std::int64_t>(target, 0));
    });
}

void TMprisObject::SetPosition(const QDBusObjectPath& trackId, qlonglong position)
{
    FPlayer.F->Call([id = trackId.path(), position](TMprisPlayer::TImpl& f, const TMprisState& s) {
        // A call meant for another track is stale.
        if (!s.Seekable || s.Track.Number <= 0 || id != TrackId(s.Track) || position < 0
            || position > s.Track.LengthUs)
            return false;
        return f.MoveTo(position);
    });
}

void TMprisObject::OpenUri(const QString&)
{
    // SupportedUriSchemes is empty: nothing is opened.
}
