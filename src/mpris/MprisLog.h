#pragma once
// pelmora.mpris: what the media controls and the no-tray notification met on the bus; off below
// warning unless QT_LOGGING_RULES turns it on.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcMpris)
