/*
 * Keeps the play menu and the tray icon in step with the disc and the player. UpdatePlayMenu works
 * from the track count and asks for a track type only on one-track discs; UpdatePlayState changes
 * picture and menu together once the player reports playing.
 */
#include "player/PropertyForm.h"

#include "engine/Cdp.h"
#include "platform/mci/Mci.h"
#include "runtime/qt/Icon.h"
#include "tray/TrayIcon.h"

void TPropertyForm::ShowTrayPicture(const char* name)
{
    TrayIcon->Icon()->SetHandle(LoadIcon(name));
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
    const int count = CDP->TrackCount();
    if (count == 1) {
        if (TrackType(1) == MCI_CDA_TRACK_OTHER) {
            for (TMenuItem* item : { Play, Stop, List, Shuffle, All_Repeat, Single_Repeat })
                item->SetEnabled(false);
        } else {
            // A one-track music disc: everything but a next track to go to.
            for (TMenuItem* item : { Play, Stop, List, Shuffle, All_Repeat, Single_Repeat })
                item->SetEnabled(true);
        }
    } else {
        // Only this branch touches Next; a one-track disc leaves it as it was.
        for (TMenuItem* item : { Play, Stop, List, Shuffle, All_Repeat, Single_Repeat, Next })
            item->SetEnabled(true);
    }
}

void TPropertyForm::EnsureTrayPicture(const char* name)
{
    // The same picture again would still reach the notification area.
    if (TrayIcon->Icon()->Handle() != LoadIcon(name))
        ShowTrayPicture(name);
}

void TPropertyForm::UpdatePlayState()
{
    // A player that looks playing already costs no query.
    const bool looksPlaying = TrayIcon->Icon()->Handle() == LoadIcon("Play") && !Play->Enabled()
        && Pause->Enabled() && Stop->Enabled();
    // Any mode but playing leaves picture and menu alone, so the stopped and paused looks are not
    // set here.
    if (looksPlaying || CDP->GetMode() != cdmPlaying)
        return;
    EnsureTrayPicture("Play");
    Stop->SetEnabled(true);
    Play->SetEnabled(false);
    Pause->SetEnabled(true);
}
