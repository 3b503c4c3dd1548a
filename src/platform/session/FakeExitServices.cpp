#include "platform/session/FakeExitServices.h"

#include "runtime/Exceptions.h"

namespace {

// Takes the widest unsigned type so that words, double words and handles share one format without
// leading zeros: 0x00170042 becomes "0x170042".
std::string Hex(std::uintmax_t value)
{
    return Format("0x%jx", value);
}
std::string Text(const char* text)
{
    return text ? text : "null";
}
// Addresses differ from run to run, so only their presence is recorded, which keeps the lines
// comparable.
std::string Pointer(const void* pointer)
{
    return pointer ? "buffer" : "null";
}

std::string Privileges(const TOKEN_PRIVILEGES* state)
{
    if (!state)
        return "null";
    // The record has room for exactly one entry, so this read stays in bounds even when the count
    // is 0. Enabling the shutdown privilege gives "{count=1, luid=19:0, attributes=0x2}".
    const LUID_AND_ATTRIBUTES& entry = state->Privileges[0];
    return Format("{count=%u, luid=%u:%d, attributes=0x%x}", state->PrivilegeCount, entry.Luid.LowPart,
        entry.Luid.HighPart, entry.Attributes);
}

} // namespace

BOOL TFakeExitServices::GetVersionExA(OSVERSIONINFOA& versionInformation)
{
    Record(Format("GetVersionExA(size=%u)", versionInformation.dwOSVersionInfoSize));
    if (!VersionResult)
        return 0;
    versionInformation.dwPlatformId = PlatformId;
    return 1;
}

HANDLE TFakeExitServices::GetCurrentProcess()
{
    Record("GetCurrentProcess()");
    return ProcessHandle;
}

BOOL TFakeExitServices::OpenProcessToken(HANDLE processHandle, DWORD desiredAccess, HANDLE& tokenHandle)
{
    Record("OpenProcessToken(" + Hex(processHandle) + ", " + Hex(desiredAccess) + ")");
    // Set on failure as well: a TokenHandle of 0 reaches the caller together with the result 0.
    tokenHandle = TokenHandle;
    return TokenHandle != 0;
}

BOOL TFakeExitServices::LookupPrivilegeValueA(const char* systemName, const char* name, LUID& luid)
{
    Record("LookupPrivilegeValueA(" + Text(systemName) + ", " + Text(name) + ")");
    if (!LookupResult)
        return 0;
    luid = ShutdownLuid;
    return 1;
}

BOOL TFakeExitServices::AdjustTokenPrivileges(HANDLE tokenHandle, BOOL disableAllPrivileges,
    const TOKEN_PRIVILEGES* newState, DWORD bufferLength, TOKEN_PRIVILEGES* previousState,
    DWORD* returnLength)
{
    Record("AdjustTokenPrivileges(" + Hex(tokenHandle) + ", " + (disableAllPrivileges ? "true" : "false")
        + ", " + Privileges(newState) + ", " + std::to_string(bufferLength) + ", " + Pointer(previousState)
        + ", " + Pointer(returnLength) + ")");
    return AdjustResult;
}

BOOL TFakeExitServices::CloseHandle(HANDLE object)
{
    Record("CloseHandle(" + Hex(object) + ")");
    return 1;
}

BOOL TFakeExitServices::ExitWindowsEx(UINT flags, DWORD reserved)
{
    Record(Format("ExitWindowsEx(%u, %u)", flags, reserved));
    // An empty std::function throws when called, hence the test. Calls made inside the hook are
    // listed after this request, and a change it makes to ExitResult still counts.
    if (WhileExiting)
        WhileExiting(flags);
    return ExitResult;
}

HINSTANCE16 TFakeExitServices::LoadLibrary16(const char* libFileName)
{
    Record("LoadLibrary16(" + Text(libFileName) + ")");
    return Module16;
}

void TFakeExitServices::FreeLibrary16(HINSTANCE16 libModule)
{
    Record("FreeLibrary16(" + Hex(libModule) + ")");
}

SEGPTR TFakeExitServices::GetProcAddress16(HINSTANCE16 module, const char* procName)
{
    Record("GetProcAddress16(" + Hex(module) + ", " + Text(procName) + ")");
    return ExitWindowsAddress;
}

HMODULE TFakeExitServices::LoadLibraryA(const char* libFileName)
{
    Record("LoadLibraryA(" + Text(libFileName) + ")");
    return Kernel32;
}

FARPROC TFakeExitServices::GetProcAddress(HMODULE module, const char* procName)
{
    Record("GetProcAddress(" + Hex(module) + ", " + Text(procName) + ")");
    return ThunkAddress;
}

BOOL TFakeExitServices::FreeLibrary(HMODULE libModule)
{
    Record("FreeLibrary(" + Hex(libModule) + ")");
    // Here the answer depends on the argument: freeing module 0 fails.
    return libModule != 0;
}

WORD TFakeExitServices::QT_Thunk(FARPROC thunk, SEGPTR procedure, DWORD returnCode, WORD reserved)
{
    Record("QT_Thunk(" + Hex(thunk) + ", " + Hex(procedure) + ", " + Hex(returnCode) + ", " + Hex(reserved)
        + ")");
    return ThunkResult;
}
