// The desktop's media controls: the player as MPRIS shows it, read from the tray's look and the
// menu's items, and the calls from the bus run as the menu's items; a word when there is no tray.
#include "player/PropertyForm.h"

#include "engine/Cdp.h"
#include "mpris/MprisPlayer.h"
#include "mpris/NoTrayNotice.h"
#include "platform/mci/CdFrames.h"
#include "platform/mci/MciService.h"
#include "platform/profile/IniFile.h"
#include "platform/shell/ShellApi.h"
#include "platform/system/Folders.h"
#include "player/DiscTitles.h"
#include "player/TitleFile.h"
#include "runtime/Timer.h"
#include "titles/DiscFacts.h"
#include "titles/TitleSources.h"
#include "titles/TitleText.h"

#include <QUrl>

#include <tuple>

namespace {

// What the shell knows of the current track, learnt again only when the disc or the track changes:
// the title file is a file to read, and the disc's texts do not change while it is in.
class TMediaTrack : public TComponent {
public:
    TMediaTrack(TComponent* owner, TPropertyForm& form)
        : TComponent(owner)
        , FForm(form)
    {
    }

    TMprisTrack Current()
    {
        TCDP& cdp = *FForm.CDP;
        // NOTE: until the engine's watch has seen the disc (a moment after start) its play list is
        // empty, and a play would fail on it: there is no current track yet.
        const int number = cdp.CurrentTrack();
        const int count = cdp.IsReady() && cdp.PlayList().Count() > 0 ? cdp.TrackCount() : 0;
        if (number < 1 || number > count)
            return {};
        char identity[sizeof TPropertyForm::MediaIdentity];
        QueryMediaIdentity(cdp.DeviceID(), identity, sizeof identity);
        const auto key = std::make_tuple(cdp.DeviceID(), std::string(identity), number, count);
        if (key == FKey)
            return FTrack;

        const TCdText text = TMciService::Instance().CdText(cdp.DeviceID());
        const TCdTextEntry& entry = text.Track(number);
        TMprisTrack track;
        track.Number = number;
        track.DiscId = identity;
        track.LengthUs = CdFramesToTime(cdp.TrackFrames(number), 1000000);
        const std::string named = TitleOfDisc(identity, sizeof identity);
        const TIniSnapshot settings { TIniFile(SettingsFilePath()) };
        bool settled = true;
        std::string album;
        if (const std::optional<TTrackTitles> found
            = FForm.TrackTitlesFromSources(settings, number, settled)) {
            // The title file still names the album; the rest comes from the listed sources.
            track.Title = found->Title;
            track.Artist = found->Artist;
            album = found->Album;
            track.AlbumArtist = found->AlbumArtist;
            if (!found->CoverFile.empty())
                track.ArtUrl = QUrl::fromLocalFile(QString::fromStdString(found->CoverFile))
                                   .toString(QUrl::FullyEncoded)
                                   .toStdString();
        } else {
            // A disc's or a cue sheet's text is as raw as any other title's.
            track.Title = CleanTitle(entry.Title);
            track.Artist = CleanTitle(entry.Performer);
            if (track.Artist.empty())
                track.Artist = CleanTitle(text.Disc.Performer);
            album = CleanTitle(text.Disc.Title);
        }
        track.Album = TitleFileElse(named, [&] { return album; });
        if (track.Album == UnnamedTitle)
            track.Album.clear();
        if (settled) {
            FKey = key;
            FTrack = track;
        }
        return track;
    }

private:
    TPropertyForm& FForm;
    std::tuple<WORD, std::string, int, int> FKey;
    TMprisTrack FTrack;
};

// The program's tray shows its icon: a notification area has come.
bool TrayShown()
{
    TNotifyAreaBackend* area = TNotifyArea::Instance().Backend();
    return !area || area->HostRuns();
}

} // namespace

