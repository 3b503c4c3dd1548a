#include "platform/session/LinuxExitServices.h"

#include "BusDaemonProxy.h"
#include "GnomeSessionManagerProxy.h"
#include "KdeShutdownProxy.h"
#include "LogindManagerProxy.h"
#include "LogindSessionProxy.h"
#include "PeerProxy.h"
#include "XfceSessionManagerProxy.h"

#include "runtime/Application.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QString>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcSession, "pelmora.session", QtWarningMsg)

// A working service answers a query at once; a hung bus must not hold the program longer.
constexpr int QueryTimeoutMs = 3000;
// After "challenge" logind answers PowerOff and Reboot only once the user is done with polkit's
// dialog, password typed or not.
constexpr int InteractiveTimeoutMs = 120000;

constexpr HANDLE CurrentProcessHandle = static_cast<HANDLE>(-1);
constexpr LUID ShutdownLuid = { 19, 0 };

const QString Login1Service = QStringLiteral("org.freedesktop.login1");
const QString Login1Path = QStringLiteral("/org/freedesktop/login1");
// logind's name for the session of the caller, or else the caller's display session.
const QString Login1AutoSession = QStringLiteral("/org/freedesktop/login1/session/auto");

unsigned connectionCount = 0;

// A private connection per use, so that a bus restarted since the last request is met afresh.
class TBusConnection {
public:
    explicit TBusConnection(QDBusConnection::BusType type)
        : FName(QStringLiteral("pelmora-exit-%1").arg(++connectionCount))
        , FConnection(QDBusConnection::connectToBus(type, FName))
    {
        if (!FConnection.isConnected())
            qCDebug(lcSession).noquote()
                << "no" << (type == QDBusConnection::SystemBus ? "system" : "session")
                << "bus:" << FConnection.lastError().name() << FConnection.lastError().message();
    }
    ~TBusConnection() { QDBusConnection::disconnectFromBus(FName); }

    TBusConnection(const TBusConnection&) = delete;
    TBusConnection& operator=(const TBusConnection&) = delete;

    bool IsConnected() const { return FConnection.isConnected(); }
    const QDBusConnection& Connection() const { return FConnection; }

private:
    QString FName;
    QDBusConnection FConnection;
};

template <class TProxy>
std::unique_ptr<TProxy> Proxy(
    const TBusConnection& bus, const QString& service, const QString& path, int timeoutMs = QueryTimeoutMs)
{
    auto proxy = std::make_unique<TProxy>(service, path, bus.Connection());
    proxy->setTimeout(timeoutMs);
    return proxy;
}

// Waits for the answer while the GUI thread goes on handling events, so that the tray keeps
// answering its host; the time limit runs on the application loop's clock. True when the call
// was answered without an error; what says which call it was, for the log.
bool Answered(const QDBusPendingCall& call, int timeoutMs, const QString& what)
{
    // NOTE: the call is marked finished on Qt's D-Bus thread, so an answer that comes right after the
    // time limit can already read as finished here: the limit decides, not that flag.
    bool late = false;
    if (!call.isFinished()) {
        QEventLoop wait;
        QDBusPendingCallWatcher watcher(call);
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &wait, &QEventLoop::quit);
        std::optional<TEventLoop::TTimerId> deadline;
        if (Application().HasLoop())
            deadline = Application().Loop().StartTimer(timeoutMs, false, [&wait, &late] {
                late = true;
                wait.quit();
            });
        wait.exec();
        if (deadline && Application().HasLoop())
            Application().Loop().StopTimer(*deadline);
    }
    if (late || !call.isFinished()) {
        qCDebug(lcSession).noquote() << what << "gave no answer within" << timeoutMs << "ms";
        return false;
    }
    if (call.isError()) {
        qCDebug(lcSession).noquote() << what << "failed:" << call.error().name() << call.error().message();
        return false;
    }
    return true;
}

