// The Linux exit services and the sleep inhibitor against mocked logind and session managers on
// two private buses that
// tests/session/mockbus.py starts for this process. The real system and session buses are never
// used: ctest points both addresses at nothing, and they are only replaced by the private ones.
//
// Time runs on a virtual loop. A mocked method that answers late first moves that loop forward
// through calls to the test's clock object, which this process answers only while it goes on
// handling its events, as the tray answers its host.
#include "exitwin/ExitWin32.h"
#include "platform/session/LinuxExitServices.h"
#include "platform/session/SleepInhibitor.h"
#include "runtime/Application.h"
#include "runtime/VirtualEventLoop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QThread>

#include <chrono>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using TCalls = std::vector<std::string>;

// The name under which this process itself answers on the private session bus. SetUp registers it
// there, so a mock in the helper process can call back into the test while the test waits for that
// mock.
const QString ClockName = QStringLiteral("org.pelmora.TestClock");

// Advance(u ms) moves the virtual loop on, from inside whatever wait the GUI thread is in.
class TTestClock : public QDBusVirtualObject {
public:
    // Returning false hands the message back to Qt as not handled, so a malformed or unknown call
    // neither moves the time nor counts as a step. Returning true means the reply has been sent
    // here.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("Advance") || message.arguments().size() != 1)
            return false;
        ++FSteps;
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++FStepsOffTheGuiThread;
        // The loop moves before the reply goes out. Timers due within the step therefore fire
        // while the mocked method is still held up: with a step of 3001, a limit of 3000 ms has
        // run out before the mock can answer its caller.
        Loop.Advance(message.arguments().front().toUInt());
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    // Reads the count and sets it back to zero, so each test that takes its steps leaves none for
    // the next. Callers compare the result with the number of steps they gave the mock: a smaller
    // number means that some call was not answered during the wait.
    int TakeSteps()
    {
        EXPECT_EQ(FStepsOffTheGuiThread, 0) << "the clock's calls must be answered by the GUI thread";
        FStepsOffTheGuiThread = 0;
        return std::exchange(FSteps, 0);
    }

    // One loop serves the whole run. The fixture installs it in the application, and tests also
    // advance it directly when no mock is involved.
    TVirtualEventLoop Loop;

private:
    int FSteps = 0;
    int FStepsOffTheGuiThread = 0;
};

// The helper process and its two buses, one pair for the whole run: the D-Bus library reads the
// bus addresses once per process.
class TMockBus : public testing::Environment {
public:
    // A failure here is only written to FError, because an environment has no single test to fail.
    // SessionBackend asks Problem() before each of its tests and fails there with the text; the
    // tests that need no bus still run.
    void SetUp() override
    {
        FProcess = std::make_unique<QProcess>();
        // Only the error channel is passed through, so the helper's own messages reach the test
        // log. Its standard output stays readable here, since the replies come over it.
        FProcess->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FProcess->start(QStringLiteral("/usr/bin/python3"), { QStringLiteral(PELMORA_MOCKBUS) });
        if (!FProcess->waitForStarted()) {
            FError = "could not run /usr/bin/python3 " PELMORA_MOCKBUS;
            return;
        }
        // The helper sends this first reply unasked once it has started. It must be read before
        // any Request, or each later request would get the reply to the one before it.
        const QJsonObject reply = ReadReply();
        if (!reply[QStringLiteral("ok")].toBool()) {
            FError = reply[QStringLiteral("error")].toString().toStdString();
            return;
        }
        const QJsonObject addresses = reply[QStringLiteral("result")].toObject();
        FSystemAddress = addresses[QStringLiteral("system")].toString().toStdString();
        FSessionAddress = addresses[QStringLiteral("session")].toString().toStdString();
        // Both variables must be set before the first sessionBus() or systemBus() call in the
        // process. Qt keeps those connections once they are opened, so setting the addresses later
        // would have no effect on them.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", FSystemAddress.c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", FSessionAddress.c_str(), 1);

        QDBusConnection session = QDBusConnection::sessionBus();
        // The object goes on the connection before the name is claimed, so whoever finds the name
        // also finds the clock behind it.
        if (!session.registerVirtualObject(QStringLiteral("/Clock"), &Clock)
            || !session.registerService(ClockName))
            FError = "the test's clock could not be put on the private session bus";
    }

    // Asks the helper to quit and closes its input, then waits up to 30 seconds before killing it.
    // A helper that never started is in the state NotRunning and skips all this, as writing to it
    // would be pointless.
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
        // The empty address is checked as well as the error, which covers a helper that reported
        // success but gave no address. The environment can only be compared meaningfully after
        // that.
        if (!FError.empty() || FSystemAddress.empty())
            return "the private buses could not be started: " + FError;
        const char* system = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!system || FSystemAddress != system || !session || FSessionAddress != session)
            return "the bus addresses no longer point at the private buses";
        return {};
    }

    // Sends one request and blocks until its reply is read, so requests and replies stay paired. A
    // refused request fails the test but does not stop it: the result is then an undefined value,
    // which callers read as an empty array.
    QJsonValue Request(const QJsonObject& request)
    {
        // The compact form holds no line breaks, and JSON escapes those inside strings. The added
        // newline is therefore the only one and marks the end of the request.
        FProcess->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        const QJsonObject reply = ReadReply();
        if (!reply[QStringLiteral("ok")].toBool())
            ADD_FAILURE() << "mockbus.py: " << reply[QStringLiteral("error")].toString().toStdString();
        return reply[QStringLiteral("result")];
    }

    TTestClock Clock;

