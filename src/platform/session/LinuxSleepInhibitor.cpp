/*
 * Holds idle-sleep inhibitors from logind and from one session service, and passes logind's
 * wake-ups on to the owner's callback. SetHeld turns the wish on or off; taking sends asynchronous
 * D-Bus requests whose answers arrive later in callbacks. Those callbacks and the release share
 * one flag, Wanted, so an answer that finds the wish withdrawn is undone instead of kept. Each
 * side also has an asking flag that stops a second request while one is under way. Letting go
 * waits on a timer of the application loop, or happens at once when there is no loop.
 */
#include "platform/session/SleepInhibitor.h"

#include "BusDaemonProxy.h"
#include "GnomeSessionManagerProxy.h"
#include "LogindManagerProxy.h"
#include "PowerManagementInhibitProxy.h"

#include "runtime/Application.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QLoggingCategory>

#include <optional>

namespace {

Q_LOGGING_CATEGORY(lcSession, "pelmora.session", QtWarningMsg)

const QString Login1Service = QStringLiteral("org.freedesktop.login1");
const QString Login1Path = QStringLiteral("/org/freedesktop/login1");
const QString GnomeService = QStringLiteral("org.gnome.SessionManager");
const QString GnomePath = QStringLiteral("/org/gnome/SessionManager");
const QString PowerService = QStringLiteral("org.freedesktop.PowerManagement");
const QString PowerPath = QStringLiteral("/org/freedesktop/PowerManagement/Inhibit");
const QString BusService = QStringLiteral("org.freedesktop.DBus");
const QString BusPath = QStringLiteral("/org/freedesktop/DBus");

const QString Who = QStringLiteral("Pelmora");
const QString Why = QStringLiteral("Playing an audio CD");
// The desktop entry's name, by which GNOME shows who holds it.
const QString GnomeAppId = QStringLiteral("pelmora");
// No suspend of the session or the machine; the screen may still blank, as with the desktop's
// own music players.
constexpr uint GnomeInhibitSuspend = 4;

// Makes the connection names of each TState distinct, since Qt looks its D-Bus connections up by
// name. The count only grows, so a later object never reuses the name of an earlier one.
unsigned connectionCount = 0;

// Runs done with the answered call on the GUI thread, unless context has gone first.
template <class F> void WhenAnswered(QObject* context, const QDBusPendingCall& call, F done)
{
    // The watcher is a child of context, so deleting context also deletes the watcher and done is
    // never called.
    auto* watcher = new QDBusPendingCallWatcher(call, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done]() mutable {
        // Deletion is deferred to the event loop, so the watcher is still valid while done reads
        // the reply from it.
        watcher->deleteLater();
        done(*watcher);
    });
}

// Returns true when the call ended in an error, after logging it under the name given in what;
// callers then stop and keep nothing.
bool Failed(const QDBusPendingCall& call, const char* what)
{
    if (!call.isError())
        return false;
    qCDebug(lcSession).noquote() << what << "failed:" << call.error().name() << call.error().message();
    return true;
}

} // namespace

// Hears logind's word before and after a sleep.
class TSleepWatch : public QObject {
    Q_OBJECT

public:
    explicit TSleepWatch(std::function<void()> resumed)
        : FResumed(std::move(resumed))
    {
    }

public slots:
    // logind sends true just before the sleep and false after it, so only false counts as a
    // wake-up.
    void PrepareForSleep(bool start)
    {
        qCDebug(lcSession) << (start ? "the machine goes to sleep" : "the machine has woken");
        if (!start)
            FResumed();
    }

private:
    std::function<void()> FResumed;
};

