// The Linux exit services against mocked logind and session managers on two private buses that
// tests/session/mockbus.py starts for this process. The real system and session buses are never
// used: ctest points both addresses at nothing, and they are only replaced by the private ones.
#include "exitwin/ExitWin32.h"
#include "platform/session/LinuxExitServices.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using TCalls = std::vector<std::string>;

const QString ManagerPath = QStringLiteral("/org/freedesktop/login1");
const QString SessionPath = QStringLiteral("/org/freedesktop/login1/session/");

// The helper process and its two buses, one pair for the whole run: the D-Bus library reads the
// bus addresses once per process.
class TMockBus : public testing::Environment {
public:
    void SetUp() override
    {
        FProcess = std::make_unique<QProcess>();
        FProcess->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProcess->start(QStringLiteral("/usr/bin/python3"), { QStringLiteral(PELMORA_MOCKBUS) });
        if (!FProcess->waitForStarted()) {
            FError = "could not run /usr/bin/python3 " PELMORA_MOCKBUS;
            return;
        }
        const QJsonObject reply = ReadReply();
        if (!reply[QStringLiteral("ok")].toBool()) {
            FError = reply[QStringLiteral("error")].toString().toStdString();
            return;
        }
        const QJsonObject addresses = reply[QStringLiteral("result")].toObject();
        FSystemAddress = addresses[QStringLiteral("system")].toString().toStdString();
        FSessionAddress = addresses[QStringLiteral("session")].toString().toStdString();
        setenv("DBUS_SYSTEM_BUS_ADDRESS", FSystemAddress.c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", FSessionAddress.c_str(), 1);
    }

    void TearDown() override
    {
        if (FProcess->state() != QProcess::NotRunning) {
            FProcess->write("{\"op\": \"quit\"}\n");
            FProcess->closeWriteChannel();
            if (!FProcess->waitForFinished(30000)) {
                FProcess->kill();
                FProcess->waitForFinished();
            }
        }
        FProcess.reset();
    }

    // Empty when both private buses run and the process uses them and nothing else.
    std::string Problem() const
    {
        if (!FError.empty() || FSystemAddress.empty())
            return "the private buses could not be started: " + FError;
        const char* system = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!system || FSystemAddress != system || !session || FSessionAddress != session)
            return "the bus addresses no longer point at the private buses";
        return {};
    }

    QJsonValue Request(const QJsonObject& request)
    {
        FProcess->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        const QJsonObject reply = ReadReply();
        if (!reply[QStringLiteral("ok")].toBool())
            ADD_FAILURE() << "mockbus.py: " << reply[QStringLiteral("error")].toString().toStdString();
        return reply[QStringLiteral("result")];
    }

private:
    QJsonObject ReadReply()
    {
        while (!FProcess->canReadLine()) {
            if (!FProcess->waitForReadyRead(60000))
                return { { "ok", false }, { "error", "mockbus.py did not answer" } };
        }
        return QJsonDocument::fromJson(FProcess->readLine()).object();
    }

    std::unique_ptr<QProcess> FProcess;
    std::string FError;
    std::string FSystemAddress;
    std::string FSessionAddress;
};

TMockBus* const mockBus = static_cast<TMockBus*>(testing::AddGlobalTestEnvironment(new TMockBus));

void StartLogind(const QJsonObject& parameters = {})
{
    mockBus->Request({ { "op", "logind" }, { "parameters", parameters } });
}

void AddSession(const char* id)
{
    mockBus->Request({ { "op", "session" }, { "id", id } });
}

void AddMethod(const char* key, const QString& path, const char* interface, const char* name, const char* in,
    const char* out, const QString& code)
{
    mockBus->Request({ { "op", "method" }, { "key", key }, { "path", path }, { "interface", interface },
        { "name", name }, { "in", in }, { "out", out }, { "code", code } });
}

const char* const Refuse
    = "raise dbus.exceptions.DBusException('refused', name='org.freedesktop.DBus.Error.AccessDenied')";

