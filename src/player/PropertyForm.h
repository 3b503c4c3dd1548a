#pragma once
// The hidden main form: the properties dialog, and the owner of the engine, the tray icon, both
// menus, both timers and the exit component. One class, split across files by concern:
//   PropertyForm.cpp          construction, start-up and lifecycle
//   PropertyFormDialog.cpp    the dialog's controls and its Save / OK / Cancel
//   PropertyFormSettings.cpp  the settings file
//   PropertyFormMenus.cpp     both menus, the tray pictures, the shell state
//   PropertyFormCommands.cpp  the player commands
//   PropertyFormDiscEvents.cpp the engine's events and the tool tip
//   PropertyFormExit.cpp      the exit commands
#include "runtime/Component.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QWidget;

class TPropertyForm : public QDialog, public TComponent {
    Q_OBJECT

public:
    explicit TPropertyForm(QWidget* parent = nullptr);
    ~TPropertyForm() override;

    // The dialog's controls, as the form lays them out.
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

    // Dialog handlers.
    void CDDriveChange();
    void CheckBoxClick();
    void AutoPlay_CheckBoxClick();
    void ExitWin_CheckBoxClick();
    void Mail_LabelClick();
    void HomePage_LabelClick();

    static const char* const ContactMail;
    static const char* const HomePage;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateDialogControls();
    void WidenClippedCaptions();
};
