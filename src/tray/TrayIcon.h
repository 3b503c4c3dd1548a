#pragma once
// The tray icon: one icon with a tool tip in the notification area, kept there as its picture and
// tip change, and the mouse over it turned into events, clicks, double clicks and pop-up menus.
// All icons of a process share one registry (IconList) and one callback window; at most 100 icons
// exist at once. GUI thread only.
#include "platform/shell/ShellApi.h"
#include "runtime/Component.h"
#include "runtime/MessageWindow.h"
#include "runtime/qt/Icon.h"
#include "runtime/qt/ImageList.h"
#include "runtime/qt/Menus.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

enum TMouseButton { mbLeft, mbRight, mbMiddle };

enum TShiftStateFlag : unsigned {
    ssShift = 1u << 0,
    ssAlt = 1u << 1,
    ssCtrl = 1u << 2,
    ssLeft = 1u << 3,
    ssRight = 1u << 4,
    ssMiddle = 1u << 5,
    ssDouble = 1u << 6,
};
using TShiftState = unsigned;

using TMouseEvent
    = std::function<void(TObject* sender, TMouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(TObject* sender, TShiftState shift, int x, int y)>;

// The notification area reports mouse actions over an icon with this message.
constexpr UINT WM_TRAYICON = WM_USER + 200;

// Raised as EOutOfMemory when the registry is full or the notification area refuses an icon.
extern const char* const STrayIconError;

class TTrayIcon : public TComponent {
public:
    // Registers the icon; raises EOutOfMemory (STrayIconError) when 100 icons exist already. The owner
    // of the first icon should be a form: it owns the callback window.
    explicit TTrayIcon(TComponent* owner);
    // Removes the icon from the notification area if it is there.
    ~TTrayIcon() override;

    // Kept only: the icon never animates.
    TImageList* AnimateIcons() const { return FAnimateIcons; }
    void SetAnimateIcons(TImageList* value);
    // Milliseconds, never below 100; kept only.
    int AnimateRate() const { return FAnimateRate; }
    void SetAnimateRate(int value);

    bool AutoPopup() const { return FAutoPopup; }
    void SetAutoPopup(bool value) { FAutoPopup = value; }
    // While false the mouse over the icon does nothing; turning it off drops a waiting click.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);

    // The picture shown. Every change of it (a new handle included) reaches the notification area
    // at once while the icon is there.
    TIcon* Icon() const { return FIcon; }
    // Shares the picture of value; nullptr empties the picture and takes the icon out of the area.
    void SetIcon(TIcon* value);

    TPopupMenu* LBPopupMenu() const { return FLBPopupMenu; }
    void SetLBPopupMenu(TPopupMenu* value);
    TPopupMenu* RBPopupMenu() const { return FRBPopupMenu; }
    void SetRBPopupMenu(TPopupMenu* value);

    // At most 62 bytes as the Shift-JIS code page counts them (one for ASCII and half-width
    // katakana, two for any other character), cut before a character that would not fit whole;
    // text that is not UTF-8 is cut at 62 bytes. An unchanged text sends nothing.
    const std::string& TipHelp() const { return FTipHelp; }
    void SetTipHelp(const std::string& value);

    // True only while the icon has a picture; outside loading, true adds the icon and false removes
    // it. A refused add raises and leaves Visible true, InTray false.
    bool Visible() const { return FVisible; }
    void SetVisible(bool value);

    const TNotifyEvent& OnClick() const { return FOnClick; }
    void SetOnClick(TNotifyEvent handler) { FOnClick = std::move(handler); }
    const TNotifyEvent& OnDblClick() const { return FOnDblClick; }
    void SetOnDblClick(TNotifyEvent handler) { FOnDblClick = std::move(handler); }
    const TMouseMoveEvent& OnMouseMove() const { return FOnMouseMove; }
    void SetOnMouseMove(TMouseMoveEvent handler) { FOnMouseMove = std::move(handler); }
    const TMouseEvent& OnMouseDown() const { return FOnMouseDown; }
    void SetOnMouseDown(TMouseEvent handler) { FOnMouseDown = std::move(handler); }
    const TMouseEvent& OnMouseUp() const { return FOnMouseUp; }
    void SetOnMouseUp(TMouseEvent handler) { FOnMouseUp = std::move(handler); }

    int IconID() const { return FIconID; }
    bool InTray() const { return FInTray; }
    // A left click waits for the double-click time to pass.
    bool ClickPending() const { return FClickPending; }

protected:
    // Adds the icon if Visible (outside design mode).
    void Loaded() override;
    void Notification(TComponent* component, TOperation operation) override;

private:
    friend class TCallbackWindow;

    void IconChanged();
    void UpdateTray(DWORD operation);
    // Hands both menus to the notification area, for panels that draw the icon's menu themselves.
    void ExportMenus();

    TImageList* FAnimateIcons = nullptr;
    int FAnimateRate = 500;
    bool FAutoPopup = true;
    bool FEnabled = true;
    TIcon* FIcon = nullptr;
    TPopupMenu* FLBPopupMenu = nullptr;
    TPopupMenu* FRBPopupMenu = nullptr;
    std::string FTipHelp;
    bool FVisible = false;
    TNotifyEvent FOnClick;
    TNotifyEvent FOnDblClick;
    TMouseMoveEvent FOnMouseMove;
    TMouseEvent FOnMouseDown;
    TMouseEvent FOnMouseUp;
    int FIconID = 0;
    bool FInTray = false;
    std::unique_ptr<NOTIFYICONDATA> FIconData; // none in design mode
    bool FClickPending = false;
    // Expires with the icon, so that a click wait that ends later knows it is gone.
    std::shared_ptr<TTrayIcon*> FLife;
};

// The hidden window that receives the callback messages of every icon.
class TCallbackWindow : public TComponent {
public:
    explicit TCallbackWindow(TComponent* owner);
    ~TCallbackWindow() override;

    // Created on first use, together with the window of the owning form.
    HWND Handle();

private:
    void WndProc(TMessage& message);
    void TrayMessage(TMessage& message);
    // menu: which of the icon's menus, read again once the waiting messages have been handled.
    static void PopupSequence(TTrayIcon* icon, TPopupMenu* TTrayIcon::* menu, int x, int y);
    static void SingleClickDone(const std::weak_ptr<TTrayIcon*>& icon);

    HWND FHandle = 0;
};

// The wait that tells a single left click from the first half of a double click: a thread that
// sleeps the double-click time plus 50 ms on the application's loop, then has onTerminate run on
// the GUI thread and frees itself. Several may wait at once.
class TSingleClick {
public:
    // Starts at once; the completion is bound before the thread runs.
    static void Start(std::function<void()> onTerminate);

    // Waits in real time, at most timeout, until no click thread is running (tests).
    static bool WaitForIdle(std::chrono::milliseconds timeout);

    // Completions not yet due will not run, and the threads end without touching the loop again.
    // Waits (briefly: at most a click wait) until every click thread has ended, so that the loop
    // may go next. Called when the last icon goes, when a program ends.
    static void AbandonAll();
};

struct TIconListEntry {
    std::string ID; // the decimal text of the icon's IconID
    TTrayIcon* Icon;
};
// In order of registration; ids strictly increase along it.
const std::vector<TIconListEntry>& IconList();
// None until the first icon outside design mode is made, and again once its owner has freed it.
TCallbackWindow* CallbackWindow();
