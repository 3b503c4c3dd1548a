#include "player/PropertyForm.h"

#include "engine/Cdp.h"
#include "platform/profile/IniFile.h"
#include "platform/system/Folders.h"
#include "player/DriveChoice.h"
#include "runtime/qt/Menus.h"

#include <QCheckBox>
#include <QComboBox>

namespace {

// One key of the file: a check box's state or a drop-down list's selected index.
struct TStoredSetting {
    const char* Section;
    const char* Key;
    QCheckBox* TPropertyForm::* Box;
    QComboBox* TPropertyForm::* List;
};

// In the order the file keeps them; LoadSettings reads the boxes only.
constexpr TStoredSetting StoredSettings[] = {
    { "CDPlayer_TabSheet", "CDDrive", nullptr, &TPropertyForm::CDDrive },
    { "CDPlayer_TabSheet", "Eject_CheckBox", &TPropertyForm::Eject_CheckBox, nullptr },
    { "CDPlayer_TabSheet", "AutoPlay_CheckBox", &TPropertyForm::AutoPlay_CheckBox, nullptr },
    { "CDPlayer_TabSheet", "AllPlay_CheckBox", &TPropertyForm::AllPlay_CheckBox, nullptr },
    { "CDPlayer_TabSheet", "RunPlay_CheckBox", &TPropertyForm::RunPlay_CheckBox, nullptr },
    { "Other_TabSheet", "CDTimeMode", nullptr, &TPropertyForm::CDTimeMode },
    { "Other_TabSheet", "Title_CheckBox", &TPropertyForm::Title_CheckBox, nullptr },
    { "Other_TabSheet", "LB_Spell_CheckBox", &TPropertyForm::LB_Spell_CheckBox, nullptr },
    { "RB_TabSheet", "PowerOff_CheckBox", &TPropertyForm::PowerOff_CheckBox, nullptr },
    { "RB_TabSheet", "Reboot_CheckBox", &TPropertyForm::Reboot_CheckBox, nullptr },
    { "RB_TabSheet", "Restart_CheckBox", &TPropertyForm::Restart_CheckBox, nullptr },
    { "RB_TabSheet", "LogOff_CheckBox", &TPropertyForm::LogOff_CheckBox, nullptr },
    { "RB_TabSheet", "Dialog_CheckBox", &TPropertyForm::Dialog_CheckBox, nullptr },
    { "RB_TabSheet", "RB_Spell_CheckBox", &TPropertyForm::RB_Spell_CheckBox, nullptr },
};

bool IsExitBox(QCheckBox* TPropertyForm::* box)
{
    return box == &TPropertyForm::PowerOff_CheckBox || box == &TPropertyForm::Reboot_CheckBox
        || box == &TPropertyForm::Restart_CheckBox || box == &TPropertyForm::LogOff_CheckBox;
}

} // namespace

bool TPropertyForm::AnyExitBoxChecked() const
{
    return Restart_CheckBox->isChecked() || LogOff_CheckBox->isChecked() || PowerOff_CheckBox->isChecked()
        || Reboot_CheckBox->isChecked();
}

void TPropertyForm::SetTimeModeFrom(int value)
{
    if (value >= cdpTrackPast && value <= cdpNone)
        CDP->SetTimeMode(static_cast<TCDPTimeMode>(value));
}

// NOTE: setChecked raises no click, so loading leaves Save_Button alone; the enabling rules that a
// click would have run are applied here instead.
void TPropertyForm::LoadSettings()
{
    const TIniFile ini(SettingsFilePath());
    for (const TStoredSetting& stored : StoredSettings) {
        if (!stored.Box)
            continue;
        QCheckBox* box = this->*stored.Box;
        const bool value = ini.ReadBool(stored.Section, stored.Key, box->isChecked());
        if (value == box->isChecked())
            continue;
        box->setChecked(value);
        if (stored.Box == &TPropertyForm::AutoPlay_CheckBox)
            AllPlay_CheckBox->setEnabled(value);
        else if (IsExitBox(stored.Box))
            Dialog_CheckBox->setEnabled(AnyExitBoxChecked());
    }
}

// One replacement of the file for all fourteen keys: a kill or a refusal leaves the old file whole.
void TPropertyForm::SaveSettings()
{
    TIniWrites writes;
    for (const TStoredSetting& stored : StoredSettings) {
        if (stored.Box)
            writes.WriteBool(stored.Section, stored.Key, (this->*stored.Box)->isChecked());
        else if (stored.List == &TPropertyForm::CDDrive)
            writes.WriteInteger(stored.Section, stored.Key, DriveIndexToStore());
        else
            writes.WriteInteger(stored.Section, stored.Key, (this->*stored.List)->currentIndex());
    }
    const int index = DriveIndexToStore();
    MakeFolders(SettingsFolder());
    TIniFile(SettingsFilePath()).Write(writes);
    // The chosen drive's name beside the index, once the index is written: the box's pick, or
    // the missing choice while the box shows the drive standing in for it (not picked by hand)
    // or nothing.
    const int drive = CDDrive->currentIndex();
    const std::string picked
        = drive >= 0 && drive < CDP->Drives().Count() ? CDP->Drives().Get(drive) : std::string();
    const bool standsIn = drive < 0 || (picked == DriveName && !FDrivePicked);
    WriteDriveChoice(standsIn && !FChosenDrive.empty() ? FChosenDrive : picked, index);
}

void TPropertyForm::ApplySettings()
{
    Restart->SetVisible(Restart_CheckBox->isChecked());
    LogOff->SetVisible(LogOff_CheckBox->isChecked());
    PowerOff->SetVisible(PowerOff_CheckBox->isChecked());
    Reboot->SetVisible(Reboot_CheckBox->isChecked());

    const bool leftHalf = LB_Spell_CheckBox->isChecked();
    Single_Repeat->SetCaption((leftHalf ? tr("ﾘﾋﾟｰﾄ(&R)") : tr("リピート(&R)")).toStdString());
    All_Repeat->SetCaption((leftHalf ? tr("全曲ﾘﾋﾟｰﾄ(&A)") : tr("全曲リピート(&A)")).toStdString());
    Shuffle->SetCaption((leftHalf ? tr("ｼｬｯﾌﾙ(&F)") : tr("シャッフル(&F)")).toStdString());

    const bool rightHalf = RB_Spell_CheckBox->isChecked();
    PowerOff->SetCaption((rightHalf ? tr("ｼｬｯﾄﾀﾞｳﾝ") : tr("シャットダウン")).toStdString());
    LogOff->SetCaption((rightHalf ? tr("ﾛｸﾞｵﾌ") : tr("ログオフ")).toStdString());
    Version->SetCaption((rightHalf ? tr("ﾌﾟﾛﾊﾟﾃｨ(&R)") : tr("プロパティ(&R)")).toStdString());

    const bool anyExitItem = AnyExitBoxChecked();
    Dialog_CheckBox->setEnabled(anyExitItem);
    N1->SetVisible(anyExitItem);
}
