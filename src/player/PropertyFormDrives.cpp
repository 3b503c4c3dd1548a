// The drive the user chose, drives plugged in and out while the program runs, and a change of
// drive. The choice is kept by name: a drive that is missing stays chosen, the drive at the stored
// index stands in meanwhile, and the chosen one is taken up when it appears.
#include "player/PropertyForm.h"

#include "engine/Cdp.h"
#include "player/DriveChoice.h"
#include "runtime/qt/Menus.h"

#include <QComboBox>

int TPropertyForm::ChosenDrive(int storedIndex) const
{
    if (const int index = CDP->Drives().IndexOf(FChosenDrive); !FChosenDrive.empty() && index >= 0)
        return index;
    return storedIndex;
}

int TPropertyForm::DriveIndexToStore() const
{
    const int picked = CDDrive->currentIndex();
    if (picked < 0 && !FChosenDrive.empty())
        return StoredDriveIndex().value_or(picked);
    return picked;
}

void TPropertyForm::SelectDriveInBox(const std::string& pick)
{
    int index = -1;
    for (const std::string& name : { pick, FChosenDrive, DriveName }) {
        if (!name.empty() && (index = CDP->Drives().IndexOf(name)) >= 0)
            break;
    }
    CDDrive->setCurrentIndex(index);
    // What is chosen, greyed, while it is not there to pick.
    CDDrive->setPlaceholderText(index < 0 ? QString::fromStdString(FChosenDrive) : QString());
}

void TPropertyForm::SwitchDrive(int index)
{
    const std::string name = CDP->Drives().Get(index);
    CDP->Close();
    CDP->Open(index);
    DriveName = name;
    // Its disc comes in as soon as the drive has looked at it, through the insertion's handler (the
    // picture, the items, the auto-play rules): a stopped look with Play on offer and no play list
    // to play would be a player that says it can play and cannot.
    CDP->CheckForDisc();
    if (!CDP->DiscPresent()) {
        ShowTrayPicture("NoCD");
        for (TMenuItem* item : { Play, Stop, Next, Previous, Single_Repeat, All_Repeat })
            item->SetEnabled(false);
        if (CDP->FirstLookPending())
            CDP->AfterFirstLook([this] { CDP->CheckForDisc(); });
    }
}

void TPropertyForm::CDPDrivesChange(TObject*)
{
    // An edit of the dialog not yet saved stays picked while its drive is listed.
    const std::string picked = CDDrive->currentText().toStdString();
    const std::string unsaved = picked != DriveName ? picked : std::string();
    FillDriveBox();
    SelectDriveInBox(unsaved);

    // The chosen drive is back, or, with nothing chosen and nothing open, the stored one is there.
    int takeUp = -1;
    if (!FChosenDrive.empty()) {
        if (FChosenDrive != DriveName || CDP->DeviceID() == 0)
            takeUp = CDP->Drives().IndexOf(FChosenDrive);
    } else if (CDP->DeviceID() == 0) {
        if (const std::optional<int> stored = StoredDriveIndex();
            stored && *stored >= 0 && *stored < CDP->Drives().Count()) {
            takeUp = *stored;
            FChosenDrive = CDP->Drives().Get(takeUp);
        }
    }
    if (takeUp < 0)
        return;
    // The player on the stand-in drive stops as it would for a change made in the dialog; a disc
    // the watch has not reported yet has nothing to stop.
    if (CDP->DiscPresent())
        StopClick(this);
    SwitchDrive(takeUp);
    SelectDriveInBox(unsaved);
}