// The calls an object received since its set-up, as "Method(arg, ...)".
TCalls Calls(const char* key, const QString& path)
{
    TCalls calls;
    const QJsonArray received
        = mockBus->Request({ { "op", "calls" }, { "key", key }, { "path", path } }).toArray();
    for (const QJsonValue& call : received) {
        std::string text = call[0].toString().toStdString() + "(";
        const QJsonArray args = call[1].toArray();
        for (qsizetype i = 0; i < args.size(); ++i) {
            if (i > 0)
                text += ", ";
            if (args[i].isBool())
                text += args[i].toBool() ? "true" : "false";
            else if (args[i].isDouble())
                text += std::to_string(args[i].toInteger());
            else
                text += args[i].toString().toStdString();
        }
        calls.push_back(text + ")");
    }
    return calls;
}

std::string Pid()
{
    return std::to_string(QCoreApplication::applicationPid());
}

// The message an operation raised, empty when it returned normally.
std::string Raised(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

class SessionBackend : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string problem = mockBus->Problem();
        ASSERT_TRUE(problem.empty()) << problem;
    }
    void TearDown() override
    {
        if (mockBus->Problem().empty())
            mockBus->Request({ { "op", "reset" } });
    }

    TLinuxExitServices FServices;
    TExitWin FExitWin { nullptr, FServices };
};

// Shutdown and reboot: logind's answer to CanPowerOff / CanReboot decides.

struct TPowerCase {
    const char* Name;
    bool Reboot;
    const char* Answer;
    bool Refused; // PowerOff / Reboot itself answers an error
    TCalls Calls;
    const char* Message;
};

void PrintTo(const TPowerCase& c, std::ostream* os)
{
    *os << c.Name;
}

const char* const ShutdownFailed = "Could not adjust the Privilege.\r\nShutting down Windows is failed";
const char* const RebootFailed = "Could not adjust the Privilege.\r\nRebooting Windows is failed";

const TPowerCase PowerCases[] = {
    { "ShutdownYes", false, "yes", false, { "CanPowerOff()", "PowerOff(true)" }, "" },
    { "ShutdownChallenge", false, "challenge", false, { "CanPowerOff()", "PowerOff(true)" }, "" },
    { "ShutdownNo", false, "no", false, { "CanPowerOff()" }, ShutdownFailed },
    { "ShutdownNa", false, "na", false, { "CanPowerOff()" }, ShutdownFailed },
    { "ShutdownRefused", false, "yes", true, { "CanPowerOff()", "PowerOff(true)" }, ShutdownFailed },
    { "RebootYes", true, "yes", false, { "CanReboot()", "Reboot(true)" }, "" },
    { "RebootChallenge", true, "challenge", false, { "CanReboot()", "Reboot(true)" }, "" },
    { "RebootNo", true, "no", false, { "CanReboot()" }, RebootFailed },
    { "RebootNa", true, "na", false, { "CanReboot()" }, RebootFailed },
};

class PowerTest : public SessionBackend, public testing::WithParamInterface<TPowerCase> { };

TEST_P(PowerTest, FollowsLogindsAnswer)
{
    const TPowerCase& c = GetParam();
    StartLogind({ { c.Reboot ? "CanReboot" : "CanPowerOff", c.Answer } });
    if (c.Refused)
        AddMethod("logind", ManagerPath, "org.freedesktop.login1.Manager", c.Reboot ? "Reboot" : "PowerOff",
            "b", "", Refuse);

    const std::string message
        = Raised([&] { c.Reboot ? FExitWin.RebootWindows() : FExitWin.ShutdownWindows(); });

    EXPECT_EQ(message, c.Message);
    EXPECT_EQ(Calls("logind", ManagerPath), c.Calls);
}

INSTANTIATE_TEST_SUITE_P(Logind, PowerTest, testing::ValuesIn(PowerCases),
    [](const testing::TestParamInfo<TPowerCase>& info) { return info.param.Name; });

TEST_F(SessionBackend, WithoutLogindNoTokenOpens)
{
    EXPECT_EQ(Raised([&] { FExitWin.ShutdownWindows(); }),
        "Could not open the Token.\r\nShutting down Windows is failed");
    EXPECT_EQ(Raised([&] { FExitWin.RebootWindows(); }),
        "Could not open the Token.\r\nRebooting Windows is failed");
}

