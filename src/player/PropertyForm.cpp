#include "player/PropertyForm.h"

#include "engine/Cdp.h"
#include "exitwin/ExitWin32.h"
#include "platform/profile/IniFile.h"
#include "platform/system/Folders.h"
#include "player/DriveChoice.h"
#include "runtime/Application.h"
#include "runtime/Timer.h"
#include "runtime/qt/Icon.h"
#include "tray/TrayIcon.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>

#include <exception>
#include <utility>
#include <vector>

TPropertyForm* PropertyForm = nullptr;
TListForm* ListForm = nullptr;

namespace {

// The dialog with its title bar and frame as the layout was drawn.
constexpr QSize DesignedOuterSize(423, 225);

} // namespace

TPropertyForm::TPropertyForm(TExitServices& exitServices)
    : QDialog(nullptr)
    , TForm(nullptr, this)
    , FExitServices(exitServices)
{
    PropertyForm = this;
    setObjectName(QStringLiteral("PropertyForm"));
    CreateDialogControls();
    BeginLoad();
    CreateComponents(exitServices);
    // A tray icon the desktop refuses, or an error in a start-up step, is shown and the program
    // goes on without what is left of that step. The error box is modal: the media controls are
    // on the bus before it shows, so that the desktop's controls reach the player meanwhile.
    std::vector<std::exception_ptr> errors;
    const auto step = [&errors](auto&& run) {
        try {
            run();
        } catch (...) {
            errors.push_back(std::current_exception());
        }
    };
    step([this] { EndLoad(); });
    step([this] { FormCreate(); });
    Guarded([this] { CreateMediaControls(); });
    for (const std::exception_ptr& error : errors)
        Application().HandleException(error);
}

TPropertyForm::~TPropertyForm()
{
    if (PropertyForm == this)
        PropertyForm = nullptr;
    if (FFirstLookTimer)
        Application().Loop().StopTimer(FFirstLookTimer);
}

void TPropertyForm::CreateComponents(TExitServices& exitServices)
{
    TrayIcon = new TTrayIcon(this);
    TrayIcon->SetName("TrayIcon");
    TrayIcon->Icon()->SetPicture(IconOfHandle(LoadIcon("Pelmora")));
    TrayIcon->SetTipHelp("Pelmora");
    TrayIcon->SetVisible(true);

    CreateMenus();
    TrayIcon->SetLBPopupMenu(LBPopupMenu);
    TrayIcon->SetRBPopupMenu(RBPopupMenu);

    ExitWin = new TExitWin(this, exitServices);
    ExitWin->SetName("ExitWin");

    Single_Repeat_Timer = new TTimer(this);
    Single_Repeat_Timer->SetName("Single_Repeat_Timer");
    Single_Repeat_Timer->SetEnabled(false);
    Single_Repeat_Timer->SetInterval(1);
    Single_Repeat_Timer->SetOnTimer([this](TObject* sender) { Single_Repeat_TimerTimer(sender); });

    CDTime_Timer = new TTimer(this);
    CDTime_Timer->SetName("CDTime_Timer");
    CDTime_Timer->SetOnTimer([this](TObject* sender) { CDTime_TimerTimer(sender); });

    CDP = new TCDP(this);
    CDP->SetName("CDP");
    CDP->SetNotifyAt(0);
    CDP->SetShufflePlay(false);
    CDP->SetTimeFormat("%.2d:%.2d");
    CDP->OnCDInsert = [this](TObject* sender) { CDPCDInsert(sender); };
    CDP->OnCDExit = [this](TObject* sender) { CDPCDExit(sender); };
    CDP->OnSongChange = [this](TObject* sender) { CDPSongChange(sender); };
    CDP->OnPlayEnd = [this](TObject* sender) { CDPPlayEnd(sender); };
    CDP->OnDrivesChange = [this](TObject* sender) { CDPDrivesChange(sender); };
}

