#pragma once
// The program's notification area: one QSystemTrayIcon per icon, for StatusNotifierItem hosts
// (KDE, GNOME with the AppIndicator extension, most panels) and XEmbed trays alike. A press on an
// icon is reported as the button-down and button-up messages it stands for. While no tray host
// runs, icons are kept and shown as soon as one starts; one line on standard error says so.
#include "platform/shell/ShellApi.h"

// Needs the QApplication to exist for as long as the backend shows icons.
std::shared_ptr<TNotifyAreaBackend> CreateQtNotifyArea();
