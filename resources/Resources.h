// The program's own pictures, compiled into the library: the four tray pictures, the application
// icon and the hand cursor of the link labels. Call on the GUI thread, with a QGuiApplication.
#pragma once

#include <QCursor>
#include <QIcon>
#include <QString>

// "Play", "Pause", "Stop", "NoCD" and "Pelmora" (matched exactly, case included); any other name
// gives a null QIcon. At exactly 16 by 16 device pixels the icon is its 16-colour pixel art,
// unchanged; at every other size, high-dpi included, it is drawn from its scalable version. The
// Disabled mode is a grey version of the same picture.
QIcon LoadIconResource(const QString& name);

// The monochrome 32 by 32 pointing hand: black and white with a transparency mask, hot spot at the
// fingertip (0, 0).
QCursor LoadHandCursor();
