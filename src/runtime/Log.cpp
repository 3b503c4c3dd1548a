#include "runtime/Log.h"

#include <atomic>

namespace {

// Worker threads (disc readers, sound output) log as well as the GUI thread.
std::atomic<TLogHook> hook { nullptr };

} // namespace

void SetLogHook(TLogHook newHook)
{
    hook.store(newHook);
}

void LogLine(TLogCategory category, const std::string& line)
{
    if (const TLogHook current = hook.load())
        current(category, line);
}