void TPropertyForm::CreateMenus()
{
    using THandler = void (TPropertyForm::*)(TObject*);
    auto item = [this](TPopupMenu* menu, TMenuItem*& field, const char* name, const QString& caption,
                    THandler handler, bool enabled) {
        field = new TMenuItem(menu);
        field->SetName(name);
        field->SetCaption(caption.toStdString());
        field->SetEnabled(enabled);
        if (handler)
            field->SetOnClick([this, handler](TObject* sender) { (this->*handler)(sender); });
        menu->Items()->Add(field);
    };

    LBPopupMenu = new TPopupMenu(this);
    LBPopupMenu->SetName("LBPopupMenu");
    item(LBPopupMenu, Play, "Play", tr("再生(&P)"), &TPropertyForm::PlayClick, true);
    item(LBPopupMenu, Stop, "Stop", tr("停止(&S)"), &TPropertyForm::StopClick, true);
    item(LBPopupMenu, Pause, "Pause", tr("一時停止(&U)"), &TPropertyForm::PauseClick, false);
    item(LBPopupMenu, N2, "N2", "-", nullptr, true);
    item(LBPopupMenu, Next, "Next", tr("次の曲(&N)"), &TPropertyForm::NextClick, false);
    item(LBPopupMenu, Previous, "Previous", tr("前の曲(&V)"), &TPropertyForm::PreviousClick, false);
    item(LBPopupMenu, N6, "N6", "-", nullptr, true);
    item(LBPopupMenu, List, "List", tr("リストから選曲(&L)"), &TPropertyForm::ListClick, true);
    item(LBPopupMenu, Shuffle, "Shuffle", tr("シャッフル(&F)"), &TPropertyForm::ShuffleClick, true);
    item(LBPopupMenu, N4, "N4", "-", nullptr, true);
    item(LBPopupMenu, Single_Repeat, "Single_Repeat", tr("リピート(&R)"), &TPropertyForm::Single_RepeatClick,
        true);
    item(
        LBPopupMenu, All_Repeat, "All_Repeat", tr("全曲リピート(&A)"), &TPropertyForm::All_RepeatClick, true);
    item(LBPopupMenu, N3, "N3", "-", nullptr, true);
    item(LBPopupMenu, Eject, "Eject", tr("CDの取り出し(&E)"), &TPropertyForm::EjectClick, true);
    for (TMenuItem* checkable : { Shuffle, Single_Repeat, All_Repeat })
        checkable->SetCheckable(true);

    RBPopupMenu = new TPopupMenu(this);
    RBPopupMenu->SetName("RBPopupMenu");
    item(RBPopupMenu, PowerOff, "PowerOff", tr("シャットダウン"), &TPropertyForm::PowerOffClick, true);
    item(RBPopupMenu, Reboot, "Reboot", tr("再起動"), &TPropertyForm::RebootClick, true);
    item(RBPopupMenu, Restart, "Restart", tr("Windows9xの再起動"), &TPropertyForm::RestartClick, true);
    item(RBPopupMenu, LogOff, "LogOff", tr("ログオフ"), &TPropertyForm::LogOffClick, true);
    item(RBPopupMenu, N1, "N1", "-", nullptr, true);
    item(RBPopupMenu, Version, "Version", tr("プロパティ(&R)"), &TPropertyForm::VersionClick, true);
    item(RBPopupMenu, N5, "N5", "-", nullptr, true);
    item(RBPopupMenu, Exit, "Exit", tr("Pelmoraの終了(&X)"), &TPropertyForm::ExitClick, true);
}

