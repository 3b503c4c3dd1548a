#pragma once
// Exit services for tests: each call answers what the public members say and is recorded with
// its arguments, in order, as one line of text (handles and addresses in hexadecimal, "null" for
// a null pointer), for example "OpenProcessToken(0x10, 0x28)".
#include "platform/session/ExitServices.h"

#include <functional>
#include <string>
#include <vector>

class TFakeExitServices : public TExitServices {
public:
    DWORD PlatformId = VER_PLATFORM_WIN32_NT;
    BOOL VersionResult = 1;
    HANDLE ProcessHandle = 0x10;
    HANDLE TokenHandle = 0x20; // 0: OpenProcessToken fails
    BOOL LookupResult = 1;
    LUID ShutdownLuid = { 19, 0 };
    BOOL AdjustResult = 1;
    BOOL ExitResult = 1;
    HINSTANCE16 Module16 = 0x50; // below 32: the load fails with that code
    SEGPTR ExitWindowsAddress = 0x00170042;
    HMODULE Kernel32 = 0x30;
    FARPROC ThunkAddress = 0x40;
    WORD ThunkResult = 1;
    // Runs inside ExitWindowsEx, before it answers: what the program does while a real request
    // waits for the desktop or for polkit.
    std::function<void(UINT flags)> WhileExiting;

    const std::vector<std::string>& Calls() const { return FCalls; }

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
    void Record(std::string call) { FCalls.push_back(std::move(call)); }

    std::vector<std::string> FCalls;
};
