#pragma once
// Pop-up menus and their items, as components over QMenu and QAction. A caption's "&" marks the
// access key ("&&" is a plain "&"); the caption "-" makes a separator. GUI thread only.
#include "runtime/Component.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* owner);
    ~TMenuItem() override; // leaves its parent item and frees its own children's place in it

    const std::string& Caption() const { return FCaption; }
    void SetCaption(std::string caption);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool enabled);
    // The check mark shows only while checked; picking an item never changes it by itself.
    bool Checked() const { return FChecked; }
    void SetChecked(bool checked);
    // The item carries a check mark now and then: a panel that draws the menu it is exported to
    // learns once, when it first builds the item, that it may show one. Checked items count too.
    bool Checkable() const { return FCheckable || FChecked; }
    void SetCheckable(bool checkable);
    bool Visible() const { return FVisible; }
    void SetVisible(bool visible);
    const TNotifyEvent& OnClick() const { return FOnClick; }
    void SetOnClick(TNotifyEvent handler) { FOnClick = std::move(handler); }

    bool IsLine() const { return FCaption == "-"; }
    // An item can be picked from an open menu: enabled, visible and not a separator.
    bool Selectable() const { return FEnabled && FVisible && !IsLine(); }

    // Children in menu order. Add moves an item from any other parent; Remove leaves it unparented.
    void Add(TMenuItem* item);
    void Insert(int index, TMenuItem* item);
    void Remove(TMenuItem* item);
    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises Exception with the list index error outside 0 .. Count-1.
    TMenuItem* Items(int index) const;
    int IndexOf(const TMenuItem* item) const;
    TMenuItem* Parent() const { return FParent; }

    // Raises OnClick, as picking the item does.
    virtual void Click();

    // The Qt action that shows this item, created on first use and kept in step with it.
    QAction* Action();

private:
    void UpdateAction();

    std::string FCaption;
    bool FEnabled = true;
    bool FChecked = false;
    bool FCheckable = false;
    bool FVisible = true;
    TNotifyEvent FOnClick;
    TMenuItem* FParent = nullptr;
    std::vector<TMenuItem*> FItems;
    QAction* FAction = nullptr;
};

class TPopupMenu : public TComponent {
public:
    explicit TPopupMenu(TComponent* owner);
    ~TPopupMenu() override;

    // The root item; the menu's entries are its children.
    TMenuItem* Items() const { return FItems; }

    // Shows the menu with its top-left corner at the screen point and returns once it has closed.
    // The picked item's OnClick has run by then; an exception from it went to the default error
    // handler. On Wayland, where a program can place no window, the menu opens as a frameless
    // window of its own where the compositor puts it; it closes on a choice, Escape or the loss of
    // the focus. While it is open, a Popup of the same menu brings it forward instead of opening
    // another, and one of another menu closes it first.
    virtual void Popup(int x, int y);

private:
    TMenuItem* FItems;
};

// Called after any change of an item's caption or state and after items were added or removed, in
// any menu; one hook per process (the notification area's copy of the tray menus).
void SetMenuChangeHook(std::function<void()> hook);

// Test hooks. A queued choice is taken by the next Popup instead of showing a menu, as if the user
// had picked that item (nullptr: the menu was dismissed). A choice that could not be picked in an
// open menu (disabled, hidden, a separator, another menu's) dismisses it. Every scripted popup is
// logged; menus really shown are not.
struct TPopupRecord {
    const TPopupMenu* Menu = nullptr;
    int X = 0;
    int Y = 0;
    const TMenuItem* Picked = nullptr; // nullptr when dismissed
};
void SetNextPopupChoice(TMenuItem* item);
const std::vector<TPopupRecord>& PopupLog();
void ResetPopupHooks();