void TPropertyForm::FormCreate()
{
    LoadSettings();
    ApplySettings();
    InsertCount = 0;

    FillDriveBox();
    CDDrive->setCurrentIndex(CDDrive->count() > 0 ? 0 : -1);
    CDTimeMode->setCurrentIndex(0);

    {
        TIniFile ini(SettingsFilePath());
        // Kept by name, also while missing: the stored index stands in for it until it comes.
        FChosenDrive = KeptDriveName(StoredDriveIndex()).value_or(std::string());
        CDP->Open(ChosenDrive(ini.ReadInteger("CDPlayer_TabSheet", "CDDrive", CDDrive->currentIndex())));
        CDDrive->setCurrentIndex(
            ChosenDrive(ini.ReadInteger("CDPlayer_TabSheet", "CDDrive", CDDrive->currentIndex())));
        SetTimeModeFrom(ini.ReadInteger("Other_TabSheet", "CDTimeMode", CDTimeMode->currentIndex()));
        CDTimeMode->setCurrentIndex(
            ini.ReadInteger("Other_TabSheet", "CDTimeMode", CDTimeMode->currentIndex()));
    }

    DriveName = CDDrive->currentText().toStdString();
    if (FChosenDrive.empty())
        FChosenDrive = DriveName;
    AllPlay_CheckBox->setEnabled(AutoPlay_CheckBox->isChecked());

    // The drive's first look at its disc is waited for on the loop, not by holding the desktop: a
    // disc it finds within FIRST_LOOK_MS counts as in the drive at start-up (before the tip's first
    // tick and the watch's first disc check), one found later comes in as an insertion.
    if (CDP->FirstLookPending()) {
        FFirstLookTimer = Application().Loop().StartTimer(FIRST_LOOK_MS, false, [this] { ShowFirstState(); });
        CDP->AfterFirstLook([this] { ShowFirstState(); });
    } else {
        ShowFirstState();
    }

    OSVERSIONINFOA version {};
    version.dwOSVersionInfoSize = sizeof version;
    if (FExitServices.GetVersionExA(version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT)
        Restart->SetEnabled(false);

    SaveSettings();
}

void TPropertyForm::ShowFirstState()
{
    if (FFirstStateShown)
        return;
    FFirstStateShown = true;
    Application().Loop().StopTimer(std::exchange(FFirstLookTimer, 0));
    if (CDP->IsReady()) {
        DoorOpenNext = true;
        ShowTrayPicture("Stop");
        UpdatePlayMenu();
        LastTrack = CDP->TrackCount();
        if (!AutoPlay_CheckBox->isChecked())
            ++InsertCount;
    } else {
        CDP->SetDoor(DoorOpenNext);
        DoorOpenNext = !DoorOpenNext;
        ShowTrayPicture("NoCD");
        for (TMenuItem* item : { Play, Stop, Next, Previous, List, Shuffle, Single_Repeat, All_Repeat })
            item->SetEnabled(false);
        ++InsertCount;
    }
}

void TPropertyForm::FormCloseQuery(bool& canClose)
{
    // Only a playing engine is stopped; other modes are left alone, and closing is not refused in
    // either case.
    if (CDP->GetMode() == cdmPlaying)
        CDP->StopPlayback();
    canClose = true;
}

void TPropertyForm::Close()
{
    bool canClose = true;
    FormCloseQuery(canClose);
    if (!canClose)
        return;
    // Set before Terminate, so that a close event arriving from now on is accepted instead of
    // turned into a hide.
    FClosing = true;
    hide();
    Application().Terminate();
}

// The window manager's close button (or the task bar's) only hides the dialog; the program runs
// on in the tray. Edits stay in the controls, unsaved.
void TPropertyForm::closeEvent(QCloseEvent* event)
{
    if (FClosing) {
        event->accept();
        return;
    }
    event->ignore();
    hide();
}

void TPropertyForm::ExitClick(TObject*)
{
    Close();
}

void TPropertyForm::VersionClick(TObject*)
{
    // The drives are listed afresh only when the dialog is about to appear; one already open keeps
    // its box as the user has it.
    if (!isVisible())
        RefreshDriveBox();
    KeepOnScreen();
    show();
    // A dialog that was already open may lie behind other windows, where show alone changes
    // nothing.
    raise();
    activateWindow();
}

// The dialog shows where it was last (at first at its designed place), unless that place is now
// partly off the screen: a small display, or a screen that has gone since.
void TPropertyForm::KeepOnScreen()
{
    // Until the window manager has framed the dialog, the designed outer size stands in.
    const QRect frame = frameGeometry() != geometry() ? frameGeometry() : QRect(pos(), DesignedOuterSize);
    const QPoint kept = KeptOnScreen(frame, { frame.topLeft(), frame.center() });
    if (kept != frame.topLeft())
        move(kept);
}
