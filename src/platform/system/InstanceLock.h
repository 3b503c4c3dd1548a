#pragma once
// The single-instance guard: a per-user lock file held for the life of the process.
#include <string>

// Takes the lock named name in one atomic step; false when another process of this user holds it.
// The lock lives in $XDG_RUNTIME_DIR, or in a private folder of this user's under the temporary
// folder when that is unset. It is released when the process ends, however it ends.
bool AcquireInstanceLock(const std::string& name);
// The folder the lock files live in (created when needed); empty when none can be had.
std::string InstanceLockFolder();
