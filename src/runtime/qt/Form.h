#pragma once
// The base of the program's forms: a component with a window handle for messages and a top-level
// widget, both made on first use. GUI thread only.
#include "runtime/Component.h"
#include "runtime/MessageWindow.h"

#include <QPoint>
#include <QRect>

#include <initializer_list>

class QWidget;

class TForm : public TComponent {
public:
    // A form that is itself a widget passes it; otherwise a plain widget is made on first use.
    explicit TForm(TComponent* owner, QWidget* widget = nullptr);
    ~TForm() override;

    // The form's window; created on first use, so a form that never needs one has none.
    HWND Handle();
    bool HandleAllocated() const { return FHandle != 0; }

    // The top-level widget the form shows its controls in; hidden until shown.
    QWidget* Widget();

protected:
    // Messages sent or posted to Handle(); the default answers 0.
    virtual void WndProc(TMessage& message);

private:
    HWND FHandle = 0;
    QWidget* FWidget = nullptr;
    bool FOwnsWidget = false;
};

// The top-left corner that keeps a window's outer frame in the available area of its screen, the
// first screen found at one of the points given (else the primary one), moving it no further than
// that takes; a frame larger than the area keeps its top and left edges in it. The frame's own
// corner where there is no screen at all.
QPoint KeptOnScreen(const QRect& frame, std::initializer_list<QPoint> screenAt);
