// The yardstick of the whole-program figures: the least a Qt program needs for a tray icon with a
// picture and a tool tip, started the same way as Pelmora.
#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    QPixmap picture(16, 16);
    picture.fill(Qt::darkCyan);
    QSystemTrayIcon icon { QIcon(picture) };
    icon.setToolTip(QStringLiteral("bare"));
    icon.show();
    return app.exec();
}
