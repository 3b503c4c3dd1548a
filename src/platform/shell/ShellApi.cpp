/*
 * Keeps the list of notification icons and stands between the program and the backend that shows
 * them. A request is checked against the list first, then the backend is asked with the icon as it
 * would become, and the list changes only when the backend agrees. Mouse actions come back through
 * MouseAction, which looks the icon up and sends the callback message to its window.
 */
#include "platform/shell/ShellApi.h"

#include <algorithm>
#include <cstring>

namespace {

// A field whose flag is missing keeps its value, so a modify with NIF_TIP alone leaves the picture
// and the callback message as they were.
void Apply(const NOTIFYICONDATA& record, TNotifyIcon& icon)
{
    if (record.uFlags & NIF_MESSAGE)
        icon.CallbackMessage = record.uCallbackMessage;
    if (record.uFlags & NIF_ICON)
        icon.Icon = record.hIcon;
    if (record.uFlags & NIF_TIP)
        icon.Tip = TipOf(record);
}

} // namespace

std::string TipOf(const NOTIFYICONDATA& record)
{
    // A tip that fills all 192 bytes has no zero at its end, so the length is bounded by the
    // buffer.
    return std::string(record.szTip, strnlen(record.szTip, sizeof record.szTip));
}

BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA* data)
{
    return TNotifyArea::Instance().NotifyIcon(message, data);
}

TNotifyArea& TNotifyArea::Instance()
{
    static TNotifyArea area;
    return area;
}

void TNotifyArea::SetBackend(std::shared_ptr<TNotifyAreaBackend> backend)
{
    FBackend = std::move(backend);
    // The old backend gets no Delete for these icons. A later NIM_MODIFY of one answers 0 until it
    // is added again.
    FIcons.clear();
}

BOOL TNotifyArea::NotifyIcon(DWORD message, const NOTIFYICONDATA* data)
{
    if (!data || data->cbSize != NOTIFYICONDATA_SIZE || !FBackend)
        return 0;
    auto it = std::find_if(FIcons.begin(), FIcons.end(),
        [&](const TNotifyIcon& icon) { return icon.Window == data->hWnd && icon.ID == data->uID; });
    switch (message) {
    case NIM_ADD: {
        if (it != FIcons.end())
            return 0;
        TNotifyIcon icon { data->hWnd, data->uID, 0, 0, {} };
        Apply(*data, icon);
        if (!FBackend->Add(*data, icon))
            return 0;
        FIcons.push_back(std::move(icon));
        return 1;
    }
    case NIM_MODIFY: {
        if (it == FIcons.end())
            return 0;
        TNotifyIcon icon = *it;
        Apply(*data, icon);
        if (!FBackend->Modify(*data, icon))
            return 0;
        *it = std::move(icon);
        return 1;
    }
    case NIM_DELETE: {
        if (it == FIcons.end())
            return 0;
        // The backend is handed the stored entry itself, so the entry is erased only after the
        // call has returned.
        if (!FBackend->Delete(*data, *it))
            return 0;
        FIcons.erase(it);
        return 1;
    }
    default:
        return 0;
    }
}

void TNotifyArea::SetMenus(HWND window, UINT id, const std::vector<TPopupMenu*>& menus)
{
    if (const TNotifyIcon* icon = Find(window, id); icon && FBackend)
        FBackend->SetMenus(*icon, menus);
}

void TNotifyArea::MouseAction(HWND window, UINT id, UINT mouseMessage)
{
    const TNotifyIcon* icon = Find(window, id);
    if (!icon || icon->CallbackMessage == 0)
        return;
    // Copied first: the window's handler may delete the icon.
    const UINT callback = icon->CallbackMessage;
    SendMessage(window, callback, id, static_cast<LPARAM>(mouseMessage));
}

// The pointer leads into FIcons: an add, a delete or a new backend can leave it dangling, so don't
// keep it across such calls.
const TNotifyIcon* TNotifyArea::Find(HWND window, UINT id) const
{
    for (const TNotifyIcon& icon : FIcons) {
        if (icon.Window == window && icon.ID == id)
            return &icon;
    }
    return nullptr;
}
