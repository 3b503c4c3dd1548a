/*
 * Answers with a test's value when one is set, else with Qt's, and falls back to (0, 0) and 500 ms
 * when there is no GUI application to ask.
 */
#include "platform/system/Mouse.h"

#include <QCursor>
#include <QGuiApplication>
#include <QStyleHints>

namespace {
std::optional<TPoint> CursorOverride;
std::optional<UINT> DoubleClickOverride;
} // namespace

bool GetCursorPos(TPoint& point)
{
    if (CursorOverride) {
        point = *CursorOverride;
        return true;
    }
    point = {};
    // The cast gives null for a plain QCoreApplication as well as for none at all; the pointer and
    // the style hints need the GUI class.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const QPoint pos = QCursor::pos();
        point = { pos.x(), pos.y() };
    }
    return true;
}

UINT GetDoubleClickTime()
{
    if (DoubleClickOverride)
        return *DoubleClickOverride;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        const int ms = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        if (ms > 0)
            return static_cast<UINT>(ms);
    }
    return 500;
}

void SetCursorPosForTest(std::optional<TPoint> point)
{
    CursorOverride = point;
}

void SetDoubleClickTimeForTest(std::optional<UINT> ms)
{
    DoubleClickOverride = ms;
}
