// TExitWin against scripted exit services: the exact calls of every path, in order, and the class
// and text of every error.
#include "exitwin/ExitWin32.h"
#include "platform/session/FakeExitServices.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using TCalls = std::vector<std::string>;
using TOperation = void (TExitWin::*)();

// Taking head by value lets the shared constants be joined without being changed. It also means
// each + copies its left operand. A bare braced list cannot stand next to +, so the rows below
// spell out TCalls for one-off calls.
TCalls operator+(TCalls head, const TCalls& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// 148 is the size of OSVERSIONINFOA: five 4-byte fields and a 128-character string.
const TCalls Version = { "GetVersionExA(size=148)" };
// 0x28 is TOKEN_ADJUST_PRIVILEGES (0x20) together with TOKEN_QUERY (0x8).
const TCalls OpenToken = { "GetCurrentProcess()", "OpenProcessToken(0x10, 0x28)" };
const TCalls Lookup = { "LookupPrivilegeValueA(null, SeShutdownPrivilege)" };
// The attributes value 0x2 is SE_PRIVILEGE_ENABLED, and the false before the braces means that not
// all privileges are to be disabled.
const TCalls Adjust
    = { "AdjustTokenPrivileges(0x20, false, {count=1, luid=19:0, attributes=0x2}, 0, null, null)" };
const TCalls CloseToken = { "CloseHandle(0x20)" };
const TCalls User = { "LoadLibrary16(User.exe)" };
const TCalls FindExitWindows = { "GetProcAddress16(0x50, ExitWindows)" };
const TCalls Kernel32 = { "LoadLibraryA(Kernel32.dll)" };
const TCalls FindThunk = { "GetProcAddress(0x30, QT_Thunk)" };
const TCalls Thunk = { "QT_Thunk(0x40, 0x170042, 0x42, 0x0)" };
// The modules go in the reverse of their loading order. The lists are compared element by element,
// so swapping these two fails the rows that use them.
const TCalls Release = { "FreeLibrary(0x30)", "FreeLibrary16(0x50)" };

// The flags print in decimal, unlike the handles: 0 is log off, 1 is shutdown, 2 is reboot, and 9
// is shutdown (1) plus power off (8).
TCalls Exit(UINT flags)
{
    return { "ExitWindowsEx(" + std::to_string(flags) + ", 0)" };
}

// Changes nothing, because an untouched fake already answers as NT and lets every call in the
// table's accepted NT rows succeed.
void NT(TFakeExitServices&) { }
// Only the platform changes, so the other answers still report success. A failing row calls this
// first and then spoils one answer.
void Win9x(TFakeExitServices& services)
{
    services.PlatformId = VER_PLATFORM_WIN32_WINDOWS;
}

// ExitError is for requests the system refuses, PlainException for a 16-bit call that could not be
// set up.
enum class TRaised { Nothing, ExitError, PlainException };

// One scenario: Arrange scripts the fake, Operation runs on a TExitWin built over it, and the last
// three fields say what must have happened.
struct TCase {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits or underscores.
    const char* Name;
    TOperation Operation;
    std::function<void(TFakeExitServices&)> Arrange;
    TCalls Calls;
    TRaised Raised;
    // Compared even when nothing is raised, so those rows need an empty string here.
    const char* Message;
};

// GoogleTest finds this through the namespace of TCase. Without it a failing row would be printed
// as raw bytes.
void PrintTo(const TCase& c, std::ostream* os)
{
    *os << c.Name;
}

const char* const ShutdownToken = "Could not open the Token.\r\nShutting down Windows is failed";
// Shared by three NT failures: the lookup, the adjustment and ExitWindowsEx itself. Only the
// recorded calls tell those rows apart.
const char* const ShutdownPrivilege = "Could not adjust the Privilege.\r\nShutting down Windows is failed";
const char* const RebootToken = "Could not open the Token.\r\nRebooting Windows is failed";
const char* const RebootPrivilege = "Could not adjust the Privilege.\r\nRebooting Windows is failed";

// The rows are built from the call lists above during dynamic initialization, which follows the
// order of definition. Those lists must therefore stay above this table. A failing row lists the
// calls up to the one that fails, then the clean-up.
const TCase Cases[] = {
    // Requests the system accepts.
    { "ShutdownNT", &TExitWin::ShutdownWindows, NT,
        Version + OpenToken + Lookup + Adjust + Exit(1) + CloseToken, TRaised::Nothing, "" },
    { "RebootNT", &TExitWin::RebootWindows, NT, Version + OpenToken + Lookup + Adjust + Exit(2) + CloseToken,
        TRaised::Nothing, "" },
    { "Shutdown9x", &TExitWin::ShutdownWindows, Win9x, Version + Exit(9), TRaised::Nothing, "" },
    { "Reboot9x", &TExitWin::RebootWindows, Win9x, Version + Exit(2), TRaised::Nothing, "" },
    { "LogOffNT", &TExitWin::LogOffWindows, NT, Exit(0), TRaised::Nothing, "" },
    { "LogOff9x", &TExitWin::LogOffWindows, Win9x, Exit(0), TRaised::Nothing, "" },
    { "Restart9x", &TExitWin::RestartWindows, Win9x,
        Version + User + FindExitWindows + Kernel32 + FindThunk + Thunk + Release, TRaised::Nothing, "" },

    // Shutdown and reboot refused.
    { "Shutdown9xRefused", &TExitWin::ShutdownWindows,
        [](TFakeExitServices& s) {
            Win9x(s);
            // No token is opened on this platform, so the refusal has its own text and nothing to
            // close.
            s.ExitResult = 0;
        },
        Version + Exit(9), TRaised::ExitError, "Could not power off Windows" },
    { "ShutdownNTNoToken", &TExitWin::ShutdownWindows, [](TFakeExitServices& s) { s.TokenHandle = 0; },
        Version + OpenToken, TRaised::ExitError, ShutdownToken },
    { "ShutdownNTNoPrivilegeName", &TExitWin::ShutdownWindows,
        [](TFakeExitServices& s) { s.LookupResult = 0; }, Version + OpenToken + Lookup + CloseToken,
        TRaised::ExitError, ShutdownPrivilege },
    { "ShutdownNTPrivilegeRefused", &TExitWin::ShutdownWindows,
        [](TFakeExitServices& s) { s.AdjustResult = 0; }, Version + OpenToken + Lookup + Adjust + CloseToken,
        TRaised::ExitError, ShutdownPrivilege },
    { "ShutdownNTRefused", &TExitWin::ShutdownWindows, [](TFakeExitServices& s) { s.ExitResult = 0; },
        Version + OpenToken + Lookup + Adjust + Exit(1) + CloseToken, TRaised::ExitError, ShutdownPrivilege },
    { "Reboot9xRefused", &TExitWin::RebootWindows,
        [](TFakeExitServices& s) {
            Win9x(s);
            s.ExitResult = 0;
        },
        Version + Exit(2), TRaised::ExitError, "Could not reboot Windows" },
    { "RebootNTNoToken", &TExitWin::RebootWindows, [](TFakeExitServices& s) { s.TokenHandle = 0; },
        Version + OpenToken, TRaised::ExitError, RebootToken },
    { "RebootNTNoPrivilegeName", &TExitWin::RebootWindows, [](TFakeExitServices& s) { s.LookupResult = 0; },
        Version + OpenToken + Lookup + CloseToken, TRaised::ExitError, RebootPrivilege },
    { "RebootNTPrivilegeRefused", &TExitWin::RebootWindows, [](TFakeExitServices& s) { s.AdjustResult = 0; },
        Version + OpenToken + Lookup + Adjust + CloseToken, TRaised::ExitError, RebootPrivilege },
    { "RebootNTRefused", &TExitWin::RebootWindows, [](TFakeExitServices& s) { s.ExitResult = 0; },
        Version + OpenToken + Lookup + Adjust + Exit(2) + CloseToken, TRaised::ExitError, RebootPrivilege },

    // Restart: refused on NT without a call, and every way the 16-bit call can fail, each
    // releasing what it loaded (Kernel32.dll before User.exe).
    { "RestartNT", &TExitWin::RestartWindows, NT, Version, TRaised::ExitError,
        "Can not restart Windows on Windows NT" },
    { "Restart9xRefused", &TExitWin::RestartWindows,
        [](TFakeExitServices& s) {
            Win9x(s);
            // The thunk is reached and answers 0, so this is a refusal by the system and not a
            // failure to set up the call. Both modules are released all the same.
            s.ThunkResult = 0;
        },
        Version + User + FindExitWindows + Kernel32 + FindThunk + Thunk + Release, TRaised::ExitError,
        "Could not restart Windows" },
    { "Restart9xNoUser", &TExitWin::RestartWindows,
        [](TFakeExitServices& s) {
            Win9x(s);
            s.Module16 = ERROR_FILE_NOT_FOUND;
        },
        Version + User + TCalls { "FreeLibrary16(0x2)" }, TRaised::PlainException, "Faild to call User.exe" },
    { "Restart9xNoExitWindows", &TExitWin::RestartWindows,
        [](TFakeExitServices& s) {
            Win9x(s);
            // The lookup fails before Kernel32.dll is loaded, which leaves User.exe as the only
            // module to free.
            s.ExitWindowsAddress = 0;
        },
        Version + User + FindExitWindows + TCalls { "FreeLibrary16(0x50)" }, TRaised::PlainException,
        "Faild to call ExitWindows" },
    { "Restart9xNoKernel32", &TExitWin::RestartWindows,
        [](TFakeExitServices& s) {
            Win9x(s);
            s.Kernel32 = 0;
        },
        Version + User + FindExitWindows + Kernel32 + TCalls { "FreeLibrary(0x0)", "FreeLibrary16(0x50)" },
        TRaised::PlainException, "Faild to call Kernel32.dll" },
    { "Restart9xNoThunk", &TExitWin::RestartWindows,
        [](TFakeExitServices& s) {
            Win9x(s);
            // Both modules are loaded by now, so both are freed, but QT_Thunk itself is not
            // called.
            s.ThunkAddress = 0;
        },
        Version + User + FindExitWindows + Kernel32 + FindThunk + Release, TRaised::PlainException,
        "Faild to call QT_Thunk" },

    { "LogOffRefused", &TExitWin::LogOffWindows, [](TFakeExitServices& s) { s.ExitResult = 0; }, Exit(0),
        TRaised::ExitError, "Could not log off Windows" },
};

class ExitWinTest : public testing::TestWithParam<TCase> { };

// Runs one row and checks the calls, the class of error and its text independently.
TEST_P(ExitWinTest, MakesTheCallsAndRaisesAsTheTableSays)
{
    const TCase& c = GetParam();
    // Declared before exitWin and so destroyed after it, since exitWin makes its calls on this
    // object.
    TFakeExitServices services;
    c.Arrange(services);
    TExitWin exitWin(nullptr, services);

    // A handler for EExitError alone must not see the errors of the 16-bit call.
    TRaised raised = TRaised::Nothing;
    // Stays empty if nothing is thrown, which is what the accepted rows expect.
    std::string message;
    // The handler for EExitError has to come first, because handlers are tried in order and the
    // general one could take its errors. An exception of another type passes both and fails the
    // test.
    try {
        (exitWin.*c.Operation)();
    } catch (const EExitError& e) {
        raised = TRaised::ExitError;
        message = e.Message();
    } catch (const Exception& e) {
        raised = TRaised::PlainException;
        message = e.Message();
    }

    // These are EXPECT and not ASSERT, so one run shows every mismatch of a row.
    EXPECT_EQ(services.Calls(), c.Calls);
    EXPECT_EQ(raised, c.Raised);
    EXPECT_EQ(message, c.Message);
}

// Names each test after its row, for example one ending in /ShutdownNT instead of /0, so a single
// row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Operations, ExitWinTest, testing::ValuesIn(Cases),
    [](const testing::TestParamInfo<TCase>& info) { return info.param.Name; });

} // namespace