private:
    QJsonObject ReadReply()
    {
        // A reply can arrive in pieces, so this goes on until a full line is buffered. The minute
        // is counted for each wait, not for the whole reply. A line that is not a JSON object
        // becomes an empty one, which the callers treat as a failure without a text.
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

// GoogleTest takes ownership and deletes the object, so it must not be deleted here. It is created
// before main runs, but the helper starts only in SetUp; until then mockBus can be reached but not
// used for requests.
TMockBus* const mockBus = static_cast<TMockBus*>(testing::AddGlobalTestEnvironment(new TMockBus));

// A mocked method: its code runs after the clock steps, each in milliseconds.
struct TMethod {
    const char* Name;
    // In and Out are D-Bus signatures, one letter for each simple argument: "u" is an unsigned
    // 32-bit number, "b" a boolean, "s" a string and "o" an object path. Empty means no arguments
    // or no result.
    const char* In = "";
    const char* Out = "";
    // Python that the helper runs for the call. It assigns ret to give a result or raises to
    // answer with an error; empty code simply accepts.
    QString Code = {};
    // Each entry is a separate call to the clock, so { 2999 } is one step and ten entries of 1000
    // are ten.
    std::vector<int> Clock = {};
};

QJsonObject Json(const TMethod& method)
{
    QJsonArray clock;
    for (int ms : method.Clock)
        clock.append(ms);
    return { { "name", method.Name }, { "in", method.In }, { "out", method.Out }, { "code", method.Code },
        { "clock", clock } };
}

// Python for TMethod::Code that answers with a D-Bus error. The logging test looks for this error
// name followed by this message, so changing either text here means changing it there.
const QString Refuse = QStringLiteral(
    "raise dbus.exceptions.DBusException('refused', name='org.freedesktop.DBus.Error.AccessDenied')");

const char* const Login1 = "org.freedesktop.login1";
const QString ManagerPath = QStringLiteral("/org/freedesktop/login1");
const char* const ManagerInterface = "org.freedesktop.login1.Manager";

// The parameters preset answers of the mock, for instance CanPowerOff as "no". Left empty, the
// mock keeps its own defaults.
void StartLogind(const QJsonObject& parameters = {})
{
    mockBus->Request({ { "op", "logind" }, { "parameters", parameters } });
}

void AddSession(const char* id)
{
    mockBus->Request({ { "op", "session" }, { "id", id } });
}

// Sets one method on the logind mock, which is found by its key, so StartLogind must have run
// first. It is needed where a preset answer is not enough: for a delay, an error or a computed
// result.
void SetLogindMethod(const TMethod& method)
{
    mockBus->Request({ { "op", "method" }, { "key", "logind" }, { "path", ManagerPath },
        { "interface", ManagerInterface }, { "method", Json(method) } });
}

// The bus name also serves as the helper's key for the mock. With an empty method list the name is
// still present on the bus, but a call to it is answered with an error; the tests use this to tell
// "there but unable" from "not there".
void StartMock(const char* name, const char* path, const char* interface, const std::vector<TMethod>& methods)
{
    QJsonArray json;
    for (const TMethod& method : methods)
        json.append(Json(method));
    mockBus->Request({ { "op", "mock" }, { "key", name }, { "bus", "session" }, { "name", name },
        { "path", path }, { "interface", interface }, { "methods", json } });
}

// Every call to a service on that bus, in order, as "destination path interface.member(arg, ...)".
TCalls BusCalls(const char* bus)
{
    // Reading leaves the record in place, and the sleep tests depend on that when they poll it and
    // then compare it again. A reset is what separates one round from the next. A call to a name
    // nobody owns is recorded too.
    TCalls calls;
    const QJsonArray received = mockBus->Request({ { "op", "calls" }, { "bus", bus } }).toArray();
    for (const QJsonValue& call : received) {
        // The helper lists a call as destination, path, interface, member and arguments. With the
        // argument 1, GNOME's log-off ends in "org.gnome.SessionManager.Logout(1)".
        std::string text = call[0].toString().toStdString() + " " + call[1].toString().toStdString() + " "
            + call[2].toString().toStdString() + "." + call[3].toString().toStdString() + "(";
        const QJsonArray args = call[4].toArray();
        for (qsizetype i = 0; i < args.size(); ++i) {
            if (i > 0)
                text += ", ";
            // JSON keeps booleans apart from numbers, so Logout(false, true) is not written as
            // Logout(0, 1). Numbers are written as whole ones, without a decimal point.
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

std::string LogindCall(const std::string& call)
{
    return std::string(Login1) + " /org/freedesktop/login1 " + ManagerInterface + "." + call;
}
const std::string LogindPing
    = std::string(Login1) + " /org/freedesktop/login1 org.freedesktop.DBus.Peer.Ping()";
std::string TerminateCall(const std::string& session)
{
    return std::string(Login1) + " /org/freedesktop/login1/session/" + session
        + " org.freedesktop.login1.Session.Terminate()";
}
// This also runs while the static table LogOffCases is built, before any application object
// exists. That works because applicationPid() is static and needs none.
std::string GetSessionByPidCall()
{
    return LogindCall("GetSessionByPID(" + std::to_string(QCoreApplication::applicationPid()) + ")");
}

// The message an operation raised, empty when it returned normally.
std::string Raised(const std::function<void()>& operation)
{
    // Only Exception is caught; anything else goes on to GoogleTest and fails the test there. An
    // exception with an empty message would look like success, so the expected failures all have a
    // text.
    try {
        operation();
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

const char* const ShutdownFailed = "Could not adjust the Privilege.\r\nShutting down Windows is failed";
const char* const RebootFailed = "Could not adjust the Privilege.\r\nRebooting Windows is failed";
const char* const LogOffFailed = "Could not log off Windows";

enum class TOperation { PowerOff, Reboot, LogOff };

// The base of all tests that use the buses. Each starts on the shared virtual loop with no mocks
// running, and starts the services it needs itself; a service left out is one that the code under
// test must find absent.
class SessionBackend : public testing::Test {
protected:
    void SetUp() override
    {
        const std::string problem = mockBus->Problem();
        // A fatal failure in SetUp skips the test's body but not TearDown. That is why TearDown
        // asks Problem() again before it sends its reset to a helper that may not be running.
        ASSERT_TRUE(problem.empty()) << problem;
        Application().SetLoop(&mockBus->Clock.Loop);
    }
    void TearDown() override
    {
        Application().SetLoop(nullptr);
        // Removes the mocks and the recorded calls, so the next test's exact comparison of calls
        // sees only its own.
        if (mockBus->Problem().empty())
            mockBus->Request({ { "op", "reset" } });
    }

    // Runs the operation through TExitWin rather than calling the services directly, so the steps
    // before the exit request are covered too. The result is the message for the user, empty on
    // success.
    std::string Run(TOperation operation)
    {
        return Raised([&] {
            switch (operation) {
            case TOperation::PowerOff:
                return FExitWin.ShutdownWindows();
            case TOperation::Reboot:
                return FExitWin.RebootWindows();
            case TOperation::LogOff:
                return FExitWin.LogOffWindows();
            }
        });
    }

    // Declared before FExitWin because that member's initializer uses it. Members are built in
    // this order and destroyed in reverse.
    TLinuxExitServices FServices;
    TExitWin FExitWin { nullptr, FServices };
};

// With a desktop's session manager on the session bus, it alone is asked, whatever it answers.

struct TRequestMethod {
    const char* Name;
    const char* In;
    // The member with its arguments as BusCalls writes them, such as "Logout(false, true)" for the
    // signature "bb". It has to agree with Name and In.
    const char* Recorded;
};

struct TDesktop {
    // Becomes part of the generated test names, so it may hold only letters, digits and
    // underscores.
    const char* Label;
    const char* Name;
    const char* Path;
    const char* Interface;
    TRequestMethod PowerOff;
    TRequestMethod Reboot;
    TRequestMethod LogOff;
    // GNOME answers a shutdown or reboot only once its own dialog is done.
    bool PowerWaitsForItsDialog;

    const TRequestMethod& Method(TOperation operation) const
    {
        return operation == TOperation::PowerOff ? PowerOff
            : operation == TOperation::Reboot    ? Reboot
                                                 : LogOff;
    }
    std::string Call(TOperation operation) const
    {
        return std::string(Name) + " " + Path + " " + Interface + "." + Method(operation).Recorded;
    }
};

void PrintTo(const TDesktop& desktop, std::ostream* os)
{
    *os << desktop.Label;
}

// The final true lets a shutdown or reboot outlast the short query limit. It does not cover
// Logout, which the test holds to that limit for every desktop.
const TDesktop Gnome { "Gnome", "org.gnome.SessionManager", "/org/gnome/SessionManager",
    "org.gnome.SessionManager", { "Shutdown", "", "Shutdown()" }, { "Reboot", "", "Reboot()" },
    { "Logout", "u", "Logout(1)" }, true };
const TDesktop Kde { "Kde", "org.kde.Shutdown", "/Shutdown", "org.kde.Shutdown",
    { "logoutAndShutdown", "", "logoutAndShutdown()" }, { "logoutAndReboot", "", "logoutAndReboot()" },
    { "logout", "", "logout()" }, false };
// The interface is "org.xfce.Session.Manager", with one more dot than the bus name. The two are
// not interchangeable.
const TDesktop Xfce { "Xfce", "org.xfce.SessionManager", "/org/xfce/SessionManager",
    "org.xfce.Session.Manager", { "Shutdown", "b", "Shutdown(true)" }, { "Restart", "b", "Restart(true)" },
    { "Logout", "bb", "Logout(false, true)" }, false };

// What the mocked manager does with the one call it gets. The last three differ only in the clock
// step: 2999, 3001 and 120001 ms, each just to one side of a limit of 3 seconds or 2 minutes.
enum class TAnswer {
    Accepts,
    Refuses,
    Errors, // an older manager without the method
    InTime, // just within the few seconds a query may take
    Late, // just after them
    TooLate, // after two minutes
};

const char* OperationName(TOperation operation)
{
    return operation == TOperation::PowerOff ? "PowerOff"
        : operation == TOperation::Reboot    ? "Reboot"
                                             : "LogOff";
}
const char* AnswerName(TAnswer answer)
{
    switch (answer) {
    case TAnswer::Accepts:
        return "Accepts";
    case TAnswer::Refuses:
        return "Refuses";
    case TAnswer::Errors:
        return "Errors";
    case TAnswer::InTime:
        return "InTime";
    case TAnswer::Late:
        return "Late";
    case TAnswer::TooLate:
        break;
    }
    return "TooLate";
}

const char* Failure(TOperation operation)
{
    return operation == TOperation::PowerOff ? ShutdownFailed
        : operation == TOperation::Reboot    ? RebootFailed
                                             : LogOffFailed;
}

class SessionManagerTest : public SessionBackend,
                           public testing::WithParamInterface<std::tuple<TOperation, TDesktop, TAnswer>> { };

// Checks that one manager gets exactly one call and that its answer is final. A refusal, an error
// or a timeout must not lead to a second try or to logind, even though logind is there and
// willing.
TEST_P(SessionManagerTest, IsTheOnlyOneAsked)
{
    const auto& [operation, desktop, answer] = GetParam();
    const TRequestMethod& method = desktop.Method(operation);
    TMethod mocked { method.Name, method.In };
    if (answer == TAnswer::Refuses)
        mocked.Code = Refuse;
    if (answer == TAnswer::InTime)
        mocked.Clock = { 2999 };
    if (answer == TAnswer::Late)
        mocked.Clock = { 3001 };
    if (answer == TAnswer::TooLate)
        mocked.Clock = { 120001 };
    // For Errors the service is on the bus without the method, so the call fails although the
    // manager was found.
    const std::vector<TMethod> methods
        = answer == TAnswer::Errors ? std::vector<TMethod> {} : std::vector { mocked };
    StartMock(desktop.Name, desktop.Path, desktop.Interface, methods);
    const bool power = operation != TOperation::LogOff;
    // A logind that would agree to everything: it must not be asked.
    StartLogind();
    AddSession("c1");
    // Makes the log-off path through logind work as well, so that a wrong fallback would succeed
    // and show up as a Terminate call instead of failing unseen.
    SetLogindMethod({ "GetSessionByPID", "u", "o", "ret = '/org/freedesktop/login1/session/c1'" });

    const bool waits = power && desktop.PowerWaitsForItsDialog;
    // At 3001 ms, GNOME's Shutdown still succeeds while its Logout and every request to the other
    // two fail. At 120001 ms GNOME's Shutdown fails too.
    const bool accepted
        = answer == TAnswer::Accepts || answer == TAnswer::InTime || (answer == TAnswer::Late && waits);
    EXPECT_EQ(Run(operation), accepted ? "" : Failure(operation));
    EXPECT_EQ(BusCalls("session"), TCalls { desktop.Call(operation) });
    // Opening the token pings logind; nothing else reaches the system bus, and never a Terminate.
    EXPECT_EQ(BusCalls("system"), power ? TCalls { LogindPing } : TCalls {});
    // A delayed mock gives one step, any other none. The count shows that the wait really went on
    // handling events and that the delay took place.
    EXPECT_EQ(mockBus->Clock.TakeSteps(), static_cast<int>(mocked.Clock.size()));
}

// Three operations, three desktops and six answers make 54 tests, with names such as
// PowerOffGnomeLate.
INSTANTIATE_TEST_SUITE_P(Desktops, SessionManagerTest,
    testing::Combine(testing::Values(TOperation::PowerOff, TOperation::Reboot, TOperation::LogOff),
        testing::Values(Gnome, Kde, Xfce),
        testing::Values(TAnswer::Accepts, TAnswer::Refuses, TAnswer::Errors, TAnswer::InTime, TAnswer::Late,
            TAnswer::TooLate)),
    [](const auto& info) {
        return std::string(OperationName(std::get<0>(info.param))) + std::get<1>(info.param).Label
            + AnswerName(std::get<2>(info.param));
    });

// Plasma starts its shutdown service on the first call: its session manager alone shows that it
// runs, and a shutdown service that cannot be started is a failure, not a reason to ask logind.
TEST_F(SessionBackend, PlasmaIsKnownByItsSessionManager)
{
    for (const TOperation operation : { TOperation::PowerOff, TOperation::Reboot, TOperation::LogOff }) {
        // Only the session manager's name is put on the bus, and it has no methods. The call to
        // org.kde.Shutdown therefore finds no service, yet it is still recorded and must be the
        // only one.
        StartMock("org.kde.ksmserver", "/KSMServer", "org.kde.KSMServerInterface", {});
        StartLogind();
        EXPECT_EQ(Run(operation), Failure(operation)) << OperationName(operation);
        EXPECT_EQ(BusCalls("session"), TCalls { Kde.Call(operation) }) << OperationName(operation);
        EXPECT_EQ(BusCalls("system"), operation == TOperation::LogOff ? TCalls {} : TCalls { LogindPing })
            << OperationName(operation);
        // The fixture resets only after the whole test, so each pass clears its own mocks and
        // calls. Otherwise the second operation would also see the first one's call.
        mockBus->Request({ { "op", "reset" } });
    }
}

// A refusal says why on pelmora.session, with the error's name and message, once that category is
// turned on; by default it says nothing.
TEST_F(SessionBackend, ARefusalIsLoggedWithItsErrorOnlyWhenTheCategoryIsOn)
{
    // Qt takes a plain function pointer as its message handler, so the lambda can capture nothing
    // and reaches the lines through this static pointer.
    static std::vector<std::string>* heard = nullptr;
    std::vector<std::string> lines;
    heard = &lines;
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
              if (heard && context.category && std::string(context.category) == "pelmora.session")
                  heard->push_back(text.toStdString());
          });
    for (const bool on : { false, true }) {
        SCOPED_TRACE(on ? "on" : "off");
        lines.clear();
        // An empty rule set takes back whatever an earlier pass turned on, so the first pass tests
        // the default.
        QLoggingCategory::setFilterRules(on ? QStringLiteral("pelmora.session.debug=true") : QString());
        StartMock(Gnome.Name, Gnome.Path, Gnome.Interface, { { "Logout", "u", "", Refuse } });
        EXPECT_EQ(Run(TOperation::LogOff), LogOffFailed);
        const bool named = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("org.freedesktop.DBus.Error.AccessDenied refused") != std::string::npos;
        });
        EXPECT_EQ(named, on);
        // Stricter than the check before it: with the category off not a single line may appear on
        // it, not even one without the error.
        EXPECT_EQ(lines.empty(), !on);
        mockBus->Request({ { "op", "reset" } });
    }
    QLoggingCategory::setFilterRules(QString());
    // The handler goes back and the pointer is cleared before lines is destroyed, so no later
    // message can write to a dead vector.
    qInstallMessageHandler(previous);
    heard = nullptr;
}

// Without a session manager, shutdown and reboot follow logind's answer to CanPowerOff /
// CanReboot, and polkit may keep PowerOff / Reboot waiting for the user for up to two minutes.

struct TPowerCase {
    const char* Name;
    TOperation Operation;
    const char* Answer;
    std::vector<int> QueryClock; // CanPowerOff / CanReboot answers after these steps
    QString ActionCode; // PowerOff / Reboot itself
    std::vector<int> ActionClock;
    // The complete and ordered traffic on the system bus. A case that must stop after the query
    // says so by leaving the action out.
    TCalls Calls;
    const char* Message;
};

void PrintTo(const TPowerCase& c, std::ostream* os)
{
    *os << c.Name;
}

// The parentheses matter: they make ten elements of 1000, where braces would make two elements, 10
// and 1000. The sum of 10000 ms is well past the limit for a query but within the two minutes
// allowed for the action.
const std::vector<int> TenSeconds(10, 1000);

// The table copies LogindPing, TenSeconds and Refuse while it is initialized, so it has to stay
// below them in the file. The cases "no", "na" and a late query end without an action call; a
// refusal by the action itself comes after both calls.
const TPowerCase PowerCases[] = {
    { "ShutdownYes", TOperation::PowerOff, "yes", {}, {}, {},
        { LogindPing, LogindCall("CanPowerOff()"), LogindCall("PowerOff(true)") }, "" },
    { "ShutdownChallengeAnsweredAfterTenSeconds", TOperation::PowerOff, "challenge", {}, {}, TenSeconds,
        { LogindPing, LogindCall("CanPowerOff()"), LogindCall("PowerOff(true)") }, "" },
    { "ShutdownChallengeUnansweredForTwoMinutes", TOperation::PowerOff, "challenge", {}, {}, { 120001 },
        { LogindPing, LogindCall("CanPowerOff()"), LogindCall("PowerOff(true)") }, ShutdownFailed },
    { "ShutdownNo", TOperation::PowerOff, "no", {}, {}, {}, { LogindPing, LogindCall("CanPowerOff()") },
        ShutdownFailed },
    { "ShutdownNa", TOperation::PowerOff, "na", {}, {}, {}, { LogindPing, LogindCall("CanPowerOff()") },
        ShutdownFailed },
    { "ShutdownQueryLate", TOperation::PowerOff, "yes", { 3001 }, {}, {},
        { LogindPing, LogindCall("CanPowerOff()") }, ShutdownFailed },
    { "ShutdownRefused", TOperation::PowerOff, "challenge", {}, Refuse, {},
        { LogindPing, LogindCall("CanPowerOff()"), LogindCall("PowerOff(true)") }, ShutdownFailed },
    { "RebootYes", TOperation::Reboot, "yes", {}, {}, {},
        { LogindPing, LogindCall("CanReboot()"), LogindCall("Reboot(true)") }, "" },
    { "RebootChallengeAnsweredAfterTenSeconds", TOperation::Reboot, "challenge", {}, {}, TenSeconds,
        { LogindPing, LogindCall("CanReboot()"), LogindCall("Reboot(true)") }, "" },
    { "RebootNo", TOperation::Reboot, "no", {}, {}, {}, { LogindPing, LogindCall("CanReboot()") },
        RebootFailed },
    { "RebootNa", TOperation::Reboot, "na", {}, {}, {}, { LogindPing, LogindCall("CanReboot()") },
        RebootFailed },
    { "RebootRefused", TOperation::Reboot, "yes", {}, Refuse, {},
        { LogindPing, LogindCall("CanReboot()"), LogindCall("Reboot(true)") }, RebootFailed },
};

class PowerTest : public SessionBackend, public testing::WithParamInterface<TPowerCase> { };

TEST_P(PowerTest, FollowsLogindsAnswer)
{
    const TPowerCase& c = GetParam();
    const bool reboot = c.Operation == TOperation::Reboot;
    StartLogind({ { reboot ? "CanReboot" : "CanPowerOff", c.Answer } });
    // The preset from StartLogind answers at once, so the query is replaced only when it must be
    // late. For the answer "yes" the code becomes ret = 'yes', run after the clock steps.
    if (!c.QueryClock.empty())
        SetLogindMethod({ reboot ? "CanReboot" : "CanPowerOff", "", "s",
            QStringLiteral("ret = '%1'").arg(QLatin1String(c.Answer)), c.QueryClock });
    // Without code or delay the mock's own action stays in place, which accepts the request.
    if (!c.ActionCode.isEmpty() || !c.ActionClock.empty())
        SetLogindMethod({ reboot ? "Reboot" : "PowerOff", "b", "", c.ActionCode, c.ActionClock });

    EXPECT_EQ(Run(c.Operation), c.Message);
    EXPECT_EQ(BusCalls("system"), c.Calls);
    EXPECT_EQ(BusCalls("session"), TCalls {});
    // Every step of the clock was a call this process answered while it waited.
    EXPECT_EQ(mockBus->Clock.TakeSteps(), static_cast<int>(c.QueryClock.size() + c.ActionClock.size()));
}

INSTANTIATE_TEST_SUITE_P(Logind, PowerTest, testing::ValuesIn(PowerCases),
    [](const testing::TestParamInfo<TPowerCase>& info) { return info.param.Name; });

// No mock is started. Opening the token depends on logind answering a ping, so both operations
// stop at that step and report the token, not the privilege.
TEST_F(SessionBackend, WithoutLogindNoTokenOpens)
{
    EXPECT_EQ(Run(TOperation::PowerOff), "Could not open the Token.\r\nShutting down Windows is failed");
    EXPECT_EQ(Run(TOperation::Reboot), "Could not open the Token.\r\nRebooting Windows is failed");
}

// Calls the services directly and so leaves out the token and privilege steps that TExitWin takes.
// Both logind and GNOME would agree, and the empty records show that the refusal comes before
// either is asked.
TEST_F(SessionBackend, ShutdownAndRebootNeedTheEnabledPrivilege)
{
    StartLogind();
    StartMock(Gnome.Name, Gnome.Path, Gnome.Interface, { { "Shutdown" }, { "Reboot" } });
    EXPECT_FALSE(FServices.ExitWindowsEx(EWX_SHUTDOWN, 0));
    EXPECT_FALSE(FServices.ExitWindowsEx(EWX_REBOOT, 0));
    EXPECT_EQ(BusCalls("system"), TCalls {});
    EXPECT_EQ(BusCalls("session"), TCalls {});
}

TEST_F(SessionBackend, PrivilegesChangeOnlyThroughAnOpenTokenWithAdjustAccess)
{
    // Needed although no exit is requested, because a token opens only when logind answers.
    StartLogind();
    TOKEN_PRIVILEGES privileges { 1, { { { 19, 0 }, SE_PRIVILEGE_ENABLED } } };
    HANDLE queryOnly = 0;
    ASSERT_TRUE(FServices.OpenProcessToken(FServices.GetCurrentProcess(), TOKEN_QUERY, queryOnly));
    EXPECT_FALSE(FServices.AdjustTokenPrivileges(queryOnly, 0, &privileges, 0, nullptr, nullptr));

    HANDLE token = 0;
    ASSERT_TRUE(FServices.OpenProcessToken(FServices.GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, token));
    TOKEN_PRIVILEGES other { 1, { { { 20, 0 }, SE_PRIVILEGE_ENABLED } } };
    // This token has the right access, so the refusal can only be due to the privilege: 20 is
    // asked for here, 19 in the other requests.
    EXPECT_FALSE(FServices.AdjustTokenPrivileges(token, 0, &other, 0, nullptr, nullptr));
    EXPECT_TRUE(FServices.CloseHandle(token));
    // The handle is already closed, so the very privileges that it could name before are now
    // refused. Closing a handle twice fails in the same way below.
    EXPECT_FALSE(FServices.AdjustTokenPrivileges(token, 0, &privileges, 0, nullptr, nullptr));
    EXPECT_TRUE(FServices.CloseHandle(queryOnly));
    EXPECT_FALSE(FServices.CloseHandle(queryOnly));
}

// Log-off without any session manager: logind ends the session this process runs in.

enum class TLogind { Absent, FindsOurSession, WithoutSessionByPid };

struct TLogOffCase {
    const char* Name;
    // Decides what the lookup by process id meets: an answer, a logind without that method, or
    // nobody at all.
    TLogind Logind;
    TCalls Calls;
    const char* Message;
};

void PrintTo(const TLogOffCase& c, std::ostream* os)
{
    *os << c.Name;
}

// When the lookup fails, the session called "auto" is ended instead. With logind absent both calls
// are still made and fail, and only then is the failure reported.
const TLogOffCase LogOffCases[] = {
    { "SessionOfOurPid", TLogind::FindsOurSession, { GetSessionByPidCall(), TerminateCall("c1") }, "" },
    { "AutoSession", TLogind::WithoutSessionByPid, { GetSessionByPidCall(), TerminateCall("auto") }, "" },
    { "NothingAnswers", TLogind::Absent, { GetSessionByPidCall(), TerminateCall("auto") }, LogOffFailed },
};

class LogOffTest : public SessionBackend, public testing::WithParamInterface<TLogOffCase> { };

TEST_P(LogOffTest, EndsTheLogindSession)
{
    const TLogOffCase& c = GetParam();
    if (c.Logind != TLogind::Absent) {
        StartLogind();
        AddSession("c1");
        // Both sessions exist in both cases with logind, so either Terminate would succeed. The
        // recorded call alone shows which one was chosen.
        AddSession("auto");
        if (c.Logind == TLogind::FindsOurSession)
            SetLogindMethod({ "GetSessionByPID", "u", "o", "ret = '/org/freedesktop/login1/session/c1'" });
    }

    EXPECT_EQ(Run(TOperation::LogOff), c.Message);
    EXPECT_EQ(BusCalls("system"), c.Calls);
    EXPECT_EQ(BusCalls("session"), TCalls {});
}

INSTANTIATE_TEST_SUITE_P(NoSessionManager, LogOffTest, testing::ValuesIn(LogOffCases),
    [](const testing::TestParamInfo<TLogOffCase>& info) { return info.param.Name; });

// What needs no bus.

TEST(LinuxExitServices, IsAPlatformWithPrivileges)
{
    TLinuxExitServices services;
    OSVERSIONINFOA versionInformation {};
    // The caller has to fill in the size before the call, as in Windows. The second structure
    // leaves it at zero and is refused.
    versionInformation.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    ASSERT_TRUE(services.GetVersionExA(versionInformation));
    EXPECT_EQ(versionInformation.dwPlatformId, VER_PLATFORM_WIN32_NT);

    OSVERSIONINFOA unsized {};
    EXPECT_FALSE(services.GetVersionExA(unsized));
}

// A null and an empty system name both mean this machine; any other host is refused. A null
// privilege name is a plain failure too.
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

// --- the sleep inhibitor of a play -------------------------------------------------------------

// Handles the GUI thread's events until done holds; the buses answer in real time.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(20))
{
    // Real time and not the virtual loop, because the replies come from other processes. Advancing
    // the test's clock would not make them arrive sooner.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // The condition is tested before any event is handled, so one that already holds returns at
    // once with events still pending. Tests that need those events handled call processEvents
    // themselves.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// logind's inhibitors as it lists them: "what who why mode".
TCalls Inhibitors()
{
    // Only the first four fields of each entry are kept, which leaves out those that change from
    // run to run. Each call asks the helper afresh, so it can serve as a condition for PumpUntil.
    TCalls held;
    const QJsonArray listed = mockBus
                                  ->Request({ { "op", "call" }, { "key", "logind" }, { "path", ManagerPath },
                                      { "interface", ManagerInterface }, { "method", "ListInhibitors" } })
                                  .toArray();
    for (const QJsonValue& inhibitor : listed) {
        held.push_back(inhibitor[0].toString().toStdString() + " " + inhibitor[1].toString().toStdString()
            + " " + inhibitor[2].toString().toStdString() + " " + inhibitor[3].toString().toStdString());
    }
    return held;
}

TCalls CallsOf(const char* bus, const char* member)
{
    TCalls found;
    for (const std::string& call : BusCalls(bus)) {
        // The dot before the name and the bracket after it make the match exact. "Inhibit" finds
        // ".Inhibit(" but not ".UnInhibit(" or ".ListInhibitors(", nor the interface
        // org.freedesktop.PowerManagement.Inhibit, which is followed by a dot.
        if (call.find(std::string(".") + member + "(") != std::string::npos)
            found.push_back(call);
    }
    return found;
}

// Exactly one lock, in the form that Inhibitors() gives. Comparing the whole list also catches a
// second lock taken by mistake.
const TCalls IdleHeld { "idle Pelmora Playing an audio CD block" };

using SleepInhibitor = SessionBackend;

TEST_F(SleepInhibitor, HoldsLogindsIdleLockWhilePlayingAndGivesItBackAMomentAfter)
{
    StartLogind();
    TSleepInhibitor inhibitor;
    inhibitor.SetHeld(true);
    // Held() tells what was asked for, at once; logind's lock follows only after its answer, so
    // that is waited for.
    EXPECT_TRUE(inhibitor.Held());
    ASSERT_TRUE(PumpUntil([] { return Inhibitors() == IdleHeld; }));

    // From one play to the next: nothing given back, nothing asked again.
    inhibitor.SetHeld(false);
    // One millisecond short of the delay, so the new play must cancel the pending release. The
    // next SetHeld(false) starts a full delay again: after two such advances nearly twice the
    // delay has passed and the lock is still held, until the single last millisecond ends it.
    mockBus->Clock.Loop.Advance(TSleepInhibitor::ReleaseDelayMs - 1);
    inhibitor.SetHeld(true);
    inhibitor.SetHeld(false);
    mockBus->Clock.Loop.Advance(TSleepInhibitor::ReleaseDelayMs - 1);
    // Gives a release sent too early the chance to reach the bus, so that the check below could
    // see it.
    QCoreApplication::processEvents();
    EXPECT_EQ(Inhibitors(), IdleHeld);
    EXPECT_TRUE(inhibitor.Held());
    mockBus->Clock.Loop.Advance(1);
    EXPECT_FALSE(inhibitor.Held());
    EXPECT_TRUE(PumpUntil([] { return Inhibitors().empty(); }));
    // Both plays shared one lock. A second request would mean that the lock had been dropped and
    // taken again between them.
    EXPECT_EQ(CallsOf("system", "Inhibit").size(), 1u);
}

struct TSessionInhibitor {
    const char* Label;
    const char* Name;
    const char* Path;
    const char* Interface;
    const char* Inhibit;
    const char* InhibitIn;
    // GNOME spells it Uninhibit and the power manager UnInhibit. D-Bus member names are
    // case-sensitive, so the two cannot share one string.
    const char* Uninhibit;
    std::string Call(const char* member, const std::string& args) const
    {
        return std::string(Name) + " " + Path + " " + Interface + "." + member + "(" + args + ")";
    }
};

// GNOME's own inhibitor, or the power manager's of Plasma and Xfce, beside logind's; released
// before the answers came, everything is given back once they come.
TEST_F(SleepInhibitor, TakesTheSessionManagersOwnBesideLogindsAndGivesBackWhatCameLate)
{
    const TSessionInhibitor desktops[] = {
        { "GNOME", "org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
            "pelmora, 0, Playing an audio CD, 4", "susu", "Uninhibit" },
        { "Plasma or Xfce", "org.freedesktop.PowerManagement", "/org/freedesktop/PowerManagement/Inhibit",
            "org.freedesktop.PowerManagement.Inhibit", "Pelmora, Playing an audio CD", "ss", "UnInhibit" },
    };
    for (const TSessionInhibitor& desktop : desktops) {
        for (const bool late : { false, true }) {
            const std::string label = std::string(desktop.Label) + (late ? ", released at once" : "");
            StartLogind();
            // The mock answers each Inhibit with 42, the number that must come back in the release
            // call. The expected call "(42)" below shows that the answer was kept.
            StartMock(desktop.Name, desktop.Path, desktop.Interface,
                { { "Inhibit", desktop.InhibitIn, "u", QStringLiteral("ret = 42") },
                    { desktop.Uninhibit, "u", "" } });
            {
                // The inhibitor lives in its own block and is destroyed before the reset, while
                // its services are still there.
                TSleepInhibitor inhibitor;
                inhibitor.SetHeld(true);
                if (late) {
                    // No events are handled between the request and the release, so the answers
                    // have not been seen when the delay ends. The number 42 is unknown at that
                    // moment, and the release can only be sent once the pumping below brings it
                    // in.
                    inhibitor.SetHeld(false);
                    mockBus->Clock.Loop.Advance(TSleepInhibitor::ReleaseDelayMs);
                } else {
                    EXPECT_TRUE(PumpUntil([] { return Inhibitors() == IdleHeld; })) << label;
                    EXPECT_TRUE(PumpUntil([&] { return !CallsOf("session", "Inhibit").empty(); })) << label;
                    // While the lock is held, nothing may be given back; without this check an
                    // early release would pass unnoticed.
                    EXPECT_TRUE(CallsOf("session", desktop.Uninhibit).empty()) << label;
                    inhibitor.SetHeld(false);
                    mockBus->Clock.Loop.Advance(TSleepInhibitor::ReleaseDelayMs);
                }
                EXPECT_TRUE(PumpUntil([&] { return !CallsOf("session", desktop.Uninhibit).empty(); }))
                    << label;
                EXPECT_TRUE(PumpUntil([] { return Inhibitors().empty(); })) << label;
                EXPECT_EQ(CallsOf("session", "Inhibit"), TCalls { desktop.Call("Inhibit", desktop.Inhibit) })
                    << label;
                EXPECT_EQ(
                    CallsOf("session", desktop.Uninhibit), TCalls { desktop.Call(desktop.Uninhibit, "42") })
                    << label;
            }
            mockBus->Request({ { "op", "reset" } });
        }
    }
}

TEST_F(SleepInhibitor, TellsWhenTheMachineHasWokenAndGoesOnWithoutServices)
{
    StartLogind();
    TSleepInhibitor inhibitor;
    int resumed = 0;
    inhibitor.OnResumed = [&] { ++resumed; };
    // The signal's argument is true before the machine sleeps and false after it has woken.
    const auto prepareForSleep = [](bool start) {
        mockBus->Request({ { "op", "emit" }, { "key", "logind" }, { "path", ManagerPath },
            { "interface", ManagerInterface }, { "name", "PrepareForSleep" }, { "signature", "b" },
            { "args", QJsonArray { start } } });
    };
    // NOTE: the inhibitor's match for the signal reaches the bus in its own time: a wake-up told
    // before that is not heard.
    for (int tries = 0; tries < 20 && resumed == 0; ++tries) {
        prepareForSleep(false);
        PumpUntil([&] { return resumed > 0; }, std::chrono::seconds(1));
    }
    ASSERT_GT(resumed, 0);
    // Going to sleep is no wake-up; the two signals come in the order they were sent.
    const int heard = resumed;
    prepareForSleep(true);
    prepareForSleep(false);
    // The false signal was sent last, so once it has been heard the true one has been handled as
    // well. The count going up by exactly one shows that the true signal did not count.
    EXPECT_TRUE(PumpUntil([&] { return resumed > heard; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(resumed, heard + 1);

    // Without logind or a session manager nothing is held, and nothing fails.
    mockBus->Request({ { "op", "reset" } });
    // The request finds no service to take a lock from. The state still follows SetHeld and the
    // release delay, so Held() must be false again at the end.
    inhibitor.SetHeld(true);
    QCoreApplication::processEvents();
    inhibitor.SetHeld(false);
    mockBus->Clock.Loop.Advance(TSleepInhibitor::ReleaseDelayMs);
    EXPECT_FALSE(inhibitor.Held());
}

TEST(LinuxExitServices, HasNoSixteenBitServicesAndNoKernel32)
{
    TLinuxExitServices services;
    // In 16-bit Windows a result below 32 from LoadLibrary is an error, not a handle. Callers test
    // for that range, so the services must stay below it.
    EXPECT_LT(services.LoadLibrary16("User.exe"), 32);
    EXPECT_EQ(services.GetProcAddress16(ERROR_FILE_NOT_FOUND, "ExitWindows"), 0u);
    EXPECT_EQ(services.LoadLibraryA("Kernel32.dll"), 0u);
    EXPECT_EQ(services.GetProcAddress(0, "QT_Thunk"), 0u);

    // Built without the fixture, since no bus is needed: the restart is refused because of the
    // platform the services report, before any session manager or logind could matter.
    TExitWin exitWin(nullptr, services);
    EXPECT_EQ(Raised([&] { exitWin.RestartWindows(); }), "Can not restart Windows on Windows NT");
}

} // namespace
