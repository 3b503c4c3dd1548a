#pragma once
// The notification area's XEmbed side, on the X server: whether a tray holds the system-tray
// selection of the screen, and word when one takes it. A build without xcb cannot look
// (XEmbedTrayWithoutXcb.cpp): a tray is taken to run whenever Qt runs on X11, whose own XEmbed
// code waits for one, and no word comes.
#include <QObject>

#include <functional>
#include <memory>

bool XEmbedTrayRuns();

// Calls sign, for as long as the answer lives, when a tray announces that it has taken the
// selection; sign runs inside Qt's event handling. Null where there is no X connection to watch.
std::unique_ptr<QObject> WatchXEmbedTrays(std::function<void()> sign);