// "yes": allowed; "challenge": allowed once polkit has asked the user; "no", "na": not allowed.
bool Allowed(const QDBusPendingReply<QString>& answer, const QString& what)
{
    if (!Answered(answer, QueryTimeoutMs, what))
        return false;
    if (answer.value() == QLatin1String("yes") || answer.value() == QLatin1String("challenge"))
        return true;
    qCDebug(lcSession).noquote() << what << "answered" << answer.value();
    return false;
}

bool IsShutdownLuid(const LUID& luid)
{
    return luid.LowPart == ShutdownLuid.LowPart && luid.HighPart == ShutdownLuid.HighPart;
}

enum class TExitAction { LogOff, PowerOff, Reboot };

const char* ActionName(TExitAction action)
{
    switch (action) {
    case TExitAction::PowerOff:
        return "shutdown";
    case TExitAction::Reboot:
        return "reboot";
    case TExitAction::LogOff:
        break;
    }
    return "log-off";
}

// A desktop's session manager ends the session as the desktop's own menu does: the session's
// programs are asked first and may object.
struct TRequest {
    QDBusPendingCall Call;
    int TimeoutMs;
};

struct TDesktop {
    const char* Service;
    const char* Path;
    // Names of which one has an owner while the desktop runs.
    const char* Running[2];
    TRequest (*Ask)(const TBusConnection& bus, const TDesktop& desktop, TExitAction action);
};

template <class TProxy>
std::unique_ptr<TProxy> Manager(
    const TBusConnection& bus, const TDesktop& desktop, int timeoutMs = QueryTimeoutMs)
{
    return Proxy<TProxy>(
        bus, QString::fromLatin1(desktop.Service), QString::fromLatin1(desktop.Path), timeoutMs);
}

// The player has asked for confirmation already: no desktop is asked for a dialog of its own, but
// GNOME has no shutdown or reboot without one.
const TDesktop Desktops[] = {
    { "org.gnome.SessionManager", "/org/gnome/SessionManager", { "org.gnome.SessionManager", nullptr },
        [](const TBusConnection& bus, const TDesktop& desktop, TExitAction action) -> TRequest {
            if (action == TExitAction::LogOff)
                return { Manager<TGnomeSessionManagerProxy>(bus, desktop)->Logout(1), QueryTimeoutMs };
            // NOTE: answers only once the user has confirmed its dialog and the programs had their say.
            auto manager = Manager<TGnomeSessionManagerProxy>(bus, desktop, InteractiveTimeoutMs);
            return { action == TExitAction::Reboot ? manager->Reboot() : manager->Shutdown(),
                InteractiveTimeoutMs };
        } },
    // Plasma starts its shutdown service on the first call, so its session manager shows that it runs.
    { "org.kde.Shutdown", "/Shutdown", { "org.kde.Shutdown", "org.kde.ksmserver" },
        [](const TBusConnection& bus, const TDesktop& desktop, TExitAction action) -> TRequest {
            auto manager = Manager<TKdeShutdownProxy>(bus, desktop);
            if (action == TExitAction::PowerOff)
                return { manager->logoutAndShutdown(), QueryTimeoutMs };
            if (action == TExitAction::Reboot)
                return { manager->logoutAndReboot(), QueryTimeoutMs };
            return { manager->logout(), QueryTimeoutMs };
        } },
    { "org.xfce.SessionManager", "/org/xfce/SessionManager", { "org.xfce.SessionManager", nullptr },
        [](const TBusConnection& bus, const TDesktop& desktop, TExitAction action) -> TRequest {
            auto manager = Manager<TXfceSessionManagerProxy>(bus, desktop);
            const bool allowSave = true;
            if (action == TExitAction::PowerOff)
                return { manager->Shutdown(allowSave), QueryTimeoutMs };
            if (action == TExitAction::Reboot)
                return { manager->Restart(allowSave), QueryTimeoutMs };
            return { manager->Logout(false, allowSave), QueryTimeoutMs };
        } },
};

