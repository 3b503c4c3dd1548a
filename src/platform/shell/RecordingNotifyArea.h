#pragma once
// The notification area of tests: keeps every call with a copy of its record, answers each one as
// the test says (success unless told otherwise), and delivers mouse actions on request.
#include "platform/shell/ShellApi.h"

#include <cstddef>
#include <deque>
#include <optional>

class TRecordingNotifyArea : public TNotifyAreaBackend {
public:
    struct TCall {
        DWORD Message;
        NOTIFYICONDATA Record;
        std::string Tip() const { return TipOf(Record); }
    };

    bool Add(const NOTIFYICONDATA& record, const TNotifyIcon& icon) override;
    bool Modify(const NOTIFYICONDATA& record, const TNotifyIcon& icon) override;
    bool Delete(const NOTIFYICONDATA& record, const TNotifyIcon& icon) override;
    void SetMenus(const TNotifyIcon& icon, const std::vector<TPopupMenu*>& menus) override;

    const std::vector<TCall>& Calls() const { return FCalls; }
    // The menus handed over so far, one list per SetMenus, in order.
    const std::vector<std::vector<TPopupMenu*>>& MenuCalls() const { return FMenuCalls; }
    // Forgets the calls so far; numbering for FailFrom goes on.
    void ClearCalls() { FCalls.clear(); }

    // The next calls answer these, one each, in order; then the standing answer applies.
    void QueueAnswer(bool success) { FQueued.push_back(success); }
    // Every call from the given one on (0 the first call ever received) answers failure.
    void FailFrom(std::size_t callNumber) { FFailFrom = callNumber; }
    void SucceedAll();
    std::size_t CallsReceived() const { return FReceived; }

    // A mouse action over the icon of that window and id, as the desktop would report it.
    void Deliver(HWND window, UINT id, UINT mouseMessage);

private:
    bool Answer(DWORD message, const NOTIFYICONDATA& record);

    std::vector<TCall> FCalls;
    std::vector<std::vector<TPopupMenu*>> FMenuCalls;
    std::deque<bool> FQueued;
    std::optional<std::size_t> FFailFrom;
    std::size_t FReceived = 0;
};
