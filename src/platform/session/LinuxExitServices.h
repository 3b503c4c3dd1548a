#pragma once
// The exit services of a Linux desktop, over D-Bus: logind on the system bus and the desktop's
// session manager on the session bus. Built without D-Bus, every call fails.
//
// What a caller may rely on:
// - the platform is VER_PLATFORM_WIN32_NT (the process has privileges); only dwPlatformId of the
//   version record is filled;
// - a process token is a connection to the system bus that reaches org.freedesktop.login1;
//   opening one fails when the bus or the service cannot be reached;
// - "SeShutdownPrivilege" on the local system is the only privilege there is;
// - EWX_SHUTDOWN / EWX_POWEROFF and EWX_REBOOT need that privilege enabled, and succeed when
//   logind's CanPowerOff / CanReboot answers "yes" or "challenge" and PowerOff / Reboot
//   (interactive: polkit may ask the user) is accepted;
// - EWX_LOGOFF asks the desktop's session manager to log out, letting it ask the user; with none
//   answering it ends the logind session the process runs in;
// - there are no 16-bit modules (LoadLibrary16 answers ERROR_FILE_NOT_FOUND) and no DLLs;
// - every D-Bus call gives up after a few seconds.
#include "platform/session/ExitServices.h"

#include <memory>

class TLinuxExitServices final : public TExitServices {
public:
    TLinuxExitServices();
    ~TLinuxExitServices() override;

    TLinuxExitServices(const TLinuxExitServices&) = delete;
    TLinuxExitServices& operator=(const TLinuxExitServices&) = delete;

    BOOL GetVersionExA(OSVERSIONINFOA& versionInformation) override;
    HANDLE GetCurrentProcess() override;
    BOOL OpenProcessToken(HANDLE processHandle, DWORD desiredAccess, HANDLE& tokenHandle) override;
    BOOL LookupPrivilegeValueA(const char* systemName, const char* name, LUID& luid) override;
    BOOL AdjustTokenPrivileges(HANDLE tokenHandle, BOOL disableAllPrivileges,
        const TOKEN_PRIVILEGES* newState, DWORD bufferLength, TOKEN_PRIVILEGES* previousState,
        DWORD* returnLength) override;
    BOOL CloseHandle(HANDLE object) override;
    BOOL ExitWindowsEx(UINT flags, DWORD reserved) override;
    HINSTANCE16 LoadLibrary16(const char* libFileName) override;
    void FreeLibrary16(HINSTANCE16 libModule) override;
    SEGPTR GetProcAddress16(HINSTANCE16 module, const char* procName) override;
    HMODULE LoadLibraryA(const char* libFileName) override;
    FARPROC GetProcAddress(HMODULE module, const char* procName) override;
    BOOL FreeLibrary(HMODULE libModule) override;
    WORD QT_Thunk(FARPROC thunk, SEGPTR procedure, DWORD returnCode, WORD reserved) override;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
