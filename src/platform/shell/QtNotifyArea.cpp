#include "platform/shell/QtNotifyArea.h"

#include "platform/shell/StatusNotifierHost.h"
#include "platform/shell/TrayLog.h"
#include "platform/shell/XEmbedTray.h"
#include "runtime/Application.h"
#include "runtime/qt/Menus.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

Q_LOGGING_CATEGORY(lcTray, "pelmora.tray", QtWarningMsg)

namespace {

// Tells when a tray host of either kind may have started, without asking anyone until then: the
// bus says when a StatusNotifierWatcher comes or a host registers with it, the X server when a
// tray takes the system-tray selection.
class THostWatch : public QObject {
public:
    explicit THostWatch(std::function<void()> sign)
        : FSign(std::move(sign))
        , FBus(WatchStatusNotifierHosts([this] { Sign(); }))
        , FX(WatchXEmbedTrays([this] { Sign(); }))
    {
    }

private:
    // Queued: a sign arrives inside Qt's event or D-Bus handling, and may end this watch.
    void Sign() { QTimer::singleShot(0, this, FSign); }

    std::function<void()> FSign;
    std::unique_ptr<QObject> FBus;
    std::unique_ptr<QObject> FX;
};

// Tells when Qt shows the window of an XEmbed icon: it makes one anew when a tray comes or goes.
class TTrayWindowWatch : public QObject {
public:
    explicit TTrayWindowWatch(std::function<void()> shown)
        : FShown(std::move(shown))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("QSystemTrayIconSys"))
            QTimer::singleShot(0, this, FShown);
        return false;
    }

private:
    std::function<void()> FShown;
};

class TQtNotifyArea : public TNotifyAreaBackend {
public:
    TQtNotifyArea();
    ~TQtNotifyArea() override;

    bool Add(const NOTIFYICONDATA& record, const TNotifyIcon& icon) override;
    bool Modify(const NOTIFYICONDATA& record, const TNotifyIcon& icon) override;
    bool Delete(const NOTIFYICONDATA& record, const TNotifyIcon& icon) override;
    void SetMenus(const TNotifyIcon& icon, const std::vector<TPopupMenu*>& menus) override;
    bool HostRuns() override;

private:
    using TKey = std::pair<HWND, UINT>;
    struct TShown {
        TNotifyIcon Icon;
        QPointer<QSystemTrayIcon> Tray;
        std::vector<TPopupMenu*> Menus;
        // The menu a StatusNotifierItem host draws (Qt exports it over DBusMenu): every item of
        // Menus; Rows says which item each action stands for, nullptr for the line between menus.
        std::unique_ptr<QMenu> Exported;
        std::vector<TMenuItem*> Rows;
        // The picture Tray was last given: a host is told of every change, and draws it anew.
        HICON ShownIcon = 0;
        // Which of the QSystemTrayIcons made in this process Tray is, counted from 1 as Qt does.
        int TrayCount = 0;
        // The tip as text and as Qt was given it.
        QString Tip;
        QString ShownTip;
    };

    void Show(const TKey& key, TShown& shown);
    void Update(TShown& shown);
    static void TitleXEmbedWindow(const QString& shownTip, const QString& tip);
    void ShowWaiting();
    void Export(const TKey& key, TShown& shown);
    void Sync(const TKey& key, TShown& shown);
    void SyncSoon();
    void Clicked(const TKey& key, std::size_t row);
    static void Activated(const TKey& key, QSystemTrayIcon::ActivationReason reason);

    std::map<TKey, TShown> FIcons;
    // NOTE: Qt picks StatusNotifierItem or XEmbed once, when it makes its first tray icon, and
    // keeps that choice; so no QSystemTrayIcon is made before a host of either kind runs.
    bool FHostSeen = false;
    // Qt's choice: a StatusNotifierItem host ran when the first tray icon was made.
    bool FStatusNotifier = false;
    bool FToldNoHost = false;
    bool FSyncPending = false;
    // Only while icons wait for a host.
    std::unique_ptr<THostWatch> FWatch;
    // Only once an XEmbed icon shows.
    std::unique_ptr<TTrayWindowWatch> FTrayWindows;
    // Ends the queued work of this backend with it.
    std::unique_ptr<QObject> FContext = std::make_unique<QObject>();
    static inline int FTraysMade = 0;
};

