#pragma once
// The hidden main form: the properties dialog, and the owner of the engine, the tray icon, both
// menus, both timers and the exit component. One class split across files by concern:
//   PropertyForm.cpp           construction (the form's components and menus), start-up, closing
//   PropertyFormDialog.cpp     the dialog's controls, Save / OK / Cancel, the links
//   PropertyFormDrives.cpp     the drive chosen, drives coming and going, a change of drive
//   PropertyFormSettings.cpp   the settings file
//   PropertyFormMenus.cpp      the tray pictures, the track-type query, UpdatePlayMenu
//   PropertyFormCommands.cpp   the player commands of the left-click menu
//   PropertyFormDiscEvents.cpp the engine's events and the tool tip
//   PropertyFormExit.cpp       the exit commands of the right-click menu
//   PropertyFormMedia.cpp      the desktop's media controls, the word when there is no tray
//   PropertyFormTitles.cpp     disc titles from the sources listed in the settings' [Titles]
#include "runtime/qt/Form.h"
#include "runtime/qt/Menus.h"

#include <QDialog>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QTabWidget;
class TCDP;
class TExitServices;
class TExitWin;
class TIniSnapshot;
class TMenuItem;
class TMprisPlayer;
class TPopupMenu;
class TTimer;
class TTrayIcon;
class TTitleLookup;
struct TDiscTitles;
struct TTableOfContents;
struct TTrackTitles;

class TPropertyForm : public QDialog, public TForm {
    Q_OBJECT

public:
    // Builds the form and its components as the form description declares them, then runs
    // FormCreate. The command service's drives, the notification area, the icon resources and the
    // application's loop must be set up before.
    explicit TPropertyForm(TExitServices& exitServices);
    ~TPropertyForm() override;

    // Closes the main form as the program's Exit does: the close query, then the application ends.
    void Close();
    // Shown for the first time: the dialog's texts are laid out first (LayOutCaptions).
    void setVisible(bool visible) override;

    // --- Components, created in this order.
    TTrayIcon* TrayIcon = nullptr;
    TPopupMenu* LBPopupMenu = nullptr;
    TPopupMenu* RBPopupMenu = nullptr;
    TExitWin* ExitWin = nullptr;
    TTimer* Single_Repeat_Timer = nullptr;
    TTimer* CDTime_Timer = nullptr;
    TCDP* CDP = nullptr;

    // Left-click menu, in menu order.
    TMenuItem* Play = nullptr;
    TMenuItem* Stop = nullptr;
    TMenuItem* Pause = nullptr;
    TMenuItem* N2 = nullptr;
    TMenuItem* Next = nullptr;
    TMenuItem* Previous = nullptr;
    TMenuItem* N6 = nullptr;
    TMenuItem* List = nullptr;
    TMenuItem* Shuffle = nullptr;
    TMenuItem* N4 = nullptr;
    TMenuItem* Single_Repeat = nullptr;
    TMenuItem* All_Repeat = nullptr;
    TMenuItem* N3 = nullptr;
    TMenuItem* Eject = nullptr;
    // Right-click menu, in menu order.
    TMenuItem* PowerOff = nullptr;
    TMenuItem* Reboot = nullptr;
    TMenuItem* Restart = nullptr;
    TMenuItem* LogOff = nullptr;
    TMenuItem* N1 = nullptr;
    TMenuItem* Version = nullptr;
    TMenuItem* N5 = nullptr;
    TMenuItem* Exit = nullptr;

    // --- The dialog's controls.
    QTabWidget* PageControl = nullptr;
    QWidget* CDPlayer_TabSheet = nullptr;
    QGroupBox* CDDrive_Box = nullptr;
    QLabel* CDDrive_Label = nullptr;
    QComboBox* CDDrive = nullptr;
    QCheckBox* Eject_CheckBox = nullptr;
    QLabel* Eject_Label = nullptr;
    QCheckBox* AutoPlay_CheckBox = nullptr;
    QCheckBox* AllPlay_CheckBox = nullptr;
    QCheckBox* RunPlay_CheckBox = nullptr;
    QWidget* RB_TabSheet = nullptr;
    QGroupBox* RBMenu_Box = nullptr;
    QCheckBox* PowerOff_CheckBox = nullptr;
    QCheckBox* Reboot_CheckBox = nullptr;
    QCheckBox* Restart_CheckBox = nullptr;
    QCheckBox* LogOff_CheckBox = nullptr;
    QCheckBox* Dialog_CheckBox = nullptr;
    QCheckBox* RB_Spell_CheckBox = nullptr;
    QWidget* Other_TabSheet = nullptr;
    QGroupBox* TipHelpBox = nullptr;
    QLabel* Time_Label = nullptr;
    QComboBox* CDTimeMode = nullptr;
    QCheckBox* Title_CheckBox = nullptr;
    QGroupBox* LBMenu_Box = nullptr;
    QCheckBox* LB_Spell_CheckBox = nullptr;
    QWidget* Ver_TabSheet = nullptr;
    QFrame* Panel = nullptr;
    QLabel* App_Name = nullptr;
    QLabel* Ver_Text = nullptr;
    QLabel* Copy_Text = nullptr;
    QLabel* MailTitle_Label = nullptr;
    QLabel* Mail_Label = nullptr;
    QLabel* HomePageTitle_Label = nullptr;
    QLabel* HomePage_Label = nullptr;
    QPushButton* OK_Button = nullptr;
    QPushButton* Cancel_Button = nullptr;
    QPushButton* Save_Button = nullptr;

