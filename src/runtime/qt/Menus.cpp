#include "runtime/qt/Menus.h"

#include "runtime/Application.h"
#include "runtime/Exceptions.h"

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <deque>

namespace {

std::deque<TMenuItem*> NextChoices;
std::vector<TPopupRecord> Log;
std::function<void()> ChangeHook;

void Changed()
{
    if (ChangeHook)
        ChangeHook();
}

bool OnWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// The menu open in a window of its own (Wayland), and the menu it shows.
QPointer<QMenu> WindowMenu;
const TPopupMenu* WindowMenuOwner = nullptr;

// The menu in a window of its own: it closes on every sign that its window has lost the focus,
// once it has had it (a slow program may miss one of them: the window's deactivation, its active
// state, the application's focus window, the application going inactive), and a click on an item
// picks it.
class TWindowMenu : public QObject {
public:
    explicit TWindowMenu(QMenu& menu)
        : FMenu(menu)
    {
        menu.installEventFilter(this);
        if (QWindow* window = menu.windowHandle())
            connect(window, &QWindow::activeChanged, this, [this, window] { Active(window->isActive()); });
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
            [this](QWindow* focus) { Active(focus && focus == FMenu.windowHandle()); });
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive)
                Active(false);
        });
    }

    // The item a click picked, if one did.
    QAction* Chosen() const { return FChosen; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::WindowActivate:
            Active(true);
            break;
        case QEvent::WindowDeactivate:
            Active(false);
            break;
        case QEvent::MouseButtonRelease:
            return Clicked(*static_cast<QMouseEvent*>(event));
        default:
            break;
        }
        return false;
    }

private:
    void Active(bool active)
    {
        if (active)
            FHadFocus = true;
        else if (FHadFocus && FMenu.isVisible())
            FMenu.hide();
    }

    // WORKAROUND: Qt 6.4's QMenu in a window that is no popup highlights the item under the
    // pointer but takes no click on it (keys work): the click is the choice, and closes the menu.
    bool Clicked(const QMouseEvent& mouse)
    {
        if (mouse.button() != Qt::LeftButton)
            return false;
        QAction* action = FMenu.actionAt(mouse.position().toPoint());
        if (action && !action->isSeparator() && action->isEnabled() && action->isVisible()
            && !action->menu()) {
            FChosen = action;
            FMenu.hide();
        }
        return true;
    }

    QMenu& FMenu;
    bool FHadFocus = false;
    QPointer<QAction> FChosen;
};

// NOTE: a Wayland client can neither place a window nor open a popup without a parent window and
// the serial of an input event, which a tray program never has; a menu without them becomes an
// ordinary tiled or framed window. So the menu is its own small window, fixed in size (which
// tiling compositors float), and asks for the keyboard with the activation token the tray host
// handed over (Qt keeps it in XDG_ACTIVATION_TOKEN).
QAction* ExecInWindow(QMenu& menu, const TPopupMenu* owner, int x, int y)
{
    menu.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    menu.setWindowTitle(QGuiApplication::applicationDisplayName());
    menu.setFixedSize(menu.sizeHint());
    // The platform window now, so that its signs of focus can be followed from the start.
    menu.winId();
    TWindowMenu window(menu);
    WindowMenu = &menu;
    WindowMenuOwner = owner;
    QTimer::singleShot(0, &menu, [&menu] { menu.activateWindow(); });
    QAction* chosen = menu.exec(QPoint(x, y));
    if (!chosen)
        chosen = window.Chosen();
    if (WindowMenu == &menu)
        WindowMenuOwner = nullptr;
    return chosen;
}

bool IsDescendant(const TMenuItem* item, const TMenuItem* root)
{
    for (const TMenuItem* p = item ? item->Parent() : nullptr; p; p = p->Parent()) {
        if (p == root)
            return true;
    }
    return false;
}

} // namespace

TMenuItem::TMenuItem(TComponent* owner)
    : TComponent(owner)
{
}

TMenuItem::~TMenuItem()
{
    for (TMenuItem* child : FItems)
        child->FParent = nullptr;
    FItems.clear();
    if (FParent)
        FParent->Remove(this);
    delete FAction;
}

