// The engine's disc events, repeat-one, and the tool tip rebuilt once a second.
#include "player/PropertyForm.h"

#include "engine/Cdp.h"
#include "platform/mci/MciService.h"
#include "platform/profile/IniFile.h"
#include "platform/system/Folders.h"
#include "player/DiscTitles.h"
#include "player/TitleFile.h"
#include "runtime/Timer.h"
#include "titles/DiscFacts.h"
#include "titles/TitleSources.h"
#include "tray/TrayIcon.h"

#include <QCheckBox>

#include <algorithm>
#include <cstring>

namespace {

constexpr UINT WM_REPLAY_ENDED_ENTRY = WM_USER + 1;
constexpr UINT WM_UPDATE_PLAY_STATE = WM_USER + 2;

// Copies text into a fixed buffer, cut to fit, always terminated.
template <std::size_t N> void CopyToBuffer(char (&buffer)[N], const std::string& text)
{
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace

void TPropertyForm::CDPCDInsert(TObject*)
{
    // What the tip read of the drive before the watch saw the disc come may be another disc's.
    FDiscToc.reset();
    ShowTrayPicture("Stop");
    CDP->Rewind();
    ShowLookOnItems();
    Previous->SetEnabled(false);
    UpdatePlayMenu();
    LastTrack = CDP->TrackCount();
    DoorOpenNext = true;

    const auto labelIsAudioCD = [this] { return std::strcmp(VolumeName, "Audio CD") == 0; };
    if (RunPlay_CheckBox->isChecked()) {
        // The label as the tip timer last read it.
        if (labelIsAudioCD())
            PlayClick(nullptr);
        if (AutoPlay_CheckBox->isChecked()) {
            if (InsertCount <= 0) {
                ++InsertCount;
            } else if (AllPlay_CheckBox->isChecked()) {
                if (TrackType(CDP->TrackCount()) == MCI_CDA_TRACK_AUDIO)
                    PlayClick(nullptr);
            } else {
                ReadVolumeInfo();
                if (labelIsAudioCD())
                    PlayClick(nullptr);
            }
        }
    } else {
        ReadVolumeInfo();
        if (AutoPlay_CheckBox->isChecked()) {
            if (InsertCount <= 0) {
                ++InsertCount;
            } else if (AllPlay_CheckBox->isChecked()) {
                PlayClick(nullptr);
            } else if (labelIsAudioCD()) {
                PlayClick(nullptr);
            }
        }
    }
    UpdatePlayMenu();
}

void TPropertyForm::CDPCDExit(TObject*)
{
    // A disc put back in may have been named meanwhile; the next is another disc.
    if (FTitleLookup)
        FTitleLookup->ForgetDisc();
    FDiscToc.reset();
    ShowTrayPicture("NoCD");
    for (TMenuItem* item : { Stop, Next, Previous, List })
        item->SetEnabled(false);
    Shuffle->SetEnabled(false);
    Shuffle->SetChecked(false);
    // Shuffle's check and the engine's ShufflePlay go together.
    CDP->SetShufflePlay(false);
    All_Repeat->SetEnabled(false);
    All_Repeat->SetChecked(false);
    CDP->SetRepeatPlay(false);
    Single_Repeat->SetEnabled(false);
    Single_Repeat->SetChecked(false);
    CDP->SetSingleRepeatPlay(false);
}

void TPropertyForm::CDPSongChange(TObject*)
{
    Next->SetEnabled(CDP->NextTrack() != 0);
    if (CDP->PreviousTrack() != 0) {
        Previous->SetEnabled(true);
        if (Single_Repeat->Checked()) {
            // NOTE: this often runs inside the engine's own play of the next entry, which sends its
            // play command after this returns; a replay made here would be overridden. Replay the
            // entry that just ended once the engine is done, as the last-entry case does by timer.
            FReplayIndex = CDP->PlayIndex();
            PostMessage(PostWindow(), WM_REPLAY_ENDED_ENTRY, 0, 0);
        }
    } else {
        Previous->SetEnabled(false);
        Next->SetEnabled(true);
        if (!All_Repeat->Checked())
            ShowTrayPicture("Stop");
        if (Single_Repeat->Checked()) {
            // Play and Pause follow the look: playing again once the timer has replayed the track.
            Previous->SetEnabled(true);
            Next->SetEnabled(false);
            Single_Repeat_Timer->SetEnabled(true);
        }
    }
    // The change often comes before the engine's play command: the look follows once it is sent.
    PostMessage(PostWindow(), WM_UPDATE_PLAY_STATE, 0, 0);
}

void TPropertyForm::CDPPlayEnd(TObject*)
{
    // The engine has moved on, played again, rewound, or stopped where a failing device left it:
    // it knows which without asking the drive. The end of the last entry rewinds, which is no
    // track change on a disc of one track.
    if (CDP->PlayUnderWay())
        UpdatePlayState();
    else if (Look() != TLook::NoDisc)
        EnsureTrayPicture("Stop");
}

HWND TPropertyForm::PostWindow()
{
    if (!FPostWindow.Handle)
        FPostWindow.Handle = AllocateHWnd([this](TMessage& message) {
            if (message.Msg == WM_REPLAY_ENDED_ENTRY)
                ReplayEndedEntry();
            else if (message.Msg == WM_UPDATE_PLAY_STATE)
                UpdatePlayState();
        });
    return FPostWindow.Handle;
}

void TPropertyForm::ReplayEndedEntry()
{
    const int index = FReplayIndex;
    FReplayIndex = -1;
    // Nothing may have moved the player since the track change, and repeat-one must still be on.
    if (index < 0 || index != CDP->PlayIndex() || !Single_Repeat->Checked())
        return;
    RepeatGuarded([this] { CDP->PlayPrevious(); });
}

void TPropertyForm::CDTime_TimerTimer(TObject*)
{
    std::string tip;
    if (!CDP->IsReady()) {
        tip = "No CD";
    } else if (TrackType(CDP->TrackCount()) != MCI_CDA_TRACK_AUDIO) {
        tip = "No Music Data";
    } else {
        ReadVolumeInfo();
        ReadMediaIdentity();
        const std::string track = std::to_string(CDP->CurrentTrack());
        const std::string prefix = "[" + track + (CDP->TimeMode() == cdpNone ? "]" : "] ");

        // One look at the settings file serves all of this tip's reads of it.
        const TIniSnapshot settings { TIniFile(SettingsFilePath()) };
        // No section for an identity that is no number: such a disc reads as one without a title.
        const std::string title = TitleFileElse(TitleOfDisc(MediaIdentity, sizeof MediaIdentity), [&] {
            const std::optional<TDiscTitles> found = TitlesFromSources(settings);
            return found ? found->Album : std::string();
        });

        if (title == UnnamedTitle) {
            tip = prefix + CDP->TimeText();
        } else {
            const bool showTitle
                = settings.ReadBool("Other_TabSheet", "Title_CheckBox", Title_CheckBox->isChecked());
            if (showTitle)
                tip = title + " [" + track + "] " + CDP->TimeText();
            else
                tip = prefix + CDP->TimeText();
        }
    }
    TrayIcon->SetTipHelp(tip);
}

void TPropertyForm::ReadVolumeInfo()
{
    CopyToBuffer(RootPath, DriveName);
    // A drive that no backend answers for has no label.
    CopyToBuffer(VolumeName, TMciService::Instance().VolumeLabel(RootPath).value_or(std::string()));
}

unsigned long TPropertyForm::ReadMediaIdentity()
{
    return QueryMediaIdentity(CDP->DeviceID(), MediaIdentity, sizeof MediaIdentity);
}
