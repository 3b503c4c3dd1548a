#pragma once
// The notification area's StatusNotifierItem side, on the session bus: whether a host runs, word
// when one may have come, and the calls to the menu Qt exports there. A build without D-Bus has
// no host and no word of one (StatusNotifierHostWithoutDBus.cpp).
#include <QObject>

#include <functional>
#include <memory>

// As Qt asks before it settles on StatusNotifierItem: a watcher whose host has registered.
bool StatusNotifierHostRuns();

// Calls sign, for as long as the answer lives, when a StatusNotifierWatcher comes onto the bus or
// a host registers with one; sign runs inside Qt's D-Bus handling. Null without a session bus.
std::unique_ptr<QObject> WatchStatusNotifierHosts(std::function<void()> sign);

// Called once the trayCount-th QSystemTrayIcon of the process (counted from 1, as Qt names their
// connections) has its menu exported: the menu's calls that Qt cannot answer are answered.
void WatchMenuCalls(int trayCount);
