/*
 * Builds the version record once, on first use, and copies parts of it into the Qt application
 * object.
 */
#include "player/Version.h"

#include <QGuiApplication>

const TVersionInfo& VersionInfo()
{
    static const TVersionInfo info {
        QStringLiteral("0.16.0.0"),
        QStringLiteral("0.16"),
        QStringLiteral("Pelmora"),
        QStringLiteral("Pelmora"),
        QStringLiteral("Quorin"),
        QStringLiteral("Quorin.exe"),
        QStringLiteral("Varnholt"),
    };
    return info;
}

void ApplyVersionInfo(QCoreApplication& app)
{
    const TVersionInfo& info = VersionInfo();
    app.setApplicationName(QStringLiteral("pelmora"));
    app.setApplicationVersion(info.FileVersion);
    app.setOrganizationName(info.CompanyName);
    // Only a QGuiApplication has these two properties; for a plain QCoreApplication the cast gives
    // null and they are skipped.
    if (auto* gui = qobject_cast<QGuiApplication*>(&app)) {
        gui->setApplicationDisplayName(info.ProductName);
        gui->setDesktopFileName(QStringLiteral("pelmora"));
    }
}
