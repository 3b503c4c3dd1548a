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
// - when a desktop session manager runs on the session bus (GNOME, KDE Plasma, Xfce, looked for in
//   that order), EWX_SHUTDOWN / EWX_POWEROFF, EWX_REBOOT and EWX_LOGOFF ask it and succeed when it
//   accepts: within a few seconds, or within two minutes where it answers only after a dialog of
//   its own (GNOME's shutdown and reboot; the others are asked for none). The session's programs
//   may still object. Nothing else is asked then, whatever it answers;
// - with none, EWX_SHUTDOWN / EWX_POWEROFF and EWX_REBOOT succeed when logind's CanPowerOff /
//   CanReboot answers "yes" or "challenge" and PowerOff / Reboot (interactive: polkit may ask the
//   user) is accepted within two minutes; EWX_LOGOFF ends the logind session the process runs in;
// - EWX_SHUTDOWN / EWX_POWEROFF and EWX_REBOOT need that privilege enabled;
// - there are no 16-bit modules (LoadLibrary16 answers ERROR_FILE_NOT_FOUND) and no DLLs;
// - while a call waits for its answer the GUI thread goes on handling events (the caller keeps its
//   own commands closed meanwhile); queries give up after a few seconds, on the application
//   loop's clock when one is set.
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
