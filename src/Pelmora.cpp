// Pelmora: an audio-CD player in the notification area.
#include "language/InterfaceLanguage.h"
#include "platform/mci/MciService.h"
#include "platform/profile/IniFile.h"
#include "platform/session/LinuxExitServices.h"
#include "platform/session/SleepInhibitor.h"
#include "platform/shell/QtNotifyArea.h"
#include "platform/system/Folders.h"
#include "platform/system/InstanceLock.h"
#include "player/CommandLine.h"
#include "player/DiscIdCommand.h"
#include "player/DriveRegistration.h"
#include "player/ListUnit.h"
#include "player/PropertyForm.h"
#include "player/Version.h"
#include "resources/Resources.h"
#include "runtime/Application.h"
#include "runtime/qt/Icon.h"
#include "runtime/qt/QtApplication.h"
#include "runtime/qt/QtEventLoop.h"
#include "runtime/qt/QtLog.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Qt ends a program that finds no display with an abort and a page of advice; the player says so
// in one line and ends with an error instead. What Qt says on the way is kept until it is known
// whether the start succeeds.
bool StartingQt = false;
QtMessageHandler QtHandler = nullptr;
// The context's texts are Qt's static strings.
struct THeldMessage {
    QtMsgType Type;
    const char* File;
    int Line;
    const char* Function;
    const char* Category;
    QString Text;
};
std::vector<THeldMessage> HeldMessages;

void HoldWhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!StartingQt) {
        QtHandler(type, context, message);
        return;
    }
    if (type == QtFatalMsg) {
        std::fputs("pelmora: no display to show the tray icon on (DISPLAY or WAYLAND_DISPLAY names none that "
                   "answers); the player needs a desktop session\n",
            stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
    HeldMessages.push_back({ type, context.file, context.line, context.function, context.category, message });
}

} // namespace

int main(int argc, char** argv)
{
    RouteRuntimeLog();
    const TCommandLine commandLine = ReadCommandLine(argc, argv);
    switch (commandLine.Command) {
    case TCommandLine::TCommand::Help:
        std::fputs(HelpText().c_str(), stdout);
        return 0;
    case TCommandLine::TCommand::Version:
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    case TCommandLine::TCommand::Refused:
        std::fputs((commandLine.Refusal + "\n").c_str(), stderr);
        return 2;
    case TCommandLine::TCommand::DiscId:
        // Asked only for the disc's ids: no lock, no tray, no window.
        return RunDiscIdProgram(argv[0], commandLine.Names);
    case TCommandLine::TCommand::Player:
        break;
    }
    // Only one copy runs; a second one ends at once, without a word.
    if (!AcquireInstanceLock("dEqbsmkf"))
        return 0;
    // What a copy killed while it saved left beside the settings file.
    TIniFile(SettingsFilePath()).RemoveStaleTemporaryFiles();

    // The command line is not read: Qt gets the program's name alone, so a launcher's -geometry,
    // -style or -qwindowgeometry neither shows nor moves anything.
    static char programName[] = "pelmora";
    int qtArgc = 1;
    char* qtArgv[] = { argc > 0 && argv[0] ? argv[0] : programName, nullptr };
    StartingQt = true;
    QtHandler = qInstallMessageHandler(HoldWhileStarting);
    TQtApplication app(qtArgc, qtArgv);
    StartingQt = false;
    qInstallMessageHandler(QtHandler);
    for (const THeldMessage& held : HeldMessages)
        QtHandler(
            held.Type, QMessageLogContext(held.File, held.Line, held.Function, held.Category), held.Text);
    HeldMessages.clear();
    ApplyVersionInfo(app);
    app.setQuitOnLastWindowClosed(false);
    app.setWindowIcon(LoadIconResource(QStringLiteral("Pelmora")));
    LoadInterfaceLanguage();

    TQtEventLoop loop;
    Application().SetLoop(&loop);
    Application().SetTitle(ApplicationTitle());
    InstallErrorBoxPresenter();
    SetIconResourceLoader(
        [](const std::string& name) { return LoadIconResource(QString::fromStdString(name)); });
    TNotifyArea::Instance().SetBackend(CreateQtNotifyArea());
    RegisterDriveProviders();
    // No sleep for inactivity while a disc plays; after a sleep all the same, the drives look again.
    auto sleepInhibitor = std::make_unique<TSleepInhibitor>();
    sleepInhibitor->OnResumed = [] { TMciService::Instance().Resumed(); };
    const int playingListener = TMciService::Instance().AddPlayingListener(
        [inhibitor = sleepInhibitor.get()](bool playing) { inhibitor->SetHeld(playing); });

    TLinuxExitServices exitServices;
    auto* propertyForm = new TPropertyForm(exitServices);
    auto* listForm = new TListForm();
    Application().Run();

    delete listForm;
    delete propertyForm;
    TMciService::Instance().RemovePlayingListener(playingListener);
    sleepInhibitor.reset();
    TMciService::Instance().Reset();
    TNotifyArea::Instance().SetBackend(nullptr);
    Application().SetLoop(nullptr);
    return 0;
}
