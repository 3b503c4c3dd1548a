#pragma once
// The single-instance guard: a per-user lock file held for the life of the process.
#include <string>

// Takes the lock named name in one atomic step; false when another process of this user holds it.
// The lock lives in the first of these folders that is certainly the user's (owned by the user, a
// folder and not a link, writable by nobody else) and where the lock file can be made:
// $XDG_RUNTIME_DIR; pelmora-<uid> in $TMPDIR (or /tmp); $XDG_STATE_HOME/pelmora; and
// ~/.local/state/pelmora; the last three are made when they are reached. It is released when the
// process ends, however it ends. When no folder will do, the copy runs unguarded (true) and says
// so on standard error.
bool AcquireInstanceLock(const std::string& name);