    // --- Shell state. One form lives as long as the program, so these are the program's own.
    std::string DriveName;
    bool DoorOpenNext = false;
    int LastTrack = 0;
    int InsertCount = 0;
    // Buffers of the volume and identity queries.
    char RootPath[256] = {};
    char VolumeName[256] = {};
    char MediaIdentity[17] = {};

    // --- Start-up and lifecycle.
    void FormCreate();
    // The tray picture, the player items and InsertCount by whether a disc is ready at start-up:
    // once, when the drive has first looked at its disc or FIRST_LOOK_MS have passed.
    void ShowFirstState();
    static constexpr int FIRST_LOOK_MS = 750;
    int FFirstLookTimer = 0;
    bool FFirstStateShown = false;
    void FormCloseQuery(bool& canClose);
    void ExitClick(TObject* sender);
    void VersionClick(TObject* sender);

    // --- Settings file.
    void LoadSettings();
    void SaveSettings();
    void ApplySettings();
    // The chosen drive's index while it is listed, else the stored CDDrive index.
    int ChosenDrive(int storedIndex) const;

    // --- Dialog.
    void OK_ButtonClick();
    void Cancel_ButtonClick();
    void Save_ButtonClick();
    void CDDriveChange();
    void CheckBoxClick();
    void AutoPlay_CheckBoxClick();
    void ExitWin_CheckBoxClick();
    void Mail_LabelClick();
    void HomePage_LabelClick();
    // The drive box from the engine's drive list, nothing selected.
    void FillDriveBox();
    void SizeDriveList();
    // Lists the drives again and keeps the pick on the drive of the same name.
    void RefreshDriveBox();

    // --- Drives coming and going.
    // The engine has listed the drives again: the box follows, and the chosen drive is taken up
    // when it is back.
    void CDPDrivesChange(TObject* sender);
    // Closes the drive open (its disc reads as taken out) and opens Drives()[index] in its place;
    // the new drive's disc comes in at once, as an insertion, and an empty drive shows "NoCD".
    void SwitchDrive(int index);

    // --- Tray pictures, track type, player items.
    // What the player shows, one answer for every panel, widget and key: the tray picture, Play
    // and Pause, and the media controls' status all follow it. Stopped until start-up shows one.
    enum class TLook { Playing, Paused, Stopped, NoDisc };
    TLook Look() const { return FLook; }
    // Shows one of the pictures "Play", "Pause", "Stop", "NoCD" in the tray, and its look: Pause
    // enabled only while playing, Play while paused or stopped.
    void ShowTrayPicture(const char* name);
    // The track-type query: MCI_CDA_TRACK_AUDIO, MCI_CDA_TRACK_OTHER, or 0 when it failed.
    unsigned long TrackType(int track);
    void UpdatePlayMenu();
    // Shows the picture unless it is the one shown already; the look on the items in any case.
    void EnsureTrayPicture(const char* name);
    // When a play the engine started is under way, shows it as PlayClick does: the picture
    // "Play", Play disabled, Pause and Stop enabled; otherwise changes nothing. Asks the drive
    // nothing.
    void UpdatePlayState();

    // --- Player commands.
    void PlayClick(TObject* sender);
    void StopClick(TObject* sender);
    void PauseClick(TObject* sender);
    void NextClick(TObject* sender);
    void PreviousClick(TObject* sender);
    void ShuffleClick(TObject* sender);
    void Single_RepeatClick(TObject* sender);
    void All_RepeatClick(TObject* sender);
    void EjectClick(TObject* sender);
    void ListClick(TObject* sender);
    void Single_Repeat_TimerTimer(TObject* sender);
    // Runs fn with repeat-one switched off around it (the repeat-one guard).
    template <class F> void RepeatGuarded(F&& fn);

