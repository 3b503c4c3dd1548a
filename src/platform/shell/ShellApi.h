#pragma once
// The notification area of the desktop (the task tray): icons with a picture and a tool tip,
// added, changed and removed through Shell_NotifyIcon, and a callback message sent to an icon's
// window for every mouse action over it. One per process, GUI thread only. Which backend shows the
// icons is chosen at start: Qt's tray icons in the program, a recording one in tests.
#include "runtime/MessageWindow.h"
#include "runtime/Types.h"
#include "runtime/qt/Icon.h"

#include <memory>
#include <string>
#include <vector>

class TPopupMenu;

constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;

constexpr UINT NIF_MESSAGE = 1;
constexpr UINT NIF_ICON = 2;
constexpr UINT NIF_TIP = 4;

// The mouse messages a callback carries in its lParam.
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;

// The notify-icon record. cbSize must be NOTIFYICONDATA_SIZE, the record's size in the oldest
// layout, which every notification area takes; an icon is named by its window and id together.
constexpr DWORD NOTIFYICONDATA_SIZE = 88;
struct NOTIFYICONDATA {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags; // which of the three fields below the call sets
    UINT uCallbackMessage; // NIF_MESSAGE
    HICON hIcon; // NIF_ICON
    // NIF_TIP: UTF-8, ends at its first zero byte or with the buffer. Room for any tip that fits
    // 64 bytes of Shift-JIS, at most three bytes of UTF-8 for each of its bytes.
    char szTip[192];
};

// NIM_ADD an icon that is not there yet, NIM_MODIFY or NIM_DELETE one that is; nonzero when the
// area took the call. A null record, a wrong cbSize or another message answers 0.
BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA* data);

// One icon as the area holds it after the calls so far. CallbackMessage 0: no callbacks.
struct TNotifyIcon {
    HWND Window = 0;
    UINT ID = 0;
    UINT CallbackMessage = 0;
    HICON Icon = 0;
    std::string Tip;
};

// What shows the icons. Each call answers whether it was taken; record is the caller's record as
// passed, icon the icon as it would stand after the call (for a delete, as it stood).
class TNotifyAreaBackend {
public:
    virtual ~TNotifyAreaBackend() = default;
    virtual bool Add(const NOTIFYICONDATA& record, const TNotifyIcon& icon) = 0;
    virtual bool Modify(const NOTIFYICONDATA& record, const TNotifyIcon& icon) = 0;
    virtual bool Delete(const NOTIFYICONDATA& record, const TNotifyIcon& icon) = 0;
    // The menus of an icon, for desktops whose panel draws an icon's menu itself; see
    // TNotifyArea::SetMenus. The others have no use for them.
    virtual void SetMenus(const TNotifyIcon&, const std::vector<TPopupMenu*>&) { }
    // Whether a notification area has come that shows the icons (a desktop without one leaves
    // them unseen).
    virtual bool HostRuns() { return true; }
};

class TNotifyArea {
public:
    static TNotifyArea& Instance();

    // Shows the icons from now on with backend (none: every call answers 0); forgets every icon.
    void SetBackend(std::shared_ptr<TNotifyAreaBackend> backend);
    TNotifyAreaBackend* Backend() const { return FBackend.get(); }

    BOOL NotifyIcon(DWORD message, const NOTIFYICONDATA* data);

    // The menus the icon's clicks open, in order; a panel that draws the icon's menu itself shows
    // all their items in one menu, a line between two, each running its own OnClick. The menus must
    // outlive the icon or be handed again without them first. Nothing for an unknown icon.
    void SetMenus(HWND window, UINT id, const std::vector<TPopupMenu*>& menus);

    // For backends: a mouse action over an icon. Sends the icon's callback message to its window
    // with wParam the id and lParam the mouse message; nothing for an unknown icon or one added
    // without a callback message.
    void MouseAction(HWND window, UINT id, UINT mouseMessage);

    const TNotifyIcon* Find(HWND window, UINT id) const;
    const std::vector<TNotifyIcon>& Icons() const { return FIcons; }

private:
    std::shared_ptr<TNotifyAreaBackend> FBackend;
    std::vector<TNotifyIcon> FIcons;
};

// The tip bytes of a record: up to the first zero byte, never past the buffer.
std::string TipOf(const NOTIFYICONDATA& record);
