// Pelmora: an audio-CD player in the notification area.
#include "language/InterfaceLanguage.h"
#include "platform/mci/MciService.h"
#include "platform/profile/IniFile.h"
#include "platform/session/LinuxExitServices.h"
#include "platform/session/SleepInhibitor.h"
#include "platform/shell/QtNotifyArea.h"
#include "platform/system/Folders.h"
#include "platform/system/InstanceLock.h"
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

#include <memory>

int main(int argc, char** argv)
{
    RouteRuntimeLog();
    // Asked only for the disc's ids: no lock, no tray, no window.
    if (IsDiscIdCommand(argc, argv))
        return RunDiscIdProgram(argc, argv);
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
    TQtApplication app(qtArgc, qtArgv);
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
