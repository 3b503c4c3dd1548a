/*
 * Keeps the registry of tray icons, sends their state to the notification area and turns its
 * messages into events. Property setters change an icon's fields and then call UpdateTray or
 * ExportMenus, which pass the state on while the icon is in the area. Mouse messages reach the
 * shared TCallbackWindow, which finds the icon by its id and raises its handlers or pops up a
 * menu. A left click with an OnClick handler goes through TSingleClick, whose thread sleeps out
 * the double-click time and posts SingleClickDone back to the GUI thread. The last icon to go
 * abandons such waits before the loop can be destroyed.
 */
#include "tray/TrayIcon.h"

#include "platform/profile/AnsiText.h"
#include "platform/system/Foreground.h"
#include "platform/system/Mouse.h"
#include "runtime/Application.h"
#include "runtime/Exceptions.h"
#include "runtime/StringList.h"
#include "runtime/qt/Form.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

const char* const STrayIconError = "タスクトレイにアイコンを登録できません。";

namespace {

constexpr int MaxIcons = 100;
constexpr std::size_t MaxTipBytes = 62;

std::vector<TIconListEntry> Icons;
// Made by the first icon outside design mode, or by UpdateTray if it has gone since; its own
// destructor clears this pointer.
TCallbackWindow* Callback = nullptr;

// What the character of valid UTF-8 at text[at] takes in the Shift-JIS code page the limit is
// counted in: one byte for ASCII and half-width katakana, two for everything else (a character the
// code page lacks included). Sets length to the character's length in UTF-8.
std::size_t ShiftJisBytes(const std::string& text, std::size_t at, std::size_t& length)
{
    const auto byte
        = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(text[i])); };
    const unsigned lead = byte(at);
    length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (length == 1)
        return 1;
    if (length == 3) {
        // Puts the code point together from the three bytes: EF BD B1 gives 0xF000, 0xF40 and
        // 0x31, so U+FF71, a half-width katakana of one byte. The bytes after the lead are read
        // without a bounds check, which is why CutTip tests the text first.
        const unsigned code = ((lead & 0x0F) << 12) | ((byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
        if (code >= 0xFF61 && code <= 0xFF9F)
            return 1;
    }
    return 2;
}

// Cuts text to at most limit bytes of Shift-JIS, between characters. Text that is not UTF-8 is cut
// at limit bytes.
std::string CutTip(const std::string& text, std::size_t limit)
{
    if (!IsValidUtf8(text))
        return text.substr(0, limit);
    std::size_t used = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t length = 0;
        const std::size_t bytes = ShiftJisBytes(text, at, length);
        // A two-byte character that comes when 61 of 62 bytes are used is left out whole, and the
        // tip ends at 61.
        if (used + bytes > limit)
            break;
        used += bytes;
        at += length;
    }
    return text.substr(0, at);
}

} // namespace

const std::vector<TIconListEntry>& IconList()
{
    return Icons;
}

TCallbackWindow* CallbackWindow()
{
    return Callback;
}

// ---- TTrayIcon ----

