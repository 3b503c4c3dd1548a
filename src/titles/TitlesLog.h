#pragma once
// pelmora.titles: what the MusicBrainz look-ups asked and were answered; off below warning
// unless QT_LOGGING_RULES turns it on.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcTitles)
