/*
 * Creates a message window and a plain widget on first request, and routes the window's messages
 * to the virtual WndProc.
 */
#include "runtime/qt/Form.h"

#include <QWidget>

TForm::TForm(TComponent* owner, QWidget* widget)
    : TComponent(owner)
    , FWidget(widget)
{
}

TForm::~TForm()
{
    if (FHandle)
        DeallocateHWnd(FHandle);
    // A widget passed to the constructor is not deleted here.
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
