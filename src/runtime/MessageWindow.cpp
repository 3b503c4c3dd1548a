/*
 * Models message windows as keys in a locked table of procedures. SendMessage runs the procedure
 * at once on the caller's thread, while PostMessage queues the same delivery on the application's
 * loop. The lock is held for table access but not while a procedure runs, so a procedure may
 * create or destroy windows.
 */
#include "runtime/MessageWindow.h"

#include "runtime/Application.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

struct TWindowTable {
    std::mutex Lock;
    std::unordered_map<HWND, std::shared_ptr<TWndMethod>> Windows;
    HWND Next = 0x1000;
};

TWindowTable& Table()
{
    static TWindowTable table;
    return table;
}

std::shared_ptr<TWndMethod> Find(HWND window)
{
    auto& table = Table();
    std::lock_guard lock(table.Lock);
    auto it = table.Windows.find(window);
    return it == table.Windows.end() ? nullptr : it->second;
}

LRESULT Deliver(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Hold the procedure while it runs, so that it may destroy its own window.
    std::shared_ptr<TWndMethod> method = Find(window);
    if (!method || !*method)
        return 0;
    TMessage message { msg, wParam, lParam, 0 };
    Guarded([&] { (*method)(message); });
    return message.Result;
}

} // namespace

HWND AllocateHWnd(TWndMethod method)
{
    auto& table = Table();
    std::lock_guard lock(table.Lock);
    // Handles count up and are not reused: after 0x1000 comes 0x1001, so a late message cannot
    // reach a newer window.
    const HWND window = table.Next++;
    table.Windows.emplace(window, std::make_shared<TWndMethod>(std::move(method)));
    return window;
}

void DeallocateHWnd(HWND window)
{
    std::shared_ptr<TWndMethod> keep; // released outside the lock
    auto& table = Table();
    std::lock_guard lock(table.Lock);
    auto it = table.Windows.find(window);
    if (it != table.Windows.end()) {
        keep = std::move(it->second);
        table.Windows.erase(it);
    }
}

bool IsWindow(HWND window)
{
    return Find(window) != nullptr;
}

bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!IsWindow(window) || !Application().HasLoop())
        return false;
    // Deliver looks the window up again when the task runs; if it was destroyed meanwhile, the
    // message is dropped although true was returned.
    Application().Loop().Post([=] { Deliver(window, msg, wParam, lParam); });
    return true;
}

LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return Deliver(window, msg, wParam, lParam);
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}
