// The notification area under the tray icon: Shell_NotifyIcon's records and their checks, the icons
// the area holds, and the mouse reported to the icon's window, on the recording backend.
#include "platform/shell/RecordingNotifyArea.h"
#include "platform/shell/ShellApi.h"
#include "runtime/MessageWindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Any message of the icon's window will do; the tray icon asks for WM_USER + 200.
constexpr UINT CallbackMessage = WM_USER + 200;

NOTIFYICONDATA Record(HWND window, UINT id, UINT flags, const char* tip = "")
{
    NOTIFYICONDATA record {};
    record.cbSize = NOTIFYICONDATA_SIZE;
    record.hWnd = window;
    record.uID = id;
    record.uFlags = flags;
    record.uCallbackMessage = CallbackMessage;
    std::strncpy(record.szTip, tip, sizeof record.szTip);
    return record;
}

TEST(NotifyAreaTest, AddModifyDeleteFollowTheIconsItHolds)
{
    auto area = std::make_shared<TRecordingNotifyArea>();
    TNotifyArea::Instance().SetBackend(area);
    std::vector<std::pair<WPARAM, LPARAM>> callbacks;
    const HWND window = AllocateHWnd([&](TMessage& m) { callbacks.emplace_back(m.WParam, m.LParam); });

    NOTIFYICONDATA record = Record(window, 5, NIF_ICON | NIF_TIP, "tip");
    NOTIFYICONDATA wrongSize = record;
    wrongSize.cbSize = 504;
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, nullptr));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &wrongSize));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, &record)); // not there yet
    EXPECT_FALSE(Shell_NotifyIcon(3, &record));
    EXPECT_TRUE(Shell_NotifyIcon(NIM_ADD, &record));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &record)); // there already
    EXPECT_EQ(area->Calls().size(), 1u);

    // Added without NIF_MESSAGE: the mouse reports nothing until a modify sets the message.
    area->Deliver(window, 5, WM_LBUTTONDOWN);
    EXPECT_TRUE(callbacks.empty());
    NOTIFYICONDATA message = Record(window, 5, NIF_MESSAGE);
    EXPECT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &message));
    EXPECT_EQ(TNotifyArea::Instance().Find(window, 5)->Tip, "tip"); // a modify keeps what it does not set
    area->Deliver(window, 5, WM_RBUTTONUP);
    area->Deliver(window, 6, WM_RBUTTONUP);
    EXPECT_EQ(callbacks, (std::vector<std::pair<WPARAM, LPARAM>> { { 5, WM_RBUTTONUP } }));

    // A tip that fills the whole buffer is read no further.
    const std::string full(sizeof message.szTip, 'z');
    std::memcpy(message.szTip, full.data(), full.size());
    message.uFlags = NIF_TIP;
    EXPECT_TRUE(Shell_NotifyIcon(NIM_MODIFY, &message));
    EXPECT_EQ(TNotifyArea::Instance().Find(window, 5)->Tip, full);

    // A refused modify leaves the icon as it was.
    area->QueueAnswer(false);
    NOTIFYICONDATA tip = Record(window, 5, NIF_TIP, "new");
    EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, &tip));
    EXPECT_EQ(TNotifyArea::Instance().Find(window, 5)->Tip, full);

    EXPECT_TRUE(Shell_NotifyIcon(NIM_DELETE, &record));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, &record));
    EXPECT_TRUE(TNotifyArea::Instance().Icons().empty());
    DeallocateHWnd(window);
    TNotifyArea::Instance().SetBackend(nullptr);
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &record));
}

} // namespace
