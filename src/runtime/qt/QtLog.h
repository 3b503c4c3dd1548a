#pragma once
// The program's logging categories that the Qt-free libraries write to through runtime/Log.h.
// Like every category of the program (pelmora.session, .tray, .mpris, .titles beside these) they
// are off below warning unless QT_LOGGING_RULES turns them on, "pelmora.*=true" for all.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcAudio)
Q_DECLARE_LOGGING_CATEGORY(lcCdio)
Q_DECLARE_LOGGING_CATEGORY(lcSettings)

// Sends what the Qt-free libraries log to these categories, as debug lines. First thing at
// start-up, before any thread of theirs runs.
void RouteRuntimeLog();