TQtNotifyArea::TQtNotifyArea()
{
    SetMenuChangeHook([this] { SyncSoon(); });
}

TQtNotifyArea::~TQtNotifyArea()
{
    SetMenuChangeHook(nullptr);
    for (auto& [key, shown] : FIcons)
        delete shown.Tray.data();
}

bool TQtNotifyArea::HostRuns()
{
    if (!FHostSeen) {
        // Asked right before the first tray icon is made, so as Qt will find it.
        FStatusNotifier = StatusNotifierHostRuns();
        FHostSeen = FStatusNotifier || XEmbedTrayRuns();
        if (FHostSeen)
            qCDebug(lcTray).noquote() << "tray host:" << (FStatusNotifier ? "StatusNotifierItem" : "XEmbed")
                                      << "on" << QGuiApplication::platformName();
        if (FHostSeen && FWatch) {
            FWatch.reset();
            QTimer::singleShot(0, FContext.get(), [this] { ShowWaiting(); });
        }
    }
    return FHostSeen;
}

bool TQtNotifyArea::Add(const NOTIFYICONDATA&, const TNotifyIcon& icon)
{
    auto [it, added]
        = FIcons.emplace(TKey { icon.Window, icon.ID }, TShown { icon, nullptr, {}, {}, {}, 0, 0, {}, {} });
    if (!added)
        return false;
    // Watched from the first miss on, and looked at again once watched, so that a host starting in
    // between is not missed; a host that has come shows the waiting icons (see HostRuns).
    if (!FWatch && !HostRuns()) {
        qCDebug(lcTray).noquote() << "no tray host on" << QGuiApplication::platformName()
                                  << "yet; watching for one";
        FWatch = std::make_unique<THostWatch>([this] { HostRuns(); });
    }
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

void TQtNotifyArea::SetMenus(const TNotifyIcon& icon, const std::vector<TPopupMenu*>& menus)
{
    auto it = FIcons.find({ icon.Window, icon.ID });
    if (it == FIcons.end())
        return;
    it->second.Menus = menus;
    Export(it->first, it->second);
}

void TQtNotifyArea::Show(const TKey& key, TShown& shown)
{
    // Parented to the application, so that none outlives it whatever the order of shutdown.
    shown.Tray = new QSystemTrayIcon(qApp);
    shown.TrayCount = ++FTraysMade;
    QObject::connect(shown.Tray.data(), &QSystemTrayIcon::activated,
        [key](QSystemTrayIcon::ActivationReason reason) { Activated(key, reason); });
    Export(key, shown);
    Update(shown);
}

void TQtNotifyArea::Update(TShown& shown)
{
    if (!shown.Tray)
        return;
    // Handles are never reused: the same handle is the same picture.
    if (shown.ShownIcon != shown.Icon.Icon || shown.Tray->icon().isNull()) {
        shown.Tray->setIcon(IconOfHandle(shown.Icon.Icon));
        shown.ShownIcon = shown.Icon.Icon;
    }
    const QString tip
        = QString::fromUtf8(shown.Icon.Tip.data(), static_cast<qsizetype>(shown.Icon.Tip.size()));
    // A StatusNotifierItem's tip title is plain text (markup belongs to its description), which
    // Plasma and Xfce show as it stands. QToolTip, which draws the XEmbed icon's tip, takes
    // anything that looks like markup for rich text: a disc title is not markup.
    QString shownTip = tip;
    if (!FStatusNotifier && Qt::mightBeRichText(tip))
        shownTip
            = QStringLiteral("<p style='white-space:pre'>") + tip.toHtmlEscaped() + QStringLiteral("</p>");
    if (shown.Tray->toolTip() != shownTip)
        shown.Tray->setToolTip(shownTip);
    shown.Tip = tip;
    shown.ShownTip = shownTip;
    if (!FStatusNotifier && !FTrayWindows) {
        FTrayWindows = std::make_unique<TTrayWindowWatch>([this] {
            for (auto& [key, icon] : FIcons)
                TitleXEmbedWindow(icon.ShownTip, icon.Tip);
        });
    }
    // Shown once it has a picture (Qt refuses to show an icon without one).
    if (!shown.Tray->isVisible() && !shown.Tray->icon().isNull())
        shown.Tray->show();
    if (!FStatusNotifier)
        TitleXEmbedWindow(shownTip, tip);
}

// NOTE: trays that make an XEmbed icon an item of their own (LXQt's, Plasma's xembedsniproxy) show
// the icon window's title as its tip, and read it again when the icon is drawn anew: Qt titles
// the window with the program's name, so the title is made the tip, and a new tip redraws it.
void TQtNotifyArea::TitleXEmbedWindow(const QString& shownTip, const QString& tip)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() != QLatin1String("QSystemTrayIconSys") || window->toolTip() != shownTip
            || window->windowTitle() == tip)
            continue;
        window->setWindowTitle(tip);
        window->update();
    }
}

