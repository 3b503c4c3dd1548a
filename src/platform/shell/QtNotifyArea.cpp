#include "platform/shell/QtNotifyArea.h"

#include <QGuiApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cstdio>
#include <map>

#ifdef PELMORA_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#endif
#ifdef PELMORA_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <xcb/xcb.h>
#endif

namespace {

// As Qt asks before it settles on StatusNotifierItem: a watcher whose host has registered.
bool StatusNotifierHostRuns()
{
#ifdef PELMORA_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"),
        QStringLiteral("/StatusNotifierWatcher"), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher")
        << QStringLiteral("IsStatusNotifierHostRegistered");
    // Short: this runs on the GUI thread, twice a second while no host is known.
    const QDBusMessage reply = bus.call(get, QDBus::Block, 1000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    return reply.arguments().first().value<QDBusVariant>().variant().toBool();
#else
    return false;
#endif
}

bool XEmbedTrayRuns()
{
#ifdef PELMORA_HAVE_XCB
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return false;
    xcb_connection_t* connection = x11->connection();
    int screen = 0;
    char* host = nullptr;
    int display = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen))
        std::free(host);
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection,
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    if (!atom)
        return false;
    xcb_get_selection_owner_reply_t* owner
        = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    const bool runs = owner && owner->owner != XCB_NONE;
    std::free(owner);
    std::free(atom);
    return runs;
#else
    // Without xcb we cannot look; Qt's own XEmbed code waits for a tray by itself.
    return QGuiApplication::platformName() == QLatin1String("xcb");
#endif
}

class TQtNotifyArea : public TNotifyAreaBackend {
public:
    TQtNotifyArea();
    ~TQtNotifyArea() override;

    bool Add(const NOTIFYICONDATA& record, const TNotifyIcon& icon) override;
    bool Modify(const NOTIFYICONDATA& record, const TNotifyIcon& icon) override;
    bool Delete(const NOTIFYICONDATA& record, const TNotifyIcon& icon) override;
    bool HostRuns() override;

private:
    using TKey = std::pair<HWND, UINT>;
    struct TShown {
        TNotifyIcon Icon;
        QPointer<QSystemTrayIcon> Tray;
    };

    void Show(const TKey& key, TShown& shown);
    void Update(TShown& shown);
    void ShowWaiting();
    static void Activated(const TKey& key, QSystemTrayIcon::ActivationReason reason);

    std::map<TKey, TShown> FIcons;
    // NOTE: Qt picks StatusNotifierItem or XEmbed once, when it makes its first tray icon, and
    // keeps that choice; so no QSystemTrayIcon is made before a host of either kind runs.
    bool FHostSeen = false;
    bool FToldNoHost = false;
    QPointer<QTimer> FWatch;
};

TQtNotifyArea::TQtNotifyArea() = default;

TQtNotifyArea::~TQtNotifyArea()
{
    for (auto& [key, shown] : FIcons)
        delete shown.Tray.data();
    delete FWatch.data();
}

bool TQtNotifyArea::HostRuns()
{
    if (!FHostSeen)
        FHostSeen = StatusNotifierHostRuns() || XEmbedTrayRuns();
    return FHostSeen;
}

bool TQtNotifyArea::Add(const NOTIFYICONDATA&, const TNotifyIcon& icon)
{
    auto [it, added] = FIcons.emplace(TKey { icon.Window, icon.ID }, TShown { icon, nullptr });
    if (!added)
        return false;
    if (HostRuns()) {
        Show(it->first, it->second);
        return true;
    }
    if (!FToldNoHost) {
        std::fprintf(stderr,
            "pelmora: no notification area (system tray) is running; "
            "the icon will appear when one starts\n");
        FToldNoHost = true;
    }
    if (!FWatch) {
        FWatch = new QTimer(qApp);
        FWatch->setInterval(500);
        QObject::connect(FWatch.data(), &QTimer::timeout, [this] { ShowWaiting(); });
        FWatch->start();
    }
    return true;
}

bool TQtNotifyArea::Modify(const NOTIFYICONDATA&, const TNotifyIcon& icon)
{
    auto it = FIcons.find({ icon.Window, icon.ID });
    if (it == FIcons.end())
        return false;
    it->second.Icon = icon;
    Update(it->second);
    return true;
}

bool TQtNotifyArea::Delete(const NOTIFYICONDATA&, const TNotifyIcon& icon)
{
    auto it = FIcons.find({ icon.Window, icon.ID });
    if (it == FIcons.end())
        return false;
    delete it->second.Tray.data();
    FIcons.erase(it);
    return true;
}

void TQtNotifyArea::Show(const TKey& key, TShown& shown)
{
    // Parented to the application, so that none outlives it whatever the order of shutdown.
    shown.Tray = new QSystemTrayIcon(qApp);
    QObject::connect(shown.Tray.data(), &QSystemTrayIcon::activated,
        [key](QSystemTrayIcon::ActivationReason reason) { Activated(key, reason); });
    Update(shown);
}

void TQtNotifyArea::Update(TShown& shown)
{
    if (!shown.Tray)
        return;
    shown.Tray->setIcon(IconOfHandle(shown.Icon.Icon));
    shown.Tray->setToolTip(
        QString::fromUtf8(shown.Icon.Tip.data(), static_cast<qsizetype>(shown.Icon.Tip.size())));
    // Shown once it has a picture (Qt refuses to show an icon without one).
    if (!shown.Tray->isVisible() && !shown.Tray->icon().isNull())
        shown.Tray->show();
}

void TQtNotifyArea::ShowWaiting()
{
    if (!HostRuns())
        return;
    FWatch->stop();
    FWatch->deleteLater();
    for (auto& [key, shown] : FIcons) {
        if (!shown.Tray)
            Show(key, shown);
    }
}

void TQtNotifyArea::Activated(const TKey& key, QSystemTrayIcon::ActivationReason reason)
{
    UINT down = 0;
    UINT up = 0;
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        down = WM_LBUTTONDOWN, up = WM_LBUTTONUP;
        break;
    case QSystemTrayIcon::Context:
        down = WM_RBUTTONDOWN, up = WM_RBUTTONUP;
        break;
    case QSystemTrayIcon::DoubleClick:
        down = WM_LBUTTONDBLCLK, up = WM_LBUTTONUP;
        break;
    case QSystemTrayIcon::MiddleClick:
        down = WM_MBUTTONDOWN, up = WM_MBUTTONUP;
        break;
    case QSystemTrayIcon::Unknown:
        return;
    }
    // Queued, so that a host's D-Bus call gets its answer before a menu runs its own loop; the
    // button-up follows once the button-down's handling (a menu, say) has ended.
    QTimer::singleShot(0, qApp, [key, down, up] {
        TNotifyArea::Instance().MouseAction(key.first, key.second, down);
        TNotifyArea::Instance().MouseAction(key.first, key.second, up);
    });
}

} // namespace

std::shared_ptr<TNotifyAreaBackend> CreateQtNotifyArea()
{
    return std::make_shared<TQtNotifyArea>();
}