struct TSleepInhibitor::TState {
    // Members are initialised in the order they are declared: SystemName raises the count and
    // SessionName reuses it, giving for the first object pelmora-sleep-system-1 and
    // pelmora-sleep-session-1. Both names must exist before the connections that are opened with
    // them.
    explicit TState(TSleepInhibitor& owner)
        : Owner(owner)
        , SystemName(QStringLiteral("pelmora-sleep-system-%1").arg(++connectionCount))
        , SessionName(QStringLiteral("pelmora-sleep-session-%1").arg(connectionCount))
        , System(QDBusConnection::connectToBus(QDBusConnection::SystemBus, SystemName))
        , Session(QDBusConnection::connectToBus(QDBusConnection::SessionBus, SessionName))
        , Watch([this] {
            // Looked up at each wake-up, so the owner may set or replace OnResumed after
            // construction.
            if (Owner.OnResumed)
                Owner.OnResumed();
        })
    {
        if (System.isConnected())
            System.connect(Login1Service, Login1Path, QStringLiteral("org.freedesktop.login1.Manager"),
                QStringLiteral("PrepareForSleep"), &Watch, SLOT(PrepareForSleep(bool)));
        else
            qCDebug(lcSession).noquote() << "no system bus:" << System.lastError().message();
    }

    ~TState()
    {
        // The timer's callback refers to this state, so it must not fire once the state is gone.
        if (ReleaseTimer && Application().HasLoop())
            Application().Loop().StopTimer(*ReleaseTimer);
        // The calls on their way go first; the inhibitors go with the descriptor and the buses.
        Context.reset();
        LogindLock = QDBusUnixFileDescriptor();
        QDBusConnection::disconnectFromBus(SystemName);
        QDBusConnection::disconnectFromBus(SessionName);
    }

    void Take();
    void TakeFromSessionManager();
    // The session manager's answer to inhibit: its cookie, which giveBack hands back on release.
    void KeepCookie(const QDBusPendingCall& inhibit, const char* what, std::function<void(uint)> giveBack);
    void Release();

    TSleepInhibitor& Owner;
    const QString SystemName;
    const QString SessionName;
    QDBusConnection System;
    // GNOME and the power managers drop an inhibitor when its caller leaves the bus: this
    // connection stays for as long as the program.
    QDBusConnection Session;
    TSleepWatch Watch;
    // Parent and receiver of every pending answer; the callbacks capture this, so it must be
    // destroyed before the members they use.
    std::unique_ptr<QObject> Context = std::make_unique<QObject>();

    // True from SetHeld(true) until Release, including the delay before release, and whether or
    // not any service has granted an inhibitor.
    bool Wanted = false;
    std::optional<TEventLoop::TTimerId> ReleaseTimer;
    bool LogindAsking = false;
    QDBusUnixFileDescriptor LogindLock;
    bool SessionAsking = false;
    // Gives the session manager's inhibitor back; empty while none is held.
    std::function<void()> SessionRelease;
};

// Each side is asked only if its bus is connected, no request is pending and nothing is held. With
// hold, release and hold again before logind answers, the second Take sends nothing, and the first
// answer is kept because Wanted is true once more.
void TSleepInhibitor::TState::Take()
{
    if (System.isConnected() && !LogindAsking && !LogindLock.isValid()) {
        LogindAsking = true;
        TLogindManagerProxy logind(Login1Service, Login1Path, System);
        WhenAnswered(Context.get(), logind.Inhibit(QStringLiteral("idle"), Who, Why, QStringLiteral("block")),
            [this](QDBusPendingCallWatcher& call) {
                LogindAsking = false;
                const QDBusPendingReply<QDBusUnixFileDescriptor> reply = call;
                if (Failed(reply, "logind's idle inhibitor"))
                    return;
                // Given back already: the descriptor closes with the answer.
                if (Wanted)
                    LogindLock = reply.value();
                qCDebug(lcSession) << "logind's idle inhibitor" << (Wanted ? "held" : "given back");
            });
    }
    if (Session.isConnected() && !SessionAsking && !SessionRelease)
        TakeFromSessionManager();
}

