// The program's start in a process of its own, on a simulated drive and the offscreen platform,
// for tests that need the settings written by such a process: a copy whose binary is replaced
// while it runs, and copies killed while they save. It says "ready" once started (its settings
// written back), then takes one letter at a time from its standard input:
//   t  ticks over every box it can and picks the other time mode, presses Save, says "saved";
//   l  does the same for ever, saying "saved N" after each.
// An error the program raises is printed as "error: <text>".
#include "platform/mci/MciService.h"
#include "platform/mci/SimulatedDrive.h"
#include "platform/profile/IniFile.h"
#include "platform/session/FakeExitServices.h"
#include "platform/shell/RecordingNotifyArea.h"
#include "platform/system/Folders.h"
#include "player/PropertyForm.h"
#include "runtime/Application.h"
#include "runtime/VirtualEventLoop.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <cstdio>
#include <unistd.h>

namespace {

void Say(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Boxes that stay enabled whatever the others hold, so that a click always reaches them.
void TickOverAndSave(TPropertyForm& form)
{
    for (QCheckBox* box : { form.Eject_CheckBox, form.AutoPlay_CheckBox, form.RunPlay_CheckBox,
             form.Title_CheckBox, form.LB_Spell_CheckBox, form.PowerOff_CheckBox, form.Reboot_CheckBox,
             form.Restart_CheckBox, form.LogOff_CheckBox, form.RB_Spell_CheckBox })
        box->click();
    const int mode = form.CDTimeMode->currentIndex() == 0 ? 1 : 0;
    form.CDTimeMode->setCurrentIndex(mode);
    emit form.CDTimeMode->activated(mode);
    form.Save_Button->click();
}

} // namespace

int main(int argc, char** argv)
{
    TIniFile(SettingsFilePath()).RemoveStaleTemporaryFiles();
    QApplication app(argc, argv);
    TVirtualEventLoop loop;
    Application().SetLoop(&loop);
    Application().SetErrorPresenter(
        [](const std::string&, const std::string& text) { Say("error: " + text); });
    TNotifyArea::Instance().SetBackend(std::make_shared<TRecordingNotifyArea>());
    auto drives = std::make_shared<TSimulatedDriveProvider>(loop);
    drives->AddDrive("/dev/sr0").Insert(TSimDisc::Audio({ MCI_MAKE_MSF(3, 0, 0) }));
    TMciService::Instance().RegisterProvider(drives);

    TFakeExitServices exitServices;
    auto* form = new TPropertyForm(exitServices);
    Say("ready");
    char command = 0;
    while (read(STDIN_FILENO, &command, 1) == 1) {
        if (command == 't') {
            TickOverAndSave(*form);
            Say("saved");
        } else if (command == 'l') {
            for (long saves = 1;; ++saves) {
                TickOverAndSave(*form);
                Say("saved " + std::to_string(saves));
            }
        }
    }
    delete form;
    TMciService::Instance().Reset();
    TNotifyArea::Instance().SetBackend(nullptr);
    Application().SetLoop(nullptr);
    return 0;
}
