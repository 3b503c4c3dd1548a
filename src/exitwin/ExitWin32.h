#pragma once
// Shutting the computer down, rebooting it, restarting the windowing system of the older
// platforms, and logging the user off. Each operation only asks the system to begin, returns once
// it has agreed, and raises EExitError (or Exception, for the 16-bit restart call) with a fixed
// English message when it has not. Two-line messages are joined by "\r\n".
#include "platform/session/ExitServices.h"
#include "runtime/Component.h"
#include "runtime/Exceptions.h"

class EExitError : public Exception {
public:
    using Exception::Exception;
};

class TExitWin : public TComponent {
public:
    // The services are the caller's and must outlive this component.
    TExitWin(TComponent* owner, TExitServices& services);

    void ShutdownWindows();
    void RebootWindows();
    // On a platform with privileges (NT) this only raises.
    void RestartWindows();
    void LogOffWindows();

private:
    bool IsWindowsNT();
    void ShutdownNT();
    void RebootNT();
    void ExitWithPrivilege(UINT flags, const char* failedText);
    WORD ExitWindows16(DWORD returnCode, WORD reserved);

    TExitServices& FServices;
};
