#pragma once
// The Qt application of the program: exceptions that leave any Qt event handler (menus, buttons,
// widgets) go to the default error handler, which shows them in an error box.
#include <QApplication>

class TQtApplication : public QApplication {
public:
    TQtApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The error box: critical icon, the application's title as caption.
void InstallErrorBoxPresenter();
