#pragma once
// pelmora.tray: which tray host the notification area found and what the hosts asked of it; off
// below warning unless QT_LOGGING_RULES turns it on.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcTray)
