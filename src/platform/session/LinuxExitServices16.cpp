// The 16-bit module services and the thunk of the older systems: Linux has none, with or without
// D-Bus, so loading a 16-bit module answers an error code below 32 and the rest answer nothing.
#include "platform/session/LinuxExitServices.h"

HINSTANCE16 TLinuxExitServices::LoadLibrary16(const char*)
{
    return ERROR_FILE_NOT_FOUND;
}

void TLinuxExitServices::FreeLibrary16(HINSTANCE16) { }

SEGPTR TLinuxExitServices::GetProcAddress16(HINSTANCE16, const char*)
{
    return 0;
}

HMODULE TLinuxExitServices::LoadLibraryA(const char*)
{
    return 0;
}

FARPROC TLinuxExitServices::GetProcAddress(HMODULE, const char*)
{
    return 0;
}

BOOL TLinuxExitServices::FreeLibrary(HMODULE)
{
    return 0;
}

WORD TLinuxExitServices::QT_Thunk(FARPROC, SEGPTR, DWORD, WORD)
{
    return 0;
}