// Asks up to three calls in a row: whether GNOME's name has an owner, if not whether the power
// manager's has, then Inhibit on the one found. SessionAsking stays set across the whole chain and
// is cleared where it ends: here when neither is found, otherwise in KeepCookie.
void TSleepInhibitor::TState::TakeFromSessionManager()
{
    SessionAsking = true;
    TBusDaemonProxy bus(BusService, BusPath, Session);
    WhenAnswered(Context.get(), bus.NameHasOwner(GnomeService), [this](QDBusPendingCallWatcher& call) {
        const QDBusPendingReply<bool> gnome = call;
        // An error counts as GNOME being absent, and the search goes on. Once GNOME is found, the
        // power manager is not tried, even if GNOME refuses.
        if (!gnome.isError() && gnome.value()) {
            KeepCookie(TGnomeSessionManagerProxy(GnomeService, GnomePath, Session)
                           .Inhibit(GnomeAppId, 0, Why, GnomeInhibitSuspend),
                "GNOME's inhibitor", [this](uint cookie) {
                    TGnomeSessionManagerProxy(GnomeService, GnomePath, Session).Uninhibit(cookie);
                });
            return;
        }
        TBusDaemonProxy bus(BusService, BusPath, Session);
        WhenAnswered(Context.get(), bus.NameHasOwner(PowerService), [this](QDBusPendingCallWatcher& call) {
            const QDBusPendingReply<bool> power = call;
            if (power.isError() || !power.value()) {
                SessionAsking = false;
                qCDebug(lcSession) << "no session manager to inhibit sleep";
                return;
            }
            KeepCookie(TPowerManagementInhibitProxy(PowerService, PowerPath, Session).Inhibit(Who, Why),
                "the power manager's inhibitor", [this](uint cookie) {
                    TPowerManagementInhibitProxy(PowerService, PowerPath, Session).UnInhibit(cookie);
                });
        });
    });
}

// A cookie means something only to the service that issued it, so it is stored bound to that
// service's giveBack. After an answer of 7, SessionRelease calls giveBack(7); after an error it
// stays empty.
void TSleepInhibitor::TState::KeepCookie(
    const QDBusPendingCall& inhibit, const char* what, std::function<void(uint)> giveBack)
{
    WhenAnswered(Context.get(), inhibit, [this, what, giveBack](QDBusPendingCallWatcher& call) {
        SessionAsking = false;
        const QDBusPendingReply<uint> cookie = call;
        if (Failed(cookie, what))
            return;
        SessionRelease = [giveBack, cookie = cookie.value()] { giveBack(cookie); };
        // Given back already: so is what came late.
        if (!Wanted)
            Release();
    });
}

// May be called with nothing held. logind's lock lasts as long as its descriptor is open, so
// dropping the descriptor gives it back. Requests still pending are not cancelled; their callbacks
// find Wanted false. SessionRelease is emptied before it is called, so no cookie is handed back
// twice.
void TSleepInhibitor::TState::Release()
{
    Wanted = false;
    LogindLock = QDBusUnixFileDescriptor();
    if (SessionRelease)
        std::exchange(SessionRelease, nullptr)();
}

TSleepInhibitor::TSleepInhibitor()
    : FState(std::make_unique<TState>(*this))
{
}

// Defined here because unique_ptr needs the complete TState to delete it.
TSleepInhibitor::~TSleepInhibitor() = default;

bool TSleepInhibitor::Held() const
{
    return FState->Wanted;
}

// Held, then SetHeld(false) at 0 ms and SetHeld(true) at 2000 ms: the timer is stopped, Wanted
// never went false, and no service is asked again. A second SetHeld(false) at 3000 ms instead
// would change nothing, and the release would still come 5000 ms after the first.
void TSleepInhibitor::SetHeld(bool held)
{
    TState& state = *FState;
    if (held) {
        if (state.ReleaseTimer && Application().HasLoop())
            Application().Loop().StopTimer(*state.ReleaseTimer);
        state.ReleaseTimer.reset();
        if (!state.Wanted) {
            state.Wanted = true;
            state.Take();
        }
        return;
    }
    if (!state.Wanted || state.ReleaseTimer)
        return;
    if (!Application().HasLoop()) {
        state.Release();
        return;
    }
    state.ReleaseTimer = Application().Loop().StartTimer(ReleaseDelayMs, false, [&state] {
        // Cleared first, since a set ReleaseTimer means a release is pending and would make later
        // SetHeld(false) calls return early.
        state.ReleaseTimer.reset();
        state.Release();
    });
}

#include "LinuxSleepInhibitor.moc"
