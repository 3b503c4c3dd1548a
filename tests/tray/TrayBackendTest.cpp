// The tray icon on the real Qt notification area, driven by tests/tray/run-backend-test.py: it
// shows one icon, takes commands on standard input and reports on standard output what reaches
// the component. One line each way:
//   in:  "tip <text>", "icon <colour>", "quit"
//   out: "ready", "ok", "event <down|up> <left|right|middle> <callback code>", "error <text>"
// With --end-while-click-waits it instead ends the program while a click wait is asleep.
#include "tray/TrayIcon.h"

#include "platform/shell/QtNotifyArea.h"
#include "platform/system/Mouse.h"
#include "runtime/Application.h"
#include "runtime/Exceptions.h"
#include "runtime/qt/Form.h"
#include "runtime/qt/QtEventLoop.h"

#include <QApplication>
#include <QColor>
#include <QPixmap>
#include <QSocketNotifier>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

QIcon Solid(const QString& colour)
{
    QPixmap pixmap(22, 22);
    pixmap.fill(QColor(colour));
    return QIcon(pixmap);
}

void Say(const std::string& line)
{
    std::cout << line << std::endl;
}

const char* ButtonName(TMouseButton button)
{
    return button == mbLeft ? "left" : button == mbRight ? "right" : "middle";
}

int Code(bool down, TMouseButton button)
{
    const UINT codes[2][3] = { { WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP },
        { WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN } };
    return static_cast<int>(codes[down ? 1 : 0][button]);
}

int EndWhileClickWaits(TForm* form)
{
    auto* icon = new TTrayIcon(form);
    icon->SetOnClick([](TObject*) { Say("click after the end"); });
    // A callback straight to the window: this check needs no tray host.
    SendMessage(CallbackWindow()->Handle(), WM_TRAYICON, static_cast<WPARAM>(icon->IconID()), WM_LBUTTONUP);
    if (!icon->ClickPending()) {
        Say("error no click wait started");
        return 1;
    }
    delete form; // the program ends with the wait still asleep
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TQtEventLoop loop;
    Application().SetLoop(&loop);
    Application().SetTitle("TrayBackendTest");
    Application().SetErrorPresenter(
        [](const std::string&, const std::string& text) { Say("error " + text); });

    auto* form = new TForm(nullptr);
    if (argc > 1 && std::strcmp(argv[1], "--end-while-click-waits") == 0) {
        SetDoubleClickTimeForTest(1000);
        const int result = EndWhileClickWaits(form);
        Application().SetLoop(nullptr);
        return result;
    }

    TNotifyArea::Instance().SetBackend(CreateQtNotifyArea());
    auto* icon = new TTrayIcon(form);
    icon->BeginLoad();
    icon->Icon()->SetPicture(Solid("red"));
    icon->SetTipHelp("Pelmora");
    icon->SetVisible(true);
    icon->SetOnMouseDown([](TObject*, TMouseButton button, TShiftState, int, int) {
        Say(std::string("event down ") + ButtonName(button) + " " + std::to_string(Code(true, button)));
    });
    icon->SetOnMouseUp([](TObject*, TMouseButton button, TShiftState, int, int) {
        Say(std::string("event up ") + ButtonName(button) + " " + std::to_string(Code(false, button)));
    });
    Guarded([&] { icon->EndLoad(); });
    Say(icon->InTray() ? "ready" : "error not in the tray");

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    const auto command = [&](const std::string& line) {
        Guarded([&] {
            if (line.rfind("tip ", 0) == 0)
                icon->SetTipHelp(line.substr(4));
            else if (line.rfind("icon ", 0) == 0)
                icon->Icon()->SetPicture(Solid(QString::fromStdString(line.substr(5))));
            else
                throw Exception("unknown command: " + line);
            Say("ok");
        });
    };
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        // Every whole line that has arrived, since the notifier does not see what std::cin buffered.
        do {
            std::string line;
            if (!std::getline(std::cin, line) || line == "quit") {
                input.setEnabled(false);
                QApplication::quit();
                return;
            }
            command(line);
        } while (std::cin.rdbuf()->in_avail() > 0);
    });
    const int result = QApplication::exec();
    delete form;
    TNotifyArea::Instance().SetBackend(nullptr);
    Application().SetLoop(nullptr);
    return result;
}