// Sets `found` to the first desktop whose session manager runs, null for none; false when the bus
// could not tell.
bool FindSessionManager(const TBusConnection& bus, const TDesktop*& found)
{
    found = nullptr;
    auto daemon = Proxy<TBusDaemonProxy>(
        bus, QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"));
    for (const TDesktop& desktop : Desktops) {
        for (const char* name : desktop.Running) {
            if (!name)
                continue;
            const QDBusPendingReply<bool> owned = daemon->NameHasOwner(QString::fromLatin1(name));
            if (!Answered(owned, QueryTimeoutMs, QStringLiteral("NameHasOwner(%1)").arg(QLatin1String(name))))
                return false;
            if (owned.value()) {
                found = &desktop;
                return true;
            }
        }
    }
    return true;
}

bool RequestPowerAction(TExitAction action)
{
    TBusConnection bus(QDBusConnection::SystemBus);
    if (!bus.IsConnected())
        return false;
    auto manager = Proxy<TLogindManagerProxy>(bus, Login1Service, Login1Path);
    const bool reboot = action == TExitAction::Reboot;
    if (!Allowed(reboot ? manager->CanReboot() : manager->CanPowerOff(),
            reboot ? QStringLiteral("logind CanReboot") : QStringLiteral("logind CanPowerOff")))
        return false;
    manager->setTimeout(InteractiveTimeoutMs);
    return Answered(reboot ? manager->Reboot(true) : manager->PowerOff(true), InteractiveTimeoutMs,
        reboot ? QStringLiteral("logind Reboot") : QStringLiteral("logind PowerOff"));
}

bool TerminateOwnSession()
{
    TBusConnection bus(QDBusConnection::SystemBus);
    if (!bus.IsConnected())
        return false;
    const QDBusPendingReply<QDBusObjectPath> ownSession
        = Proxy<TLogindManagerProxy>(bus, Login1Service, Login1Path)
              ->GetSessionByPID(static_cast<uint>(::getpid()));
    const QString path = Answered(ownSession, QueryTimeoutMs, QStringLiteral("logind GetSessionByPID"))
        ? ownSession.value().path()
        : Login1AutoSession;
    return Answered(Proxy<TLogindSessionProxy>(bus, Login1Service, path)->Terminate(), QueryTimeoutMs,
        QStringLiteral("logind Terminate of ") + path);
}

struct TToken {
    DWORD Access;
    std::unique_ptr<TBusConnection> Bus;
};

} // namespace

struct TLinuxExitServices::TState {
    std::map<HANDLE, TToken> Tokens;
    HANDLE NextToken = 4;
    // Like the platform's, the privilege belongs to the process and outlives the token handle.
    bool ShutdownPrivilegeEnabled = false;
};

TLinuxExitServices::TLinuxExitServices()
    : FState(std::make_unique<TState>())
{
}

TLinuxExitServices::~TLinuxExitServices() = default;

BOOL TLinuxExitServices::GetVersionExA(OSVERSIONINFOA& versionInformation)
{
    if (versionInformation.dwOSVersionInfoSize != sizeof(OSVERSIONINFOA))
        return 0;
    std::memset(&versionInformation, 0, sizeof(versionInformation));
    versionInformation.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    versionInformation.dwPlatformId = VER_PLATFORM_WIN32_NT;
    return 1;
}

HANDLE TLinuxExitServices::GetCurrentProcess()
{
    return CurrentProcessHandle;
}

BOOL TLinuxExitServices::OpenProcessToken(HANDLE processHandle, DWORD desiredAccess, HANDLE& tokenHandle)
{
    tokenHandle = 0;
    if (processHandle != CurrentProcessHandle)
        return 0;
    auto bus = std::make_unique<TBusConnection>(QDBusConnection::SystemBus);
    if (!bus->IsConnected()
        || !Answered(Proxy<TPeerProxy>(*bus, Login1Service, Login1Path)->Ping(), QueryTimeoutMs,
            QStringLiteral("logind Ping")))
        return 0;
    tokenHandle = FState->NextToken;
    FState->NextToken += 4;
    FState->Tokens.emplace(tokenHandle, TToken { desiredAccess, std::move(bus) });
    return 1;
}