void TMenuItem::SetCaption(std::string caption)
{
    FCaption = std::move(caption);
    UpdateAction();
}

void TMenuItem::SetEnabled(bool enabled)
{
    FEnabled = enabled;
    UpdateAction();
}

void TMenuItem::SetChecked(bool checked)
{
    FChecked = checked;
    UpdateAction();
}

void TMenuItem::SetCheckable(bool checkable)
{
    FCheckable = checkable;
    UpdateAction();
}

void TMenuItem::SetVisible(bool visible)
{
    FVisible = visible;
    UpdateAction();
}

void TMenuItem::Add(TMenuItem* item)
{
    Insert(Count(), item);
}

void TMenuItem::Insert(int index, TMenuItem* item)
{
    if (!item || item == this)
        return;
    if (item->FParent)
        item->FParent->Remove(item);
    index = std::clamp(index, 0, Count());
    FItems.insert(FItems.begin() + index, item);
    item->FParent = this;
    Changed();
}

void TMenuItem::Remove(TMenuItem* item)
{
    auto it = std::find(FItems.begin(), FItems.end(), item);
    if (it == FItems.end())
        return;
    FItems.erase(it);
    item->FParent = nullptr;
    Changed();
}

TMenuItem* TMenuItem::Items(int index) const
{
    if (index < 0 || index >= Count())
        throw Exception(Format("ﾘｽﾄのｲﾝﾃﾞｯｸｽが範囲を超えています (%d)", index));
    return FItems[index];
}

int TMenuItem::IndexOf(const TMenuItem* item) const
{
    auto it = std::find(FItems.begin(), FItems.end(), item);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TMenuItem::Click()
{
    if (FOnClick)
        FOnClick(this);
}

QAction* TMenuItem::Action()
{
    if (!FAction) {
        FAction = new QAction();
        UpdateAction();
    }
    return FAction;
}

void TMenuItem::UpdateAction()
{
    Changed();
    if (!FAction)
        return;
    FAction->setSeparator(IsLine());
    // A separator's text would be drawn along its line by some styles.
    FAction->setText(IsLine() ? QString() : QString::fromStdString(FCaption));
    FAction->setEnabled(FEnabled);
    // A checkable action draws an empty box in some styles; only a checked item is checkable.
    FAction->setCheckable(FChecked);
    FAction->setChecked(FChecked);
    FAction->setVisible(FVisible);
}

TPopupMenu::TPopupMenu(TComponent* owner)
    : TComponent(owner)
    , FItems(new TMenuItem(this))
{
}

TPopupMenu::~TPopupMenu() = default; // the root item is owned, and freed with the menu

void TPopupMenu::Popup(int x, int y)
{
    TMenuItem* picked = nullptr;
    if (!NextChoices.empty()) {
        TMenuItem* choice = NextChoices.front();
        NextChoices.pop_front();
        if (choice && choice->Selectable() && IsDescendant(choice, FItems))
            picked = choice;
        Log.push_back({ this, x, y, picked });
    } else {
        if (OnWayland() && WindowMenu) {
            if (WindowMenuOwner == this) {
                WindowMenu->activateWindow();
                return;
            }
            WindowMenu->hide();
        }
        QMenu menu;
        for (int i = 0; i < FItems->Count(); ++i)
            menu.addAction(FItems->Items(i)->Action());
        QAction* chosen = OnWayland() ? ExecInWindow(menu, this, x, y) : menu.exec(QPoint(x, y));
        for (int i = 0; i < FItems->Count() && chosen; ++i) {
            TMenuItem* item = FItems->Items(i);
            if (item->Action() == chosen) {
                // Qt toggles a checkable action when it is triggered; the item's state stands.
                item->SetChecked(item->Checked());
                picked = item;
            }
        }
    }
    if (picked)
        Guarded([picked] { picked->Click(); });
}

void SetMenuChangeHook(std::function<void()> hook)
{
    ChangeHook = std::move(hook);
}

void SetNextPopupChoice(TMenuItem* item)
{
    NextChoices.push_back(item);
}

const std::vector<TPopupRecord>& PopupLog()
{
    return Log;
}

void ResetPopupHooks()
{
    NextChoices.clear();
    Log.clear();
}
