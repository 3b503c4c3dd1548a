/*
 * Add, Modify and Delete all end in Answer, which records the call before it settles the result,
 * so refused calls are kept as well. Deliver goes the other way, through the process-wide
 * TNotifyArea, and so reaches a window only while that area holds the icon.
 */
#include "platform/shell/RecordingNotifyArea.h"

bool TRecordingNotifyArea::Add(const NOTIFYICONDATA& record, const TNotifyIcon&)
{
    return Answer(NIM_ADD, record);
}

bool TRecordingNotifyArea::Modify(const NOTIFYICONDATA& record, const TNotifyIcon&)
{
    return Answer(NIM_MODIFY, record);
}

bool TRecordingNotifyArea::Delete(const NOTIFYICONDATA& record, const TNotifyIcon&)
{
    return Answer(NIM_DELETE, record);
}

void TRecordingNotifyArea::SetMenus(const TNotifyIcon&, const std::vector<TPopupMenu*>& menus)
{
    FMenuCalls.push_back(menus);
}

void TRecordingNotifyArea::SucceedAll()
{
    FQueued.clear();
    FFailFrom.reset();
}

void TRecordingNotifyArea::Deliver(HWND window, UINT id, UINT mouseMessage)
{
    TNotifyArea::Instance().MouseAction(window, id, mouseMessage);
}

bool TRecordingNotifyArea::Answer(DWORD message, const NOTIFYICONDATA& record)
{
    FCalls.push_back({ message, record });
    // A call answered from the queue uses up a number too: after one queued answer, FailFrom(1)
    // fails the very next call.
    const std::size_t number = FReceived++;
    if (!FQueued.empty()) {
        const bool answer = FQueued.front();
        FQueued.pop_front();
        return answer;
    }
    return !(FFailFrom && number >= *FFailFrom);
}
