/*
 * Asks the system, through the services interface, to shut down, reboot, restart or log off.
 * Shutdown and reboot look at the platform first: NT needs the shutdown privilege enabled on the
 * process token before the request, the others take the request directly. The restart refuses on
 * NT and otherwise reaches a 16-bit function through a thunk. Failures are reported by exceptions,
 * so handles and modules are held by scope guards that release them on the way out.
 */
#include "exitwin/ExitWin32.h"

namespace {

// Runs `release` when the scope ends, whichever way.
template <class TRelease> class TReleaseOnExit {
public:
    explicit TReleaseOnExit(TRelease release)
        : FRelease(std::move(release))
    {
    }
    ~TReleaseOnExit() { FRelease(); }
    // A copy would run the release a second time.
    TReleaseOnExit(const TReleaseOnExit&) = delete;
    TReleaseOnExit& operator=(const TReleaseOnExit&) = delete;

private:
    TRelease FRelease;
};

} // namespace

TExitWin::TExitWin(TComponent* owner, TExitServices& services)
    : TComponent(owner)
    , FServices(services)
{
}

bool TExitWin::IsWindowsNT()
{
    // Zeroed first, so a call that fills nothing in reads as not NT.
    OSVERSIONINFOA versionInformation {};
    // The system call requires the structure's size to be set beforehand.
    versionInformation.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    FServices.GetVersionExA(versionInformation);
    return versionInformation.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

void TExitWin::ShutdownWindows()
{
    if (IsWindowsNT()) {
        ShutdownNT();
        return;
    }
    if (!FServices.ExitWindowsEx(EWX_SHUTDOWN | EWX_POWEROFF, 0))
        throw EExitError("Could not power off Windows");
}

void TExitWin::RebootWindows()
{
    if (IsWindowsNT()) {
        RebootNT();
        return;
    }
    if (!FServices.ExitWindowsEx(EWX_REBOOT, 0))
        throw EExitError("Could not reboot Windows");
}

void TExitWin::RestartWindows()
{
    if (IsWindowsNT())
        throw EExitError("Can not restart Windows on Windows NT");
    if (ExitWindows16(EW_RESTARTWINDOWS, 0) == 0)
        throw EExitError("Could not restart Windows");
}

void TExitWin::LogOffWindows()
{
    if (!FServices.ExitWindowsEx(EWX_LOGOFF, 0))
        throw EExitError("Could not log off Windows");
}

void TExitWin::ShutdownNT()
{
    ExitWithPrivilege(EWX_SHUTDOWN, "Shutting down Windows is failed");
}

void TExitWin::RebootNT()
{
    ExitWithPrivilege(EWX_REBOOT, "Rebooting Windows is failed");
}

// The steps build on each other: open the token, look up the privilege's identifier, enable it,
// then ask for the exit.
void TExitWin::ExitWithPrivilege(UINT flags, const char* failedText)
{
    HANDLE token = 0;
    if (!FServices.OpenProcessToken(
            FServices.GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token))
        throw EExitError(std::string("Could not open the Token.\r\n") + failedText);
    // Declared only once the token is open, so a failed open closes nothing.
    TReleaseOnExit closeToken([&] { FServices.CloseHandle(token); });

    // NOTE: a privilege that cannot be looked up fails like one that cannot be enabled; returning
    // quietly would leave the user's command without effect and without a word.
    TOKEN_PRIVILEGES privileges {};
    bool done = FServices.LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, privileges.Privileges[0].Luid);
    if (done) {
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        // The exit is requested only after the adjusting call has reported success; a refusal of
        // either ends in the exception below.
        done = FServices.AdjustTokenPrivileges(token, 0, &privileges, 0, nullptr, nullptr)
            && FServices.ExitWindowsEx(flags, 0);
    }
    if (!done)
        throw EExitError(std::string("Could not adjust the Privilege.\r\n") + failedText);
}

WORD TExitWin::ExitWindows16(DWORD returnCode, WORD reserved)
{
    const HINSTANCE16 user = FServices.LoadLibrary16("User.exe");
    TReleaseOnExit freeUser([&] { FServices.FreeLibrary16(user); });
    // 16-bit LoadLibrary returns an error code below 32 in place of a handle.
    if (user < 32)
        throw Exception("Faild to call User.exe");
    // An address in 16-bit code, which 32-bit code cannot call directly; it is handed to QT_Thunk
    // with the arguments.
    const SEGPTR exitWindows = FServices.GetProcAddress16(user, "ExitWindows");
    if (!exitWindows)
        throw Exception("Faild to call ExitWindows");

    // Declared after the 16-bit module, so it is released first.
    const HMODULE kernel32 = FServices.LoadLibraryA("Kernel32.dll");
    TReleaseOnExit freeKernel32([&] { FServices.FreeLibrary(kernel32); });
    if (!kernel32)
        throw Exception("Faild to call Kernel32.dll");
    const FARPROC thunk = FServices.GetProcAddress(kernel32, "QT_Thunk");
    if (!thunk)
        throw Exception("Faild to call QT_Thunk");
    // The call is finished before the guards run, so both modules stay loaded throughout it.
    return FServices.QT_Thunk(thunk, exitWindows, returnCode, reserved);
}