BOOL TLinuxExitServices::LookupPrivilegeValueA(const char* systemName, const char* name, LUID& luid)
{
    const bool localSystem = !systemName || !*systemName;
    if (!localSystem || !name || std::strcmp(name, SE_SHUTDOWN_NAME) != 0)
        return 0;
    luid = ShutdownLuid;
    return 1;
}

BOOL TLinuxExitServices::AdjustTokenPrivileges(HANDLE tokenHandle, BOOL disableAllPrivileges,
    const TOKEN_PRIVILEGES* newState, DWORD bufferLength, TOKEN_PRIVILEGES* previousState,
    DWORD* returnLength)
{
    const auto token = FState->Tokens.find(tokenHandle);
    if (token == FState->Tokens.end() || !(token->second.Access & TOKEN_ADJUST_PRIVILEGES)
        || !token->second.Bus->IsConnected())
        return 0;
    if (!disableAllPrivileges
        && (!newState || newState->PrivilegeCount > 1
            || (newState->PrivilegeCount == 1 && !IsShutdownLuid(newState->Privileges[0].Luid))))
        return 0;
    if (previousState && bufferLength < sizeof(TOKEN_PRIVILEGES))
        return 0;

    bool& enabled = FState->ShutdownPrivilegeEnabled;
    if (previousState) {
        previousState->PrivilegeCount = 1;
        previousState->Privileges[0] = { ShutdownLuid, enabled ? SE_PRIVILEGE_ENABLED : 0 };
    }
    if (returnLength)
        *returnLength = previousState ? sizeof(TOKEN_PRIVILEGES) : 0;
    if (disableAllPrivileges)
        enabled = false;
    else if (newState->PrivilegeCount == 1)
        enabled = (newState->Privileges[0].Attributes & SE_PRIVILEGE_ENABLED) != 0;
    return 1;
}

BOOL TLinuxExitServices::CloseHandle(HANDLE object)
{
    if (object == CurrentProcessHandle)
        return 1;
    return FState->Tokens.erase(object) ? 1 : 0;
}

BOOL TLinuxExitServices::ExitWindowsEx(UINT flags, DWORD)
{
    const TExitAction action = (flags & EWX_REBOOT) ? TExitAction::Reboot
        : (flags & (EWX_SHUTDOWN | EWX_POWEROFF))   ? TExitAction::PowerOff
                                                    : TExitAction::LogOff;
    if (action != TExitAction::LogOff && !FState->ShutdownPrivilegeEnabled) {
        qCDebug(lcSession) << "no" << ActionName(action) << "without the shutdown privilege enabled";
        return 0;
    }
    // Without a session bus there is no session manager to ask.
    TBusConnection session(QDBusConnection::SessionBus);
    const TDesktop* desktop = nullptr;
    if (session.IsConnected() && !FindSessionManager(session, desktop))
        return 0;
    // NOTE: a session manager that refuses or answers late is the answer: logind would end the
    // session's programs without asking them.
    if (desktop) {
        qCDebug(lcSession) << "asking" << desktop->Service << "for a" << ActionName(action);
        const TRequest request = desktop->Ask(session, *desktop, action);
        return Answered(request.Call, request.TimeoutMs,
            QStringLiteral("%1's %2").arg(
                QLatin1String(desktop->Service), QLatin1String(ActionName(action))));
    }
    qCDebug(lcSession) << "no session manager runs; asking logind for a" << ActionName(action);
    return action == TExitAction::LogOff ? TerminateOwnSession() : RequestPowerAction(action);
}
