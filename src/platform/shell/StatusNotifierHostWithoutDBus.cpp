/*
 * Stands in where there is no D-Bus: no host, no watch object, menu calls left alone.
 */
#include "platform/shell/StatusNotifierHost.h"

bool StatusNotifierHostRuns()
{
    return false;
}

std::unique_ptr<QObject> WatchStatusNotifierHosts(std::function<void()>)
{
    return nullptr;
}

void WatchMenuCalls(int) { }
