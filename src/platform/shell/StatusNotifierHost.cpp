#include "platform/shell/StatusNotifierHost.h"

#include "platform/shell/TrayLog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

#include <algorithm>
#include <vector>

// The hook QtDBus offers for calls before it delivers them (kded loads its modules on demand by
// it); exported by QtDBus, declared in no header of it.
QT_BEGIN_NAMESPACE
extern Q_DBUS_EXPORT void qDBusAddSpyHook(void (*)(const QDBusMessage&));
QT_END_NAMESPACE

namespace {

const QString WatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString WatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString MenuInterface = QStringLiteral("com.canonical.dbusmenu");

// The connections of our StatusNotifierItems (Qt gives each tray icon one of its own, named
// "org.kde.StatusNotifierItem-<pid>-<n>", n counting the tray icons made): where the exported
// menu's calls arrive. GUI thread only.
std::vector<QString>& MenuConnections()
{
    static std::vector<QString> names;
    return names;
}

// WORKAROUND: Qt's DBusMenu exporter answers GetProperty with a null variant, which QtDBus
// cannot send ("QDBusMarshaller: cannot add a null QDBusVariant"), so the caller waits out its
// whole timeout. The call is answered here with an error at once, on the connection it came to,
// and marked as answered, so that Qt sends nothing after it. GetGroupProperties, which panels
// use, answers the same question.
void AnswerGetProperty(const QDBusMessage& call)
{
    if (call.type() != QDBusMessage::MethodCallMessage || call.member() != QLatin1String("GetProperty")
        || (!call.interface().isEmpty() && call.interface() != MenuInterface) || !call.isReplyRequired())
        return;
    for (const QString& name : MenuConnections()) {
        QDBusConnection bus(name);
        if (!bus.isConnected() || !bus.objectRegisteredAt(call.path()))
            continue;
        call.setDelayedReply(true);
        bus.send(call.createErrorReply(QDBusError::NotSupported,
            QStringLiteral("GetProperty is not served; GetGroupProperties gives the same")));
        return;
    }
}

class TStatusNotifierWatch : public QObject {
    Q_OBJECT
public:
    TStatusNotifierWatch(QDBusConnection bus, std::function<void()> sign)
        : FSign(std::move(sign))
    {
        auto* service
            = new QDBusServiceWatcher(WatcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
        QObject::connect(service, &QDBusServiceWatcher::serviceRegistered, this, [this] { FSign(); });
        // A watcher may run before any host has registered with it.
        bus.connect(WatcherService, WatcherPath, WatcherService,
            QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(HostRegistered()));
    }

private Q_SLOTS:
    void HostRegistered() { FSign(); }

private:
    std::function<void()> FSign;
};

} // namespace

bool StatusNotifierHostRuns()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(WatcherService, WatcherPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << WatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    // Qt looks only at a watcher that runs; an activatable one is not started for it.
    get.setAutoStartService(false);
    // Short: this runs on the GUI thread, at the start and when a host gives a sign of coming.
    const QDBusMessage reply = bus.call(get, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        qCDebug(lcTray).noquote() << "no StatusNotifierItem host:" << reply.errorName()
                                  << reply.errorMessage();
        return false;
    }
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

std::unique_ptr<QObject> WatchStatusNotifierHosts(std::function<void()> sign)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return nullptr;
    return std::make_unique<TStatusNotifierWatch>(bus, std::move(sign));
}

void WatchMenuCalls(int trayCount)
{
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        qDBusAddSpyHook(AnswerGetProperty);
    }
    const QString name = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                             .arg(QCoreApplication::applicationPid())
                             .arg(trayCount);
    std::vector<QString>& names = MenuConnections();
    if (std::find(names.begin(), names.end(), name) != names.end())
        return;
    if (QDBusConnection(name).isConnected())
        names.push_back(name);
    else
        qCDebug(lcTray).noquote() << "the exported menu's connection is not" << name
                                  << "; GetProperty stays unanswered";
}

#include "StatusNotifierHost.moc"
