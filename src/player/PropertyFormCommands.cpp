// The player commands of the left-click menu: thin calls into the engine, then the tray picture and
// the items brought into line. The picture, Play and Pause go together (the form's look); the
// other items are the sum of these writes, never read back from the engine's mode.
#include "player/PropertyForm.h"

#include "engine/Cdp.h"
#include "platform/system/Mouse.h"
#include "player/ListUnit.h"
#include "runtime/Timer.h"

#include <QCheckBox>
#include <QListWidget>

void TPropertyForm::PlayClick(TObject*)
{
    CDP->Play();
    Stop->SetEnabled(true);
    if (CDP->GetMode() == cdmPlaying) {
        ShowTrayPicture("Play");
    } else if (Look() == TLook::Playing) {
        // The engine has just said it does not play: a playing look would keep Play from a user.
        ShowTrayPicture("Stop");
    } else {
        // The picture stays; Play enabled, Pause disabled.
        ShowLookOnItems();
    }
}

void TPropertyForm::StopClick(TObject*)
{
    ShowTrayPicture("Stop");
    if (CDP->IsReady())
        RepeatGuarded([this] { CDP->Rewind(); });
    ShowLookOnItems();
}

void TPropertyForm::PauseClick(TObject*)
{
    ShowTrayPicture("Pause");
    CDP->Pause();
}

void TPropertyForm::NextClick(TObject*)
{
    RepeatGuarded([this] {
        if (CDP->GetMode() == cdmPlaying)
            CDP->PlayNext();
        else
            CDP->CueNext();
    });
}

void TPropertyForm::PreviousClick(TObject*)
{
    RepeatGuarded([this] {
        if (CDP->GetMode() == cdmPlaying)
            CDP->PlayPrevious();
        else
            CDP->CuePrevious();
    });
}

void TPropertyForm::ShuffleClick(TObject*)
{
    if (Shuffle->Checked()) {
        Shuffle->SetChecked(false);
        CDP->SetShufflePlay(false);
    } else {
        Shuffle->SetChecked(true);
        CDP->MakeShuffle();
        // The engine's total read-outs then count the shuffled order the user hears.
        CDP->SetShufflePlay(true);
    }
    RepeatGuarded([this] {
        if (CDP->GetMode() == cdmPlaying)
            CDP->PlayEntry(0);
        else
            CDP->CueEntry(0);
    });
}

// The engine's SingleRepeatPlay follows Single_Repeat's check, but for the guard's passing changes:
// it is what keeps a play from running on into the next track.
void TPropertyForm::Single_RepeatClick(TObject*)
{
    if (Single_Repeat->Checked()) {
        Single_Repeat->SetChecked(false);
        CDP->SetSingleRepeatPlay(false);
    } else {
        All_Repeat->SetChecked(false);
        CDP->SetRepeatPlay(false);
        CDP->SetSingleRepeatPlay(true);
        Single_Repeat->SetChecked(true);
    }
}

void TPropertyForm::All_RepeatClick(TObject*)
{
    if (All_Repeat->Checked()) {
        All_Repeat->SetChecked(false);
        CDP->SetRepeatPlay(false);
    } else {
        Single_Repeat->SetChecked(false);
        CDP->SetSingleRepeatPlay(false);
        All_Repeat->SetChecked(true);
        CDP->SetRepeatPlay(true);
    }
}

void TPropertyForm::EjectClick(TObject*)
{
    if (Eject_CheckBox->isChecked()) {
        CDP->SetDoor(true);
    } else {
        CDP->SetDoor(DoorOpenNext);
        DoorOpenNext = !DoorOpenNext;
    }
}

void TPropertyForm::Single_Repeat_TimerTimer(TObject*)
{
    // The play list has run past its last entry. In disc order that entry is the disc's last
    // track; a shuffled list ended on whatever track its last entry holds, and that one repeats.
    int track = LastTrack;
    const TStringList& list = CDP->PlayList();
    if (int last = 0; Shuffle->Checked() && list.Count() > 0 && TryStrToInt(list.Get(list.Count() - 1), last))
        track = last;
    // A one-shot, even when the replay raises.
    Single_Repeat_Timer->SetEnabled(false);
    RepeatGuarded([this, track] { CDP->PlayTrack(track); });
    UpdatePlayState();
}

void TPropertyForm::ListClick(TObject*)
{
    if (!ListForm)
        return;
    TPoint pointer;
    GetCursorPos(pointer);
    QListWidget* box = ListForm->CD_ListBox;
    {
        // Filling and selecting from code is no pick.
        const QSignalBlocker blocker(box);
        box->clear();
        for (const std::string& entry : CDP->PlayList().Items())
            box->addItem(QString::fromStdString(entry));
        box->setCurrentRow(0);
    }

    // The outer bottom-right corner at the pointer, but never off the screen's usable area: with
    // a panel at the top, a pointer near it would put the window above the screen's edge.
    const auto place = [pointer] {
        const QSize outer = ListForm->frameGeometry().size();
        const QPoint at(pointer.X, pointer.Y);
        // The pointer may rest on the far edge of its screen, just outside it.
        ListForm->move(KeptOnScreen(
            QRect(at - QPoint(outer.width(), outer.height()), outer), { at, at - QPoint(1, 1) }));
    };
    place();
    const QSize before = ListForm->frameGeometry().size();
    ListForm->show();
    // NOTE: the frame's size is known only once the window has been shown for the first time.
    if (ListForm->frameGeometry().size() != before)
        place();
    ListForm->activateWindow();
}
