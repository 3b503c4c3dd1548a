/*
 * Creates a form's message window and widget on first request, and fits a window frame into a
 * screen's available area.
 */
#include "runtime/qt/Form.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

TForm::TForm(TComponent* owner, QWidget* widget)
    : TComponent(owner)
    , FWidget(widget)
{
}

TForm::~TForm()
{
    if (FHandle)
        DeallocateHWnd(FHandle);
    // A widget passed to the constructor stays the caller's; only one made by Widget() is deleted.
    if (FOwnsWidget)
        delete FWidget;
}

HWND TForm::Handle()
{
    if (!FHandle)
        FHandle = AllocateHWnd([this](TMessage& message) { WndProc(message); });
    return FHandle;
}

QWidget* TForm::Widget()
{
    if (!FWidget) {
        FWidget = new QWidget();
        FOwnsWidget = true;
    }
    return FWidget;
}

void TForm::WndProc(TMessage& message)
{
    message.Result = DefWindowProc(FHandle, message.Msg, message.WParam, message.LParam);
}

QPoint KeptOnScreen(const QRect& frame, std::initializer_list<QPoint> screenAt)
{
    QScreen* screen = nullptr;
    for (const QPoint& point : screenAt) {
        if ((screen = QGuiApplication::screenAt(point)))
            break;
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return frame.topLeft();
    const QRect area = screen->availableGeometry();
    // The inner max keeps clamp's upper bound from dropping below its lower one, which is
    // undefined: with area 0..1919, width 2000 gives -80, raised to 0. Width 300 at left 1800
    // moves to 1620.
    return QPoint(
        std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frame.width())),
        std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height())));
}
