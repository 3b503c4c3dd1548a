#pragma once
// The exit services: the platform test, the process token and its shutdown privilege, the exit
// request, and the 16-bit module and thunk services of the older systems. Every call answers as
// the platform does (nonzero on success) and throws nothing. GUI thread only.
#include "runtime/Types.h"

#include <cstdint>

using LONG = std::int32_t;
using HANDLE = std::uintptr_t;
using HMODULE = std::uintptr_t;
using FARPROC = std::uintptr_t;
using HINSTANCE16 = WORD; // below 32 it is an error code, not a module
using SEGPTR = DWORD; // a 16:16 address, 0 for none

constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
constexpr DWORD TOKEN_QUERY = 0x0008;

constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
constexpr const char* SE_SHUTDOWN_NAME = "SeShutdownPrivilege";

constexpr UINT EWX_LOGOFF = 0;
constexpr UINT EWX_SHUTDOWN = 0x00000001;
constexpr UINT EWX_REBOOT = 0x00000002;
constexpr UINT EWX_POWEROFF = 0x00000008;

// The return code of the 16-bit ExitWindows that restarts only the windowing system.
constexpr DWORD EW_RESTARTWINDOWS = 0x42;

// The error code of a 16-bit load that found no such module.
constexpr HINSTANCE16 ERROR_FILE_NOT_FOUND = 2;

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize; // set by the caller to sizeof(OSVERSIONINFOA), 148
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

struct LUID {
    DWORD LowPart;
    LONG HighPart;
};

struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};

struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount; // at most 1: the record has room for one entry
    LUID_AND_ATTRIBUTES Privileges[1];
};

class TExitServices {
public:
    virtual ~TExitServices() = default;

    // Fills the record whose dwOSVersionInfoSize the caller has set; fails on any other size.
    virtual BOOL GetVersionExA(OSVERSIONINFOA& versionInformation) = 0;
    // A handle that stands for the calling process; it needs no closing.
    virtual HANDLE GetCurrentProcess() = 0;
    // On success tokenHandle is a token that the caller releases with CloseHandle.
    virtual BOOL OpenProcessToken(HANDLE processHandle, DWORD desiredAccess, HANDLE& tokenHandle) = 0;
    // systemName null or empty means the local system.
    virtual BOOL LookupPrivilegeValueA(const char* systemName, const char* name, LUID& luid) = 0;
    // The token must have been opened with TOKEN_ADJUST_PRIVILEGES. previousState may be null
    // (bufferLength 0); otherwise it receives the state before the change.
    virtual BOOL AdjustTokenPrivileges(HANDLE tokenHandle, BOOL disableAllPrivileges,
        const TOKEN_PRIVILEGES* newState, DWORD bufferLength, TOKEN_PRIVILEGES* previousState,
        DWORD* returnLength)
        = 0;
    virtual BOOL CloseHandle(HANDLE object) = 0;
    // Asks the system to begin the exit and returns; EWX_SHUTDOWN, EWX_POWEROFF and EWX_REBOOT
    // need the shutdown privilege enabled where the platform has privileges.
    virtual BOOL ExitWindowsEx(UINT flags, DWORD reserved) = 0;

    // The 16-bit module services (kernel32 ordinals 35, 36 and 37).
    virtual HINSTANCE16 LoadLibrary16(const char* libFileName) = 0;
    virtual void FreeLibrary16(HINSTANCE16 libModule) = 0;
    virtual SEGPTR GetProcAddress16(HINSTANCE16 module, const char* procName) = 0;

    // 0 when the module or the procedure is not there.
    virtual HMODULE LoadLibraryA(const char* libFileName) = 0;
    virtual FARPROC GetProcAddress(HMODULE module, const char* procName) = 0;
    virtual BOOL FreeLibrary(HMODULE libModule) = 0;

    // Calls the 16-bit procedure at `procedure` through the thunk found as "QT_Thunk", with the
    // two arguments in the order they are pushed, and answers its 16-bit result.
    virtual WORD QT_Thunk(FARPROC thunk, SEGPTR procedure, DWORD returnCode, WORD reserved) = 0;
};