TEST_F(SessionBackend, ShutdownAndRebootNeedTheEnabledPrivilege)
{
    StartLogind();
    EXPECT_FALSE(FServices.ExitWindowsEx(EWX_SHUTDOWN, 0));
    EXPECT_FALSE(FServices.ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(Calls("logind", ManagerPath), TCalls {});
}

TEST_F(SessionBackend, PrivilegesChangeOnlyThroughAnOpenTokenWithAdjustAccess)
{
    StartLogind();
    TOKEN_PRIVILEGES privileges { 1, { { { 19, 0 }, SE_PRIVILEGE_ENABLED } } };
    HANDLE queryOnly = 0;
    ASSERT_TRUE(FServices.OpenProcessToken(FServices.GetCurrentProcess(), TOKEN_QUERY, queryOnly));
    EXPECT_FALSE(FServices.AdjustTokenPrivileges(queryOnly, 0, &privileges, 0, nullptr, nullptr));

    HANDLE token = 0;
    ASSERT_TRUE(FServices.OpenProcessToken(FServices.GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token));
    TOKEN_PRIVILEGES other { 1, { { { 20, 0 }, SE_PRIVILEGE_ENABLED } } };
    EXPECT_FALSE(FServices.AdjustTokenPrivileges(token, 0, &other, 0, nullptr, nullptr));
    EXPECT_TRUE(FServices.CloseHandle(token));
    EXPECT_FALSE(FServices.AdjustTokenPrivileges(token, 0, &privileges, 0, nullptr, nullptr));
    EXPECT_TRUE(FServices.CloseHandle(queryOnly));
    EXPECT_FALSE(FServices.CloseHandle(queryOnly));
}

// Log-off: the desktop's session manager when one answers, otherwise logind ends our session.

struct TSessionManager {
    const char* Name;
    const char* Path;
    const char* Interface;
    const char* Method;
    const char* Signature;
};

const TSessionManager Gnome { "org.gnome.SessionManager", "/org/gnome/SessionManager",
    "org.gnome.SessionManager", "Logout", "u" };
const TSessionManager KdePrompt { "org.kde.LogoutPrompt", "/LogoutPrompt", "org.kde.LogoutPrompt",
    "promptLogout", "" };
const TSessionManager KdeShutdown { "org.kde.Shutdown", "/Shutdown", "org.kde.Shutdown", "logout", "" };
const TSessionManager Xfce { "org.xfce.SessionManager", "/org/xfce/SessionManager",
    "org.xfce.Session.Manager", "Logout", "bb" };

enum class TLogind { Absent, FindsOurSession, WithoutSessionByPid };

struct TLogOffCase {
    const char* Name;
    const TSessionManager* Manager; // null: no session manager runs
    bool ManagerRefuses;
    TLogind Logind;
    TCalls ManagerCalls;
    const char* TerminatedSession; // "c1", "auto" or null
    const char* Message;
};

void PrintTo(const TLogOffCase& c, std::ostream* os)
{
    *os << c.Name;
}

const TLogOffCase LogOffCases[] = {
    { "Gnome", &Gnome, false, TLogind::FindsOurSession, { "Logout(0)" }, nullptr, "" },
    { "KdePrompt", &KdePrompt, false, TLogind::FindsOurSession, { "promptLogout()" }, nullptr, "" },
    { "KdeShutdown", &KdeShutdown, false, TLogind::FindsOurSession, { "logout()" }, nullptr, "" },
    { "Xfce", &Xfce, false, TLogind::FindsOurSession, { "Logout(true, true)" }, nullptr, "" },
    { "RefusingManagerThenLogind", &Gnome, true, TLogind::FindsOurSession, { "Logout(0)" }, "c1", "" },
    { "LogindSessionOfOurPid", nullptr, false, TLogind::FindsOurSession, {}, "c1", "" },
    { "LogindAutoSession", nullptr, false, TLogind::WithoutSessionByPid, {}, "auto", "" },
    { "NothingAnswers", nullptr, false, TLogind::Absent, {}, nullptr, "Could not log off Windows" },
};

class LogOffTest : public SessionBackend, public testing::WithParamInterface<TLogOffCase> { };

TEST_P(LogOffTest, AsksTheSessionManagerOrEndsTheSession)
{
    const TLogOffCase& c = GetParam();
    if (c.Manager) {
        const QString code = c.ManagerRefuses ? QString::fromLatin1(Refuse) : QString();
        mockBus->Request({ { "op", "mock" }, { "key", "manager" }, { "bus", "session" },
            { "name", c.Manager->Name }, { "path", c.Manager->Path }, { "interface", c.Manager->Interface },
            { "methods", QJsonArray { QJsonArray { c.Manager->Method, c.Manager->Signature, "", code } } } });
    }
    if (c.Logind != TLogind::Absent) {
        StartLogind();
        AddSession("c1");
        AddSession("auto");
        if (c.Logind == TLogind::FindsOurSession)
            AddMethod("logind", ManagerPath, "org.freedesktop.login1.Manager", "GetSessionByPID", "u", "o",
                QStringLiteral("ret = '%1c1'").arg(SessionPath));
    }

    EXPECT_EQ(Raised([&] { FExitWin.LogOffWindows(); }), c.Message);

    if (c.Manager) {
        EXPECT_EQ(Calls("manager", c.Manager->Path), c.ManagerCalls);
    }
    if (c.Logind != TLogind::Absent) {
        const bool askedForOurSession = c.Logind == TLogind::FindsOurSession && c.TerminatedSession;
        EXPECT_EQ(Calls("logind", ManagerPath),
            askedForOurSession ? TCalls { "GetSessionByPID(" + Pid() + ")" } : TCalls {});
        for (const char* id : { "c1", "auto" }) {
            const bool terminated = c.TerminatedSession && std::string(c.TerminatedSession) == id;
            EXPECT_EQ(Calls("logind", SessionPath + id), terminated ? TCalls { "Terminate()" } : TCalls {})
                << id;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, LogOffTest, testing::ValuesIn(LogOffCases),
    [](const testing::TestParamInfo<TLogOffCase>& info) { return info.param.Name; });

// What needs no bus.

TEST(LinuxExitServices, IsAPlatformWithPrivileges)
{
    TLinuxExitServices services;
    OSVERSIONINFOA versionInformation {};
    versionInformation.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    ASSERT_TRUE(services.GetVersionExA(versionInformation));
    EXPECT_EQ(versionInformation.dwPlatformId, VER_PLATFORM_WIN32_NT);

    OSVERSIONINFOA unsized {};
    EXPECT_FALSE(services.GetVersionExA(unsized));
}

TEST(LinuxExitServices, KnowsOnlyTheLocalShutdownPrivilege)
{
    struct {
        const char* SystemName;
        const char* Name;
        bool Found;
    } const cases[] = {
        { nullptr, "SeShutdownPrivilege", true },
        { "", "SeShutdownPrivilege", true },
        { "otherhost", "SeShutdownPrivilege", false },
        { nullptr, "SeDebugPrivilege", false },
        { nullptr, nullptr, false },
    };
    TLinuxExitServices services;
    for (const auto& c : cases) {
        LUID luid {};
        EXPECT_EQ(services.LookupPrivilegeValueA(c.SystemName, c.Name, luid) != 0, c.Found)
            << (c.SystemName ? c.SystemName : "null") << " " << (c.Name ? c.Name : "null");
    }
}

TEST(LinuxExitServices, HasNoSixteenBitServicesAndNoKernel32)
{
    TLinuxExitServices services;
    EXPECT_LT(services.LoadLibrary16("User.exe"), 32);
    EXPECT_EQ(services.GetProcAddress16(ERROR_FILE_NOT_FOUND, "ExitWindows"), 0u);
    EXPECT_EQ(services.LoadLibraryA("Kernel32.dll"), 0u);
    EXPECT_EQ(services.GetProcAddress(0, "QT_Thunk"), 0u);

    TExitWin exitWin(nullptr, services);
    EXPECT_EQ(Raised([&] { exitWin.RestartWindows(); }), "Can not restart Windows on Windows NT");
}

} // namespace
