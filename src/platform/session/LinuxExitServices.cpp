#include "platform/session/LinuxExitServices.h"

#include "GnomeSessionManagerProxy.h"
#include "KdeLogoutPromptProxy.h"
#include "KdeShutdownProxy.h"
#include "LogindManagerProxy.h"
#include "LogindSessionProxy.h"
#include "PeerProxy.h"
#include "XfceSessionManagerProxy.h"

#include <QDBusConnection>
#include <QDBusPendingReply>
#include <QString>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <unistd.h>

namespace {

// Long enough for a busy service, short enough that a hung bus does not hold the program.
constexpr int DBusTimeoutMs = 3000;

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
std::unique_ptr<TProxy> Proxy(const TBusConnection& bus, const QString& service, const QString& path)
{
    auto proxy = std::make_unique<TProxy>(service, path, bus.Connection());
    proxy->setTimeout(DBusTimeoutMs);
    return proxy;
}

bool Succeeded(QDBusPendingCall call)
{
    call.waitForFinished();
    return !call.isError();
}

// "yes": allowed; "challenge": allowed once polkit has asked the user; "no", "na": not allowed.
bool Allowed(QDBusPendingReply<QString> answer)
{
    answer.waitForFinished();
    return !answer.isError()
        && (answer.value() == QLatin1String("yes") || answer.value() == QLatin1String("challenge"));
}

bool IsShutdownLuid(const LUID& luid)
{
    return luid.LowPart == ShutdownLuid.LowPart && luid.HighPart == ShutdownLuid.HighPart;
}

enum class TPowerAction { PowerOff, Reboot };

// NOTE: after "challenge" logind answers only once polkit's dialog is done, so a dialog left open
// longer than DBusTimeoutMs reads as a refusal.
bool RequestPowerAction(TPowerAction action)
{
    TBusConnection bus(QDBusConnection::SystemBus);
    if (!bus.IsConnected())
        return false;
    auto manager = Proxy<TLogindManagerProxy>(bus, Login1Service, Login1Path);
    if (action == TPowerAction::Reboot)
        return Allowed(manager->CanReboot()) && Succeeded(manager->Reboot(true));
    return Allowed(manager->CanPowerOff()) && Succeeded(manager->PowerOff(true));
}

// The first session manager that accepts the request shows the desktop's own log-out dialog.
bool AskSessionManager()
{
    TBusConnection bus(QDBusConnection::SessionBus);
    if (!bus.IsConnected())
        return false;
    const std::function<QDBusPendingCall()> requests[] = {
        [&] {
            return Proxy<TGnomeSessionManagerProxy>(
                bus, QStringLiteral("org.gnome.SessionManager"), QStringLiteral("/org/gnome/SessionManager"))
                ->Logout(0);
        },
        [&] {
            return Proxy<TKdeLogoutPromptProxy>(
                bus, QStringLiteral("org.kde.LogoutPrompt"), QStringLiteral("/LogoutPrompt"))
                ->promptLogout();
        },
        [&] {
            return Proxy<TKdeShutdownProxy>(
                bus, QStringLiteral("org.kde.Shutdown"), QStringLiteral("/Shutdown"))
                ->logout();
        },
        [&] {
            return Proxy<TXfceSessionManagerProxy>(
                bus, QStringLiteral("org.xfce.SessionManager"), QStringLiteral("/org/xfce/SessionManager"))
                ->Logout(true, true);
        },
    };
    for (const auto& request : requests) {
        if (Succeeded(request()))
            return true;
    }
    return false;
}

bool TerminateOwnSession()
{
    TBusConnection bus(QDBusConnection::SystemBus);
    if (!bus.IsConnected())
        return false;
    QDBusPendingReply<QDBusObjectPath> ownSession = Proxy<TLogindManagerProxy>(bus, Login1Service, Login1Path)
                                                        ->GetSessionByPID(static_cast<uint>(::getpid()));
    ownSession.waitForFinished();
    const QString path = ownSession.isError() ? Login1AutoSession : ownSession.value().path();
    return Succeeded(Proxy<TLogindSessionProxy>(bus, Login1Service, path)->Terminate());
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
    if (!bus->IsConnected() || !Succeeded(Proxy<TPeerProxy>(*bus, Login1Service, Login1Path)->Ping()))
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
    if (flags & EWX_REBOOT)
        return FState->ShutdownPrivilegeEnabled && RequestPowerAction(TPowerAction::Reboot);
    if (flags & (EWX_SHUTDOWN | EWX_POWEROFF))
        return FState->ShutdownPrivilegeEnabled && RequestPowerAction(TPowerAction::PowerOff);
    return AskSessionManager() || TerminateOwnSession();
}