void TPropertyForm::CreateMediaControls()
{
    auto* track = new TMediaTrack(this, *this);
    Mpris = new TMprisPlayer(this);
    Mpris->SetName("Mpris");
    Mpris->OnState = [this, track] {
        TMprisState state;
        // The status the tray shows, not the engine's mode: a paused engine may be stopped (Stop
        // rewinds and keeps the pause) and a stopped one paused (Next cues), as the tray has it.
        switch (Look()) {
        case TLook::Playing:
            state.Status = TMprisStatus::Playing;
            break;
        case TLook::Paused:
            state.Status = TMprisStatus::Paused;
            break;
        default:
            break;
        }
        state.PlayEnabled = Play->Enabled();
        state.PauseEnabled = Pause->Enabled();
        state.StopEnabled = Stop->Enabled();
        state.NextEnabled = Next->Enabled();
        state.PreviousEnabled = Previous->Enabled();
        state.ShuffleEnabled = Shuffle->Enabled();
        state.Shuffled = Shuffle->Checked();
        state.RepeatEnabled = Single_Repeat->Enabled() && All_Repeat->Enabled();
        state.Loop = Single_Repeat->Checked() ? TMprisLoop::Track
            : All_Repeat->Checked()           ? TMprisLoop::Playlist
                                              : TMprisLoop::None;
        state.Track = track->Current();
        // Where a new place moves the head: a play, or a pause the engine holds. A Next or Previous
        // while paused cues that track stopped (Play starts it from its start) though the tray keeps
        // the paused look; there is nothing to seek in it.
        state.Seekable = state.Track.Number > 0
            && (state.Status == TMprisStatus::Playing
                || (state.Status == TMprisStatus::Paused && CDP->Paused()));
        return state;
    };
    // A place the bus was told, or one a whole number of frames from it, is that very frame.
    Mpris->OnPosition = [this] { return CdFramesToTime(CDP->FramesIntoTrack(), 1000000); };
    Mpris->OnSetPosition = [this](std::int64_t position) {
        CDP->SeekInTrack(static_cast<std::uint32_t>(CdTimeToFrames(position, 1000000)));
    };
    // The bus picks the items as the menu does.
    Mpris->OnPlay = [this](TObject*) { Play->Click(); };
    Mpris->OnPause = [this](TObject*) { Pause->Click(); };
    Mpris->OnStop = [this](TObject*) { Stop->Click(); };
    Mpris->OnNext = [this](TObject*) { Next->Click(); };
    Mpris->OnPrevious = [this](TObject*) { Previous->Click(); };
    Mpris->OnRaise = [this](TObject*) { Version->Click(); };
    Mpris->OnQuit = [this](TObject*) { Exit->Click(); };
    Mpris->OnSetShuffle = [this](bool shuffled) {
        if (Shuffle->Checked() != shuffled)
            Shuffle->Click();
    };
    Mpris->OnSetLoop = [this](TMprisLoop loop) {
        // Checking one repeat unchecks the other.
        if (loop == TMprisLoop::Track && !Single_Repeat->Checked())
            Single_Repeat->Click();
        if (loop == TMprisLoop::Playlist && !All_Repeat->Checked())
            All_Repeat->Click();
        if (loop == TMprisLoop::None && Single_Repeat->Checked())
            Single_Repeat->Click();
        if (loop == TMprisLoop::None && All_Repeat->Checked())
            All_Repeat->Click();
    };

    // The player is looked at again after every command of the menus, every event of the engine
    // and every tip (which also follows what has no event, such as the end of a play).
    const auto follow = [this](TNotifyEvent handler) -> TNotifyEvent {
        if (!handler)
            return handler;
        return [this, handler](TObject* sender) {
            Mpris->Changed();
            handler(sender);
        };
    };
    for (TPopupMenu* menu : { LBPopupMenu, RBPopupMenu }) {
        for (int i = 0; i < menu->Items()->Count(); ++i) {
            TMenuItem* item = menu->Items()->Items(i);
            item->SetOnClick(follow(item->OnClick()));
        }
    }
    CDP->OnCDInsert = follow(CDP->OnCDInsert);
    CDP->OnCDExit = follow(CDP->OnCDExit);
    CDP->OnSongChange = follow(CDP->OnSongChange);
    CDP->OnPlayEnd = follow(CDP->OnPlayEnd);
    // A drive taken up when it comes may show another picture without a disc event of its own.
    CDP->OnDrivesChange = follow(CDP->OnDrivesChange);
    Single_Repeat_Timer->SetOnTimer(follow(Single_Repeat_Timer->OnTimer()));
    CDTime_Timer->SetOnTimer(follow(CDTime_Timer->OnTimer()));

    // Without media controls there is nothing to point a user without a tray to.
    if (Mpris->Start())
        new TNoTrayNotice(this, TrayShown);
}