TTrayIcon::TTrayIcon(TComponent* owner)
    : TComponent(owner)
{
    int id = 1;
    if (!Icons.empty()) {
        // One more than the last id, so ids rise along the list: after 1, 2 and 3, removing 2
        // still gives 4 next. An id can come back once the icons at the end of the list have gone.
        id = StrToInt(Icons.back().ID) + 1;
        if (Icons.size() > MaxIcons - 1)
            throw EOutOfMemory(STrayIconError);
    }
    FIconID = id;
    FIcon = new TIcon();
    FTipHelp = "TipHelp";
    FLife = std::make_shared<TTrayIcon*>(this);
    try {
        // In design mode FIconData stays null, and that alone makes UpdateTray and ExportMenus do
        // nothing.
        if (!(ComponentState() & csDesigning)) {
            FIcon->SetOnChange([this](TObject*) { IconChanged(); });
            if (!Callback)
                Callback = new TCallbackWindow(owner);
            FIconData = std::make_unique<NOTIFYICONDATA>();
            std::memset(FIconData.get(), 0, sizeof(NOTIFYICONDATA));
            FIconData->cbSize = NOTIFYICONDATA_SIZE;
            FIconData->uCallbackMessage = WM_TRAYICON;
            FIconData->uID = static_cast<UINT>(FIconID);
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the raw pointer
        // is freed here. The registry entry is added after this block, so none is left behind.
        delete FIcon;
        throw;
    }
    Icons.push_back({ IntToStr(FIconID), this });
}

TTrayIcon::~TTrayIcon()
{
    if (!(ComponentState() & csDesigning) && FInTray)
        UpdateTray(NIM_DELETE);
    FIconData.reset();
    const std::string id = IntToStr(FIconID);
    auto it = std::find_if(Icons.begin(), Icons.end(), [&](const TIconListEntry& e) { return e.ID == id; });
    if (it != Icons.end())
        Icons.erase(it);
    // From here on a click wait that ends late finds its weak pointer expired and leaves this icon
    // alone.
    FLife.reset();
    // Unhooked before the delete, so that no change of the picture calls back into an icon being
    // destroyed.
    FIcon->SetOnChange(nullptr);
    delete FIcon;
    if (Icons.empty()) {
        // Comes before the callback window goes, and may block while the click threads finish
        // their sleep.
        TSingleClick::AbandonAll();
        // A window nobody owns goes with the last icon.
        if (Callback && !Callback->Owner())
            delete Callback;
    }
}

void TTrayIcon::SetAnimateIcons(TImageList* value)
{
    if (value != FAnimateIcons)
        FAnimateIcons = value;
    if (FAnimateIcons)
        FAnimateIcons->FreeNotification(this);
}

void TTrayIcon::SetAnimateRate(int value)
{
    if (value != FAnimateRate)
        FAnimateRate = value < 100 ? 100 : value;
}

void TTrayIcon::SetEnabled(bool value)
{
    if (value == FEnabled)
        return;
    FEnabled = value;
    // The click thread sleeps on; SingleClickDone finds the flag cleared and raises nothing.
    if (!FEnabled)
        FClickPending = false;
}

void TTrayIcon::SetIcon(TIcon* value)
{
    if (value == FIcon)
        return;
    if (value) {
        // Assigns into the icon's own TIcon, which keeps its change handler, so FIcon stays the
        // same object for the tray icon's whole life.
        FIcon->Assign(value);
        return;
    }
    FIcon->SetHandle(0);
    SetVisible(false);
}

void TTrayIcon::SetLBPopupMenu(TPopupMenu* value)
{
    if (value != FLBPopupMenu)
        FLBPopupMenu = value;
    // Asks the menu to report its end, which Notification needs to clear the reference.
    if (FLBPopupMenu)
        FLBPopupMenu->FreeNotification(this);
    ExportMenus();
}

void TTrayIcon::SetRBPopupMenu(TPopupMenu* value)
{
    if (value != FRBPopupMenu)
        FRBPopupMenu = value;
    if (FRBPopupMenu)
        FRBPopupMenu->FreeNotification(this);
    ExportMenus();
}

void TTrayIcon::SetTipHelp(const std::string& value)
{
    // Cut before comparing, so that a text differing only beyond the limit sends nothing. Forty
    // two-byte characters become 31, which take exactly 62 bytes.
    std::string tip = CutTip(value, MaxTipBytes);
    if (tip == FTipHelp)
        return;
    FTipHelp = std::move(tip);
    if (!(ComponentState() & csDesigning) && FInTray)
        UpdateTray(NIM_MODIFY);
}

void TTrayIcon::SetVisible(bool value)
{
    if (value == FVisible)
        return;
    // Asking to show an icon without a picture leaves FVisible false. While loading, only this
    // value is kept, and Loaded acts on it later.
    FVisible = value && !FIcon->Empty();
    if (ComponentState() & (csDesigning | csLoading))
        return;
    if (FVisible)
        UpdateTray(NIM_ADD);
    else if (FInTray)
        UpdateTray(NIM_DELETE);
}

void TTrayIcon::Loaded()
{
    if (!(ComponentState() & csDesigning)) {
        try {
            UpdateTray(NIM_ADD);
        } catch (...) {
            // Loading has ended all the same; later changes of Visible must reach the area.
            TComponent::Loaded();
            throw;
        }
    }
    TComponent::Loaded();
}

void TTrayIcon::Notification(TComponent* component, TOperation operation)
{
    TComponent::Notification(component, operation);
    if (operation != TOperation::opRemove || !component)
        return;
    // NOTE: the component is past its own destructor here, so its class can no longer be asked;
    // the references themselves say what it was.
    // Both menus, when one serves both buttons: a reference left behind would dangle.
    if (component == FLBPopupMenu)
        FLBPopupMenu = nullptr;
    if (component == FRBPopupMenu)
        FRBPopupMenu = nullptr;
    if (component == FAnimateIcons)
        FAnimateIcons = nullptr;
    ExportMenus();
}

void TTrayIcon::IconChanged()
{
    if (FInTray)
        UpdateTray(NIM_MODIFY);
}

void TTrayIcon::UpdateTray(DWORD operation)
{
    if (!FIconData)
        return;
    NOTIFYICONDATA& data = *FIconData;
    // The picture and tip are filled in afresh for every operation, while hWnd is set only on
    // adding, so a later change or removal names the same window.
    data.hIcon = FIcon->Handle();
    std::memset(data.szTip, 0, sizeof data.szTip);
    // Copies at most one byte less than the buffer holds, so the zero written by memset still ends
    // the tip.
    std::memcpy(data.szTip, FTipHelp.data(), std::min(FTipHelp.size(), sizeof data.szTip - 1));
    data.uFlags = FTipHelp.empty() ? (NIF_MESSAGE | NIF_ICON) : (NIF_MESSAGE | NIF_ICON | NIF_TIP);
    switch (operation) {
    case NIM_ADD:
        // Loaded asks for the add whatever Visible says, so the test is made here.
        if (!FVisible)
            return;
        if (!Callback)
            Callback = new TCallbackWindow(Owner());
        data.hWnd = Callback->Handle();
        if (!Shell_NotifyIcon(NIM_ADD, &data))
            throw EOutOfMemory(STrayIconError);
        // Set only once the area has taken the icon; after a refusal, later changes and the
        // destructor send nothing for it.
        FInTray = true;
        // Menus assigned before the icon was in the area were not exported then, so they are
        // handed over now.
        ExportMenus();
        break;
    case NIM_MODIFY:
        if (!Shell_NotifyIcon(NIM_MODIFY, &data))
            throw EOutOfMemory(STrayIconError);
        break;
    case NIM_DELETE:
        // The result is not looked at: the icon counts as removed either way, and the destructor
        // gets no exception from a refusal.
        Shell_NotifyIcon(NIM_DELETE, &data);
        FInTray = false;
        break;
    default:
        break;
    }
}

void TTrayIcon::ExportMenus()
{
    if (!FInTray || !FIconData)
        return;
    std::vector<TPopupMenu*> menus;
    for (TPopupMenu* menu : { FLBPopupMenu, FRBPopupMenu }) {
        // A menu that serves both buttons is listed once.
        if (menu && std::find(menus.begin(), menus.end(), menu) == menus.end())
            menus.push_back(menu);
    }
    TNotifyArea::Instance().SetMenus(FIconData->hWnd, FIconData->uID, menus);
}

// ---- TCallbackWindow ----

TCallbackWindow::TCallbackWindow(TComponent* owner)
    : TComponent(owner)
{
}

TCallbackWindow::~TCallbackWindow()
{
    if (FHandle)
        DeallocateHWnd(FHandle);
    if (Callback == this)
        Callback = nullptr;
}

HWND TCallbackWindow::Handle()
{
    if (!FHandle) {
        if (auto* form = dynamic_cast<TForm*>(Owner()))
            form->Handle();
        FHandle = AllocateHWnd([this](TMessage& message) { WndProc(message); });
    }
    return FHandle;
}

void TCallbackWindow::WndProc(TMessage& message)
{
    if (message.Msg == WM_TRAYICON)
        TrayMessage(message);
    else
        message.Result = DefWindowProc(FHandle, message.Msg, message.WParam, message.LParam);
}

void TCallbackWindow::TrayMessage(TMessage& message)
{
    message.Result = 0;
    // WParam carries the uID given at the add. Looking it up in the registry means that a message
    // still under way for a freed icon finds no entry and is dropped.
    const std::string id = IntToStr(static_cast<long long>(message.WParam));
    auto it = std::find_if(Icons.begin(), Icons.end(), [&](const TIconListEntry& e) { return e.ID == id; });
    if (it == Icons.end())
        return;
    TTrayIcon* icon = it->Icon;
    if (!icon->FEnabled)
        return;
    TPoint cursor;
    GetCursorPos(cursor);
    const int x = cursor.X;
    const int y = cursor.Y;

    // Handlers are called on copies: one may free its icon or assign another handler while it runs.
    const auto raise = [](const auto& handler, auto&&... args) {
        if (auto copy = handler)
            copy(args...);
    };
    switch (static_cast<UINT>(message.LParam)) {
    case WM_MOUSEMOVE:
        raise(icon->FOnMouseMove, icon, 0, x, y);
        break;
    case WM_LBUTTONDOWN:
        if (icon->FLBPopupMenu && icon->FAutoPopup)
            PopupSequence(icon, &TTrayIcon::FLBPopupMenu, x, y);
        else
            raise(icon->FOnMouseDown, icon, mbLeft, ssLeft, x, y);
        break;
    case WM_LBUTTONUP:
        // An OnMouseUp handler takes the place of OnClick. Otherwise the first release sets the
        // flag and starts the wait; in a double click, the second release clears it, so the wait
        // ends without OnClick.
        if (icon->FOnMouseUp) {
            raise(icon->FOnMouseUp, icon, mbLeft, ssLeft, x, y);
        } else if (!icon->FOnClick) {
            icon->FClickPending = false;
        } else if (icon->FClickPending) {
            icon->FClickPending = false;
        } else {
            icon->FClickPending = true;
            std::weak_ptr<TTrayIcon*> life = icon->FLife;
            TSingleClick::Start([life] { SingleClickDone(life); });
        }
        break;
    case WM_LBUTTONDBLCLK:
        // Set again so that the release that follows clears the flag and does not start a new
        // wait.
        icon->FClickPending = true;
        raise(icon->FOnDblClick, icon);
        break;
    case WM_RBUTTONDOWN:
        if (icon->FRBPopupMenu && icon->FAutoPopup)
            PopupSequence(icon, &TTrayIcon::FRBPopupMenu, x, y);
        else
            raise(icon->FOnMouseDown, icon, mbRight, ssRight, x, y);
        break;
    case WM_RBUTTONUP:
        raise(icon->FOnMouseUp, icon, mbRight, ssRight, x, y);
        break;
    case WM_MBUTTONDOWN:
        raise(icon->FOnMouseDown, icon, mbMiddle, ssMiddle, x, y);
        break;
    case WM_MBUTTONUP:
        raise(icon->FOnMouseUp, icon, mbMiddle, ssMiddle, x, y);
        break;
    default: // WM_RBUTTONDBLCLK and anything else
        break;
    }
}

void TCallbackWindow::PopupSequence(TTrayIcon* icon, TPopupMenu* TTrayIcon::* menu, int x, int y)
{
    if (auto* form = dynamic_cast<TForm*>(icon->Owner())) {
        // Taken before messages are processed, as icon may not be touched afterwards until this
        // shows it still exists.
        const std::weak_ptr<TTrayIcon*> life = icon->FLife;
        SetForegroundWindow(form->Handle());
        Application().ProcessMessages();
        // The messages handled meanwhile may have freed the icon or its menu, or set another menu.
        if (life.expired())
            return;
    }
    TPopupMenu* shown = icon->*menu;
    if (!shown)
        return;
    // NOTE: the icon or the menu may be gone once this returns; nothing is done afterwards.
    shown->Popup(x, y);
}

void TCallbackWindow::SingleClickDone(const std::weak_ptr<TTrayIcon*>& life)
{
    TTrayIcon* icon = nullptr;
    // The shared pointer must not outlive this if statement. Were it held while OnClick runs,
    // FLife would not expire with a freed icon, and TClearPending would write to freed memory.
    if (std::shared_ptr<TTrayIcon*> alive = life.lock())
        icon = *alive;
    else
        return;
    // Cleared once OnClick is done, also when it raises, so that a failing handler does not leave a
    // click waiting for ever; an icon the handler has freed is left alone.
    struct TClearPending {
        const std::weak_ptr<TTrayIcon*>& Life;
        ~TClearPending()
        {
            if (std::shared_ptr<TTrayIcon*> alive = Life.lock())
                (*alive)->FClickPending = false;
        }
    } clear { life };
    // False when a second release or SetEnabled(false) has cancelled the click during the wait.
    if (icon->FClickPending) {
        if (TNotifyEvent handler = icon->FOnClick)
            handler(icon);
    }
}

// ---- TSingleClick ----

namespace {

// One click's wait, shared by its thread and the closure posted to the loop. Lock makes the
// thread's look at Abandoned and its Post one step as seen by AbandonAll.
struct TClickWait {
    std::mutex Lock;
    bool Abandoned = false;
    TEventLoop* Loop = nullptr;
    std::function<void()> OnTerminate;
};

// Lock guards Waiting and Running. The pointers are weak so that a finished wait is freed and not
// kept by the list.
struct TClickWaits {
    std::mutex Lock;
    std::condition_variable Idle;
    std::vector<std::weak_ptr<TClickWait>> Waiting;
    int Running = 0;
};

// Never destroyed: a thread still asleep when the process ends must find it on waking.
TClickWaits& Waits()
{
    static TClickWaits* waits = new TClickWaits;
    return *waits;
}

// Must be a thread's last step after using the loop, because AbandonAll takes Running at zero to
// mean that no thread needs the loop any more.
void ClickThreadEnded()
{
    TClickWaits& waits = Waits();
    {
        std::lock_guard lock(waits.Lock);
        --waits.Running;
    }
    waits.Idle.notify_all();
}

} // namespace

void TSingleClick::Start(std::function<void()> onTerminate)
{
    auto wait = std::make_shared<TClickWait>();
    wait->Loop = &Application().Loop();
    wait->OnTerminate = std::move(onTerminate);
    // A double-click time of 500 ms gives a sleep of 550 ms.
    const int ms = static_cast<int>(GetDoubleClickTime()) + 50;
    TClickWaits& waits = Waits();
    {
        std::lock_guard lock(waits.Lock);
        std::erase_if(waits.Waiting, [](const std::weak_ptr<TClickWait>& w) { return w.expired(); });
        waits.Waiting.push_back(wait);
        // Counted before the thread starts, so that a waiter cannot see zero while one is about to
        // run; the catch below takes it back if the thread cannot be made.
        ++waits.Running;
    }
    try {
        std::thread([wait, ms] {
            wait->Loop->Sleep(ms);
            {
                // If AbandonAll gets the lock first, nothing is posted; if it comes after the
                // Post, the closure sees the flag when it runs and does nothing.
                std::lock_guard lock(wait->Lock);
                if (!wait->Abandoned)
                    wait->Loop->Post([wait] {
                        if (!wait->Abandoned)
                            wait->OnTerminate();
                    });
            }
            ClickThreadEnded();
        }).detach();
    } catch (...) {
        ClickThreadEnded();
        throw;
    }
}

bool TSingleClick::WaitForIdle(std::chrono::milliseconds timeout)
{
    TClickWaits& waits = Waits();
    std::unique_lock lock(waits.Lock);
    // False when the time runs out with a thread still running.
    return waits.Idle.wait_for(lock, timeout, [&] { return waits.Running == 0; });
}

void TSingleClick::AbandonAll()
{
    TClickWaits& waits = Waits();
    std::unique_lock lock(waits.Lock);
    for (const auto& weak : waits.Waiting) {
        if (auto wait = weak.lock()) {
            std::lock_guard waitLock(wait->Lock);
            wait->Abandoned = true;
        }
    }
    waits.Waiting.clear();
    // The sleeping threads use the loop, which the program destroys next: wait for them, at most
    // their sleep and some margin, so that an end of the program can never hang here.
    const auto limit = std::chrono::milliseconds(GetDoubleClickTime() + 50 + 5000);
    // Waiting releases waits.Lock, which ClickThreadEnded needs to count down. With a double-click
    // time of 500 ms it gives up after 5550 ms.
    waits.Idle.wait_for(lock, limit, [&] { return waits.Running == 0; });
}