    // --- Disc events and the tip.
    void CDPCDInsert(TObject* sender);
    void CDPCDExit(TObject* sender);
    void CDPSongChange(TObject* sender);
    void CDPPlayEnd(TObject* sender);
    void CDTime_TimerTimer(TObject* sender);
    void ReadVolumeInfo();
    unsigned long ReadMediaIdentity();
    // The disc's titles from the first source listed in the settings' [Titles] that has them.
    // Nothing without a listed source, and then nothing but the settings file has been read.
    std::optional<TDiscTitles> TitlesFromSources();
    // The same from a look at the settings file already taken.
    std::optional<TDiscTitles> TitlesFromSources(const TIniSnapshot& settingsFile);
    // One track of the disc, field by field from the first listed source that has it, then from
    // the disc's CD-Text where it is not listed. Nothing without a listed source. settled: no
    // source has yet to answer.
    std::optional<TTrackTitles> TrackTitlesFromSources(
        const TIniSnapshot& settingsFile, int track, bool& settled);

    // --- The desktop's media controls, made once the form has been created.
    TMprisPlayer* Mpris = nullptr;
    void CreateMediaControls();

    // --- Exit commands.
    void PowerOffClick(TObject* sender);
    void RebootClick(TObject* sender);
    void RestartClick(TObject* sender);
    void LogOffClick(TObject* sender);

    static const char* const ContactMail;
    static const char* const HomePage;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateComponents(TExitServices& exitServices);
    void CreateMenus();
    void CreateDialogControls();
    // Before the dialog's first showing: the group boxes' titles and the tabs, then the captions
    // widened to fit.
    void LayOutCaptions();
    void WidenClippedCaptions();
    std::vector<std::pair<QWidget*, QString>> FPendingTabs;
    std::vector<std::pair<QGroupBox*, QString>> FPendingTitles;

    TExitServices& FExitServices;
    bool FClosing = false;
    TLook FLook = TLook::Stopped;
    // Play and Pause as the look has them.
    void ShowLookOnItems();

    // A hidden window of the form's own, freed with it (queued messages go with it).
    struct TOwnedWindow {
        HWND Handle = 0;
        ~TOwnedWindow()
        {
            if (Handle)
                DeallocateHWnd(Handle);
        }
    };
    // A hidden window for what the form posts to itself, to run after the engine's operation that
    // raised a track change: repeat-one's replay of the entry that has just ended (FReplayIndex is
    // PlayIndex at that change) and bringing the player items into line with the engine.
    HWND PostWindow();
    void ReplayEndedEntry();
    TOwnedWindow FPostWindow;
    int FReplayIndex = -1;
    // Asks for confirmation when Dialog_CheckBox is checked; true when the command may go on.
    bool ConfirmExit(const char* text);
    // Whether any exit item is shown: the confirmation box and the menu's separator go with it.
    bool AnyExitBoxChecked() const;
    // Sets the engine's TimeMode from a stored CDTimeMode; a value outside 0 .. 4 changes nothing.
    void SetTimeModeFrom(int value);
    // Moves the dialog into the available area of its screen when it does not fit there.
    void KeepOnScreen();
    // Esc presses no button and leaves the dialog open.
    void reject() override;
    // The lookup of the listed sources, made at the first use, and the disc's table of contents.
    TTitleLookup& TitleLookup(TTableOfContents& toc);
    // The disc's table of contents as the titles last read it, and from which device.
    std::shared_ptr<const TTableOfContents> FDiscToc;
    WORD FDiscTocDevice = 0;
    // Titles: made when a source is first listed.
    std::shared_ptr<TTitleLookup> FTitleLookup;
    // The drive the user chose, by name: the one open, or one that is missing and is taken up
    // when it comes (empty when there is no choice yet).
    std::string FChosenDrive;
    // The drive box has been picked from by hand since the last Save.
    bool FDrivePicked = false;
    // The box after a relisting: the pick given (when listed), else the chosen drive, else the
    // drive open, else nothing, with the missing choice shown in its place.
    void SelectDriveInBox(const std::string& pick);
    // The CDDrive to store beside the chosen drive: the box's pick, or while nothing is picked
    // (the chosen drive is missing) what is stored already.
    int DriveIndexToStore() const;
};

template <class F> void TPropertyForm::RepeatGuarded(F&& fn)
{
    if (!Single_Repeat->Checked()) {
        fn();
        return;
    }
    Single_Repeat->SetChecked(false);
    // Repeat-one stays on even when the guarded call raises.
    struct TRestore {
        TMenuItem* Item;
        ~TRestore() { Item->SetChecked(true); }
    } restore { Single_Repeat };
    fn();
}

// The program's two forms.
extern TPropertyForm* PropertyForm;
class TListForm;
extern TListForm* ListForm;
