// The build without D-Bus: nothing can reach logind or a session manager, so every call fails.
#include "platform/session/LinuxExitServices.h"

// Answers zero to each system call and keeps no state, so the struct behind FState is empty.
struct TLinuxExitServices::TState { };

TLinuxExitServices::TLinuxExitServices() = default;

// Defaulted here, where TState is complete: unique_ptr cannot delete an incomplete type.
TLinuxExitServices::~TLinuxExitServices() = default;

BOOL TLinuxExitServices::GetVersionExA(OSVERSIONINFOA&)
{
    return 0;
}

HANDLE TLinuxExitServices::GetCurrentProcess()
{
    return 0;
}

BOOL TLinuxExitServices::OpenProcessToken(HANDLE, DWORD, HANDLE& tokenHandle)
{
    // Cleared despite the failure, so no old handle value is left with the caller.
    tokenHandle = 0;
    return 0;
}

BOOL TLinuxExitServices::LookupPrivilegeValueA(const char*, const char*, LUID&)
{
    return 0;
}

// Neither previousState nor returnLength is written; the caller's values stand.
BOOL TLinuxExitServices::AdjustTokenPrivileges(
    HANDLE, BOOL, const TOKEN_PRIVILEGES*, DWORD, TOKEN_PRIVILEGES*, DWORD*)
{
    return 0;
}

BOOL TLinuxExitServices::CloseHandle(HANDLE)
{
    return 0;
}

BOOL TLinuxExitServices::ExitWindowsEx(UINT, DWORD)
{
    return 0;
}