void TQtNotifyArea::ShowWaiting()
{
    for (auto& [key, shown] : FIcons) {
        if (!shown.Tray)
            Show(key, shown);
    }
}

// XEmbed trays are left without the menu: Qt would open it itself on a right click there.
void TQtNotifyArea::Export(const TKey& key, TShown& shown)
{
    if (!shown.Tray || !FStatusNotifier || (shown.Menus.empty() && !shown.Exported))
        return;
    if (!shown.Exported) {
        shown.Exported = std::make_unique<QMenu>();
        // Hosts ask for the menu's state right before they draw it.
        QObject::connect(shown.Exported.get(), &QMenu::aboutToShow, FContext.get(), [this, key] {
            if (auto it = FIcons.find(key); it != FIcons.end())
                Sync(key, it->second);
        });
        Sync(key, shown);
        // NOTE: once exported, the menu stays for the tray icon's life: Qt keeps a pointer to it.
        shown.Tray->setContextMenu(shown.Exported.get());
        WatchMenuCalls(shown.TrayCount);
        return;
    }
    Sync(key, shown);
}

void TQtNotifyArea::Sync(const TKey& key, TShown& shown)
{
    if (!shown.Exported)
        return;
    std::vector<TMenuItem*> rows;
    for (TPopupMenu* menu : shown.Menus) {
        if (!rows.empty())
            rows.push_back(nullptr);
        for (int i = 0; i < menu->Items()->Count(); ++i)
            rows.push_back(menu->Items()->Items(i));
    }
    QMenu& exported = *shown.Exported;
    if (exported.actions().size() != static_cast<qsizetype>(rows.size())) {
        exported.clear();
        for (std::size_t row = 0; row < rows.size(); ++row) {
            QAction* action = exported.addAction(QString());
            QObject::connect(
                action, &QAction::triggered, FContext.get(), [this, key, row] { Clicked(key, row); });
        }
    }
    const QList<QAction*> actions = exported.actions();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        QAction* action = actions[static_cast<qsizetype>(row)];
        const TMenuItem* item = rows[row];
        const bool line = !item || item->IsLine();
        action->setSeparator(line);
        action->setText(line ? QString() : QString::fromStdString(item->Caption()));
        action->setEnabled(line || item->Enabled());
        // NOTE: hosts read whether an item can be checked only when they build it (LXQt, Plasma):
        // one that can is always exported so, and only its state changes.
        action->setCheckable(!line && item->Checkable());
        action->setChecked(!line && item->Checked());
        action->setVisible(!item || item->Visible());
    }
    shown.Rows = std::move(rows);
}

void TQtNotifyArea::SyncSoon()
{
    if (FSyncPending)
        return;
    FSyncPending = true;
    // Queued: items change in the middle of handlers, and go while their menus are being freed.
    QTimer::singleShot(0, FContext.get(), [this] {
        FSyncPending = false;
        for (auto& [key, shown] : FIcons)
            Sync(key, shown);
    });
}

void TQtNotifyArea::Clicked(const TKey& key, std::size_t row)
{
    auto it = FIcons.find(key);
    if (it == FIcons.end() || row >= it->second.Rows.size() || !it->second.Rows[row])
        return;
    TMenuItem* item = it->second.Rows[row];
    // The host may have shown an older state: only an item that is still there and could be
    // picked from an open menu runs.
    const auto& menus = it->second.Menus;
    const bool present = std::any_of(menus.begin(), menus.end(),
        [item](const TPopupMenu* menu) { return menu->Items()->IndexOf(item) >= 0; });
    // Qt has toggled a checkable action; the item's own state stands.
    SyncSoon();
    if (present && item->Selectable())
        Guarded([item] { item->Click(); });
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
