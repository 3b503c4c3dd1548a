/*
 * Gives the one-off notice its course. The constructor sets the timer; when it fires, TimerTimer
 * stops it, asks FTrayShown and, without a tray, sends Notify over the session bus. The reply
 * matters only to the debug log.
 */
#include "mpris/NoTrayNotice.h"

#include "mpris/MprisLog.h"
#include "mpris/MprisTexts.h"
#include "runtime/Timer.h"

#include "NotificationsProxy.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>

TNoTrayNotice::TNoTrayNotice(TComponent* owner, std::function<bool()> trayShown)
    : TComponent(owner)
    , FTrayShown(std::move(trayShown))
    , FTimer(new TTimer(this))
{
    FTimer->SetInterval(DelayMs);
    FTimer->SetOnTimer([this](TObject*) { TimerTimer(); });
}

void TNoTrayNotice::TimerTimer()
{
    // Stopped before the first return, so no path leads to a second notice.
    FTimer->SetEnabled(false);
    // An unassigned FTrayShown counts as no tray, and the notice is sent.
    if (FTrayShown && FTrayShown()) {
        qCDebug(lcMpris) << "a tray shows the icon: no no-tray notification";
        return;
    }
    TNotificationsProxy notifications(QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"), QDBusConnection::sessionBus());
    // In the call below, 0 replaces no earlier notification and -1 leaves its time on screen to
    // the server.
    const TMprisTexts texts = MprisTexts();
    // Not waited for: the answer (or that no service is there) changes nothing but the log.
    const QDBusPendingCall call
        = notifications.Notify(QStringLiteral("Pelmora"), 0, QStringLiteral("pelmora"),
            QString::fromStdString(texts.NoTraySummary), QString::fromStdString(texts.NoTrayBody), {},
            { { QStringLiteral("desktop-entry"), QStringLiteral("pelmora") } }, -1);
    if (!lcMpris().isDebugEnabled())
        return;
    // It has no parent, so it must delete itself, and deleteLater waits until its own signal has
    // returned.
    auto* watcher = new QDBusPendingCallWatcher(call);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher] {
        if (watcher->isError())
            qCDebug(lcMpris).noquote() << "the no-tray notification failed:" << watcher->error().name()
                                       << watcher->error().message();
        else
            qCDebug(lcMpris) << "the no-tray notification was shown";
        watcher->deleteLater();
    });
}
