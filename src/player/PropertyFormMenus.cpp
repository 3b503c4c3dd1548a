#include "player/PropertyForm.h"

#include "engine/Cdp.h"
#include "platform/mci/Mci.h"
#include "runtime/qt/Icon.h"
#include "tray/TrayIcon.h"

#include <string_view>

namespace {

TPropertyForm::TLook LookOf(const char* picture)
{
    using TLook = TPropertyForm::TLook;
    const std::string_view name(picture);
    if (name == "Play")
        return TLook::Playing;
    if (name == "Pause")
        return TLook::Paused;
    if (name == "NoCD")
        return TLook::NoDisc;
    return TLook::Stopped;
}

} // namespace

void TPropertyForm::ShowTrayPicture(const char* name)
{
    TrayIcon->Icon()->SetHandle(LoadIcon(name));
    FLook = LookOf(name);
    ShowLookOnItems();
}

void TPropertyForm::ShowLookOnItems()
{
    Pause->SetEnabled(FLook == TLook::Playing);
    Play->SetEnabled(FLook == TLook::Stopped || FLook == TLook::Paused);
}

unsigned long TPropertyForm::TrackType(int track)
{
    // Zeroed first, so a query that fills in nothing yields 0.
    MCI_STATUS_PARMS status {};
    status.dwItem = MCI_CDA_STATUS_TYPE_TRACK;
    status.dwTrack = static_cast<DWORD>(track);
    mciSendCommand(CDP->DeviceID(), MCI_STATUS, MCI_STATUS_ITEM | MCI_TRACK | MCI_WAIT, &status);
    return static_cast<unsigned long>(status.dwReturn);
}

void TPropertyForm::UpdatePlayMenu()
{
    // A playing player keeps Play disabled: the look decides it, the disc only whether it can be on.
    const int count = CDP->TrackCount();
    if (count == 1) {
        if (TrackType(1) == MCI_CDA_TRACK_OTHER) {
            for (TMenuItem* item : { Play, Stop, List, Shuffle, All_Repeat, Single_Repeat })
                item->SetEnabled(false);
        } else {
            // A one-track music disc: everything but a next track to go to.
            for (TMenuItem* item : { Stop, List, Shuffle, All_Repeat, Single_Repeat })
                item->SetEnabled(true);
            Play->SetEnabled(FLook != TLook::Playing);
        }
    } else {
        for (TMenuItem* item : { Stop, List, Shuffle, All_Repeat, Single_Repeat, Next })
            item->SetEnabled(true);
        Play->SetEnabled(FLook != TLook::Playing);
    }
}

void TPropertyForm::EnsureTrayPicture(const char* name)
{
    // The same picture again would still reach the notification area.
    if (TrayIcon->Icon()->Handle() != LoadIcon(name)) {
        ShowTrayPicture(name);
        return;
    }
    FLook = LookOf(name);
    ShowLookOnItems();
}

void TPropertyForm::UpdatePlayState()
{
    // The engine knows whether its last command started a play: no query for it.
    if (!CDP->PlayUnderWay() || (FLook == TLook::Playing && Stop->Enabled()))
        return;
    EnsureTrayPicture("Play");
    Stop->SetEnabled(true);
}
