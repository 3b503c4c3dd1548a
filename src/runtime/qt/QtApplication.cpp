/*
 * Guards event delivery with the application's error handler and supplies the modal box that
 * presents its errors.
 */
#include "runtime/qt/QtApplication.h"

#include "runtime/Application.h"

#include <QMessageBox>

TQtApplication::TQtApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool TQtApplication::notify(QObject* receiver, QEvent* event)
{
    // Qt does not support exceptions passing through its event loop, so they must be stopped at
    // each delivery.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        Application().HandleException(std::current_exception());
        return true;
    }
}

void InstallErrorBoxPresenter()
{
    Application().SetErrorPresenter([](const std::string& caption, const std::string& text) {
        QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption), QString::fromStdString(text),
            QMessageBox::Ok);
        box.exec();
    });
}
