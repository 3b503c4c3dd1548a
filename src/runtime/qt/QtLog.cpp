#include "runtime/qt/QtLog.h"

#include "runtime/Log.h"

Q_LOGGING_CATEGORY(lcAudio, "pelmora.audio", QtWarningMsg)
Q_LOGGING_CATEGORY(lcCdio, "pelmora.cdio", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSettings, "pelmora.settings", QtWarningMsg)

namespace {

// The titles library's own category (titles/TitlesLog.h), for what it reads through the Qt-free
// libraries.
Q_LOGGING_CATEGORY(lcTitleFiles, "pelmora.titles", QtWarningMsg)

// As the logging macros take a category: the function that answers it.
using TQtCategory = const QLoggingCategory& (*)();

TQtCategory QtCategoryOf(TLogCategory category)
{
    switch (category) {
    case TLogCategory::Audio:
        return lcAudio;
    case TLogCategory::Cdio:
        return lcCdio;
    case TLogCategory::Titles:
        return lcTitleFiles;
    case TLogCategory::Settings:
        break;
    }
    return lcSettings;
}

void Write(TLogCategory category, const std::string& line)
{
    const TQtCategory qtCategory = QtCategoryOf(category);
    // A disabled category skips the string conversion; noquote keeps quotation marks and escapes
    // out of the line.
    qCDebug(qtCategory).noquote() << QString::fromStdString(line);
}

} // namespace

void RouteRuntimeLog()
{
    SetLogHook(Write);
}
