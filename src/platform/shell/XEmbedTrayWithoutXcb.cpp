/*
 * Judges by the name of Qt's platform alone and gives no watch object.
 */
#include "platform/shell/XEmbedTray.h"

#include <QGuiApplication>

bool XEmbedTrayRuns()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

std::unique_ptr<QObject> WatchXEmbedTrays(std::function<void()>)
{
    return nullptr;
}
