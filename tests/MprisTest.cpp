// The player on the desktop's media controls: the whole program on the virtual loop, its MPRIS
// object on a session bus of the test's own, called and watched from a second connection as a
// desktop would. Also the one notification on a desktop without a tray, to a notifications
// service of the test's own on the same bus.
#include "mpris/MprisFixture.h"

namespace {

TEST_F(MprisTest, ServesTheNameTheObjectAndWhatNeverChanges)
{
    StartWith(Disc(3));
    TakeChanges(); // the engine has seen the disc
    EXPECT_TRUE(NameOwned());
    const QDBusMessage introspection
        = Call(QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect"));
    const QString xml = introspection.arguments().value(0).toString();
    EXPECT_TRUE(xml.contains(QStringLiteral("interface name=\"org.mpris.MediaPlayer2\"")));
    EXPECT_TRUE(xml.contains(QStringLiteral("interface name=\"org.mpris.MediaPlayer2.Player\"")));

    const struct {
        const QString& Interface;
        const char* Name;
        const char* Value;
    } properties[] = {
        { Root, "CanQuit", "b:true" },
        { Root, "CanRaise", "b:true" },
        { Root, "HasTrackList", "b:false" },
        { Root, "Identity", "s:Pelmora" },
        { Root, "DesktopEntry", "s:pelmora" },
        { Root, "SupportedUriSchemes", "as:[]" },
        { Root, "SupportedMimeTypes", "as:[]" },
        { Player, "Rate", "d:1" },
        { Player, "MinimumRate", "d:1" },
        { Player, "MaximumRate", "d:1" },
        { Player, "Volume", "d:1" },
        { Player, "CanControl", "b:true" },
    };
    for (const auto& p : properties)
        EXPECT_EQ(Get(p.Interface, p.Name), p.Value) << p.Name;

    // Writing what cannot change changes nothing, and OpenUri opens nothing.
    Set("Volume", 0.25);
    Set("Rate", 2.0);
    Method("OpenUri", { QStringLiteral("file:///tmp/song.ogg") });
    EXPECT_EQ(Get("Volume"), "d:1");
    EXPECT_EQ(Get("Rate"), "d:1");
    EXPECT_EQ(Get("PlaybackStatus"), "s:Stopped");
    EXPECT_TRUE(TakeChanges().empty());

    // The name goes with the program.
    EndProgram();
    EXPECT_FALSE(NameOwned());
    EXPECT_TRUE(Errors.empty());
}

// No timer of the component's own: an idle player leaves the bus alone, minute after minute.
TEST_F(MprisTest, AnIdlePlayerSendsNothing)
{
    const struct {
        const char* Name;
        bool Disc;
        TMenuItem* TPropertyForm::* Item;
    } cases[] = {
        { "no disc", false, nullptr },
        { "stopped", true, nullptr },
        { "stopped after a stop", true, &TPropertyForm::Stop },
        { "paused", true, &TPropertyForm::Pause },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart(c.Disc ? std::optional<TSimDisc>(Disc(3)) : std::nullopt);
        if (c.Item) {
            LeftClick(Form->Play);
            LeftClick(Form->*c.Item);
        }
        TakeChanges();
        Advance(60000);
        EXPECT_TRUE(TakeChanges().empty());
        EXPECT_TRUE(TakeSeeked().empty());
    }
}

// Every change of state sends PropertiesChanged with exactly what changed, whether the menu,
// the bus or the drive made it; what the bus reads agrees, and the tray follows the bus's calls.
TEST_F(MprisTest, EveryChangeOfStateIsSentOnceWithWhatChanged)
{
    // Until the engine has seen the disc there is no current track, then the disc arrives.
    Drive->Insert(Disc(3));
    Start();
    EXPECT_EQ(Get("Metadata"), "a{sv}:{}");
    EXPECT_EQ(Get("CanPlay"), "b:false");
    UntilDiscCheck();
    EXPECT_EQ(TakeChanges(),
        (std::vector<TChange> { { "Metadata=" + Meta(1), "CanPlay=b:true", "CanGoNext=b:true" } }));
    EXPECT_EQ(Get("PlaybackStatus"), "s:Stopped");
    EXPECT_EQ(Get("Metadata"), Meta(1));
    EXPECT_EQ(Get("CanPlay"), "b:true");
    EXPECT_EQ(Get("CanPause"), "b:false");
    EXPECT_EQ(Get("CanSeek"), "b:false");
    EXPECT_EQ(Get("CanGoNext"), "b:true");
    EXPECT_EQ(Get("CanGoPrevious"), "b:false");
    EXPECT_EQ(Get("LoopStatus"), "s:None");
    EXPECT_EQ(Get("Shuffle"), "b:false");
    EXPECT_TRUE(TakeChanges().empty());

    // A shuffle cues the first entry of the new order; this seed puts track 2 there.
    Form->CDP->SetShuffleSeed(1);
    const auto menu
        = [this](TMenuItem* TPropertyForm::* item) { return [this, item] { LeftClick(Form->*item); }; };
    const auto method = [this](const char* name) { return [this, name] { Method(name); }; };
    const auto set
        = [this](const char* name, QVariant value) { return [this, name, value] { Set(name, value); }; };
    const struct {
        const char* Name;
        std::function<void()> Action;
        TChange Expected;
        const char* Picture; // the tray's, after the step
    } steps[] = {
        { "menu Play", menu(&TPropertyForm::Play),
            { "PlaybackStatus=s:Playing", "CanPause=b:true", "CanSeek=b:true" }, "Play" },
        { "menu Pause", menu(&TPropertyForm::Pause), { "PlaybackStatus=s:Paused" }, "Pause" },
        { "menu Play resumes", menu(&TPropertyForm::Play), { "PlaybackStatus=s:Playing" }, "Play" },
        { "bus Next", method("Next"), { "Metadata=" + Meta(2), "CanGoPrevious=b:true" }, "Play" },
        { "menu Next to the last track", menu(&TPropertyForm::Next),
            { "Metadata=" + Meta(3), "CanGoNext=b:false" }, "Play" },
        { "bus Previous", method("Previous"), { "Metadata=" + Meta(2), "CanGoNext=b:true" }, "Play" },
        { "bus Pause", method("Pause"), { "PlaybackStatus=s:Paused" }, "Pause" },
        { "bus PlayPause plays", method("PlayPause"), { "PlaybackStatus=s:Playing" }, "Play" },
        { "bus PlayPause pauses", method("PlayPause"), { "PlaybackStatus=s:Paused" }, "Pause" },
        { "bus Play resumes", method("Play"), { "PlaybackStatus=s:Playing" }, "Play" },
        { "bus Stop", method("Stop"),
            { "PlaybackStatus=s:Stopped", "Metadata=" + Meta(1), "CanGoPrevious=b:false", "CanPause=b:false",
                "CanSeek=b:false" },
            "Stop" },
        { "menu Shuffle", menu(&TPropertyForm::Shuffle), { "Shuffle=b:true", "Metadata=" + Meta(2) },
            "Stop" },
        { "bus Shuffle off", set("Shuffle", false), { "Shuffle=b:false", "Metadata=" + Meta(1) }, "Stop" },
        { "menu repeat one", menu(&TPropertyForm::Single_Repeat), { "LoopStatus=s:Track" }, "Stop" },
        { "bus repeat all", set("LoopStatus", QStringLiteral("Playlist")), { "LoopStatus=s:Playlist" },
            "Stop" },
        { "bus repeat one", set("LoopStatus", QStringLiteral("Track")), { "LoopStatus=s:Track" }, "Stop" },
        { "bus no repeat", set("LoopStatus", QStringLiteral("None")), { "LoopStatus=s:None" }, "Stop" },
        { "menu repeat all", menu(&TPropertyForm::All_Repeat), { "LoopStatus=s:Playlist" }, "Stop" },
        { "bus Shuffle on", set("Shuffle", true), { "Shuffle=b:true", "Metadata=" + Meta(2) }, "Stop" },
        { "disc out",
            [this] {
                Drive->Remove();
                UntilWatchTick();
            },
            { "Metadata=a{sv}:{}", "Shuffle=b:false", "LoopStatus=s:None", "CanGoNext=b:false",
                "CanPlay=b:false" },
            "NoCD" },
        { "disc in",
            [this] {
                Drive->Insert(Disc(3));
                UntilDiscCheck();
            },
            { "Metadata=" + Meta(1), "CanGoNext=b:true", "CanPlay=b:true" }, "Stop" },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Action();
        const TChange& expected = step.Expected;
        // A disc is seen by the tip a moment before the engine's event sets the items: the change
        // may come in two parts, but nothing is sent twice.
        TChange heard;
        std::set<std::string> names;
        for (const TChange& change : TakeChanges()) {
            for (const std::string& entry : change) {
                heard.insert(entry);
                EXPECT_TRUE(names.insert(entry.substr(0, entry.find('='))).second) << entry;
            }
        }
        EXPECT_EQ(heard, expected);
        for (const std::string& change : expected) {
            const std::string name = change.substr(0, change.find('='));
            EXPECT_EQ(name + "=" + Get(name.c_str()), change);
        }
        EXPECT_EQ(Picture(), step.Picture);
    }
    EXPECT_TRUE(Errors.empty());
}

// Where MPRIS says a call has no effect, the menu's handler is not run: Play while playing would
// start the track again, Pause while paused would resume, Stop while stopped would rewind.
TEST_F(MprisTest, CallsWithoutEffectLeaveThePlayerAlone)
{
    StartWith(std::nullopt);
    Drive->ClearLog();
    for (const char* name : { "Play", "Pause", "PlayPause", "Stop", "Next", "Previous" })
        Method(name);
    Set("Shuffle", true);
    Set("LoopStatus", QStringLiteral("Track"));
    Method("Seek", { qlonglong { 1000000 } });
    EXPECT_TRUE(TakeChanges().empty()) << "no disc";
    for (const UINT command : { MCI_PLAY, MCI_SEEK, MCI_PAUSE })
        EXPECT_TRUE(Sent(command).empty()) << command;
    EXPECT_FALSE(Form->Shuffle->Checked());
    EXPECT_FALSE(Form->Single_Repeat->Checked());

    // A disc that starts by itself: Play must not start it again.
    Form->AutoPlay_CheckBox->setChecked(true);
    Drive->Insert(Disc(3));
    UntilDiscCheck();
    ASSERT_EQ(Get("PlaybackStatus"), "s:Playing");
    Advance(5000);
    Drive->ClearLog();
    Method("Play");
    Method("PlayPause");
    Method("PlayPause");
    EXPECT_EQ(Sent(MCI_PLAY).size(), 1u) << "only the resume";
    EXPECT_EQ(Drive->PlayFrom() - Drive->Disc()->FirstStartFrame, 5u * 75) << "resumed where it paused";

    // Stopped at the first track: Previous, Stop and Pause have nothing to do; a loop status
    // MPRIS does not know is none.
    Method("Stop");
    TakeChanges();
    Drive->ClearLog();
    Method("Previous");
    Method("Stop");
    Method("Pause");
    Set("LoopStatus", QStringLiteral("Sometimes"));
    EXPECT_EQ(Get("LoopStatus"), "s:None");
    EXPECT_TRUE(TakeChanges().empty());
    for (const UINT command : { MCI_PLAY, MCI_SEEK, MCI_PAUSE })
        EXPECT_TRUE(Sent(command).empty()) << command;

    // Paused, a second Pause does not resume.
    Method("Play");
    Method("Pause");
    Drive->ClearLog();
    Method("Pause");
    EXPECT_EQ(Get("PlaybackStatus"), "s:Paused");
    EXPECT_TRUE(Sent(MCI_PLAY).empty());
    // A rate of 0 is a pause.
    Method("Play");
    Set("Rate", 0.0);
    EXPECT_EQ(Get("PlaybackStatus"), "s:Paused");

    // Stopped on track 2: Stop leaves it there.
    Method("Play");
    Method("Stop");
    Method("Next");
    ASSERT_EQ(Get("PlaybackStatus"), "s:Stopped");
    Drive->ClearLog();
    Method("Stop");
    EXPECT_TRUE(Sent(MCI_SEEK).empty());
    EXPECT_EQ(Get("Metadata"), Meta(2));
    Method("Next");
    Method("Next");
    EXPECT_EQ(Get("Metadata"), Meta(3)) << "no track after the last";
    EXPECT_TRUE(Errors.empty());
}

// Seek and SetPosition move within the current track through the engine, each with one Seeked;
// a jump that comes from the player itself (repeat of the only track) is told as well.
TEST_F(MprisTest, SeekAndSetPositionMoveWithinTheTrack)
{
    StartWith(Disc(3));
    EXPECT_EQ(PositionUs(), 0);
    Method("Seek", { qlonglong { 10000000 } });
    EXPECT_TRUE(TakeSeeked().empty()) << "stopped: nothing to seek";
    EXPECT_EQ(PositionUs(), 0);

    LeftClick(Form->Next);
    LeftClick(Form->Play); // track 2, two minutes
    Advance(10000);
    EXPECT_EQ(PositionUs(), 10000000);
    Method("Seek", { qlonglong { 30000000 } });
    EXPECT_EQ(TakeSeeked(), (std::vector<qlonglong> { 40000000 }));
    EXPECT_EQ(PositionUs(), 40000000);
    EXPECT_EQ(PlayStartTrack(), 2);
    EXPECT_TRUE(Drive->Playing());
    // Seeks a drive can follow: one in each interval.
    Advance(TMprisPlayer::SeekIntervalMs);
    Method("Seek", { qlonglong { -3600000000 } });
    EXPECT_EQ(TakeSeeked(), (std::vector<qlonglong> { 0 }));
    Advance(TMprisPlayer::SeekIntervalMs);

    const QVariant track2
        = QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/pelmora/disc/12345678/track/2")));
    const QVariant track3
        = QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/pelmora/disc/12345678/track/3")));
    Method("SetPosition", { track3, qlonglong { 5000000 } });
    Method("SetPosition", { track2, qlonglong { -1 } });
    Method("SetPosition", { track2, qlonglong { 120000001 } });
    EXPECT_TRUE(TakeSeeked().empty()) << "another track, before the start, past the end";
    Method("SetPosition", { track2, qlonglong { 90000000 } });
    EXPECT_EQ(TakeSeeked(), (std::vector<qlonglong> { 90000000 }));
    Advance(TMprisPlayer::SeekIntervalMs);

    // Paused, the place moves and the resume starts there.
    LeftClick(Form->Pause);
    Method("SetPosition", { track2, qlonglong { 60000000 } });
    EXPECT_EQ(TakeSeeked(), (std::vector<qlonglong> { 60000000 }));
    EXPECT_EQ(Get("PlaybackStatus"), "s:Paused");
    Method("PlayPause");
    Advance(1000);
    EXPECT_EQ(PositionUs(), 61000000);
    EXPECT_TRUE(TakeSeeked().empty()) << "a resume where it paused is no jump";

    // Past the end is the next track.
    Method("Seek", { qlonglong { 3600000000 } });
    EXPECT_EQ(Get("Metadata"), Meta(3));
    EXPECT_TRUE(TakeSeeked().empty());

    // The only track of a disc repeated by repeat-all: the place jumps back to its start.
    Restart(Disc(1));
    LeftClick(Form->All_Repeat);
    LeftClick(Form->Play);
    Advance(TrackMs(1) + 1500);
    ASSERT_EQ(Get("PlaybackStatus"), "s:Playing");
    const std::vector<qlonglong> seeked = TakeSeeked();
    ASSERT_EQ(seeked.size(), 1u);
    EXPECT_LT(seeked[0], 2000000);
    EXPECT_TRUE(Errors.empty());
}

// A place from the bus lands on the frame nearest to it, and the place the player tells is its
// frame's: setting the place that was read, or moving from it by whole frames, loses nothing.
TEST_F(MprisTest, SeeksLandOnTheFrameAskedFor)
{
    StartWith(Disc(3));
    LeftClick(Form->Next);
    LeftClick(Form->Play); // track 2, two minutes: 9000 frames
    LeftClick(Form->Pause);
    TTrackInfo track;
    ASSERT_TRUE(Drive->Track(2, track));
    const QVariant track2
        = QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/pelmora/disc/12345678/track/2")));
    const auto frame = [&] { return Drive->PositionFrame() - track.StartFrame; };
    const struct {
        qlonglong Us;
        std::uint32_t Frame;
    } cases[] = {
        { 0, 0 }, { 6666, 0 }, { 6667, 1 }, // half a frame is 6666.7 us
        { 13333, 1 }, { 13334, 1 }, { 26667, 2 }, { 999999, 75 }, { 60000000, 4500 },
        { 119986667, 8999 }, // the last frame
        { 120000000, 8999 }, // the end: the last frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Us);
        Advance(TMprisPlayer::SeekIntervalMs);
        Method("SetPosition", { track2, c.Us });
        EXPECT_EQ(frame(), c.Frame);
        // Given back, the place it tells is the same frame, and a second on is 75 frames on.
        const qlonglong told = PositionUs();
        Advance(TMprisPlayer::SeekIntervalMs);
        Method("SetPosition", { track2, told });
        EXPECT_EQ(frame(), c.Frame);
        if (c.Frame + 75 < track.LengthFrames) {
            Advance(TMprisPlayer::SeekIntervalMs);
            Method("Seek", { qlonglong { 1000000 } });
            EXPECT_EQ(frame(), c.Frame + 75);
            Advance(TMprisPlayer::SeekIntervalMs);
            Method("Seek", { qlonglong { -1000000 } });
            EXPECT_EQ(frame(), c.Frame);
        }
    }
    EXPECT_EQ(Get("PlaybackStatus"), "s:Paused");
    EXPECT_TRUE(Errors.empty());
}

// A Seek by 0 costs nothing: the drive is sent nothing and the play goes on at its pace. Seeks
// that come faster than the drive can follow are coalesced, to where the last of them leads.
TEST_F(MprisTest, SeekByNothingIsFreeAndAFloodOfSeeksIsCoalesced)
{
    StartWith(Disc(3));
    LeftClick(Form->Next);
    LeftClick(Form->Play); // track 2, two minutes
    Advance(10000);
    TakeSeeked();
    Drive->ClearLog();
    for (int i = 0; i < 200; ++i) {
        Method("Seek", { qlonglong { 0 } });
        Advance(5);
    }
    EXPECT_TRUE(Sent(MCI_PLAY).empty());
    EXPECT_TRUE(Sent(MCI_SEEK).empty());
    EXPECT_EQ(PositionUs(), 11000000) << "a second of play in a second of seeks by 0";
    EXPECT_TRUE(TakeSeeked().empty());

    // 200 seeks of 0.1 s, 200 a second: the drive is sent one for each interval, and the play
    // ends where all of them together lead, having played on meanwhile.
    for (int i = 0; i < 200; ++i) {
        Method("Seek", { qlonglong { 100000 } });
        Advance(5);
    }
    Advance(TMprisPlayer::SeekIntervalMs);
    const std::size_t plays = Sent(MCI_PLAY).size();
    EXPECT_GE(plays, 2u);
    EXPECT_LE(plays, 1u + 1000 / TMprisPlayer::SeekIntervalMs + 1);
    // Each seek lands on the frame asked for, from a place the drive counts in whole frames
    // played: up to one frame lost in each.
    EXPECT_NEAR(PositionUs(), 11000000 + 20000000 + 1000000 + TMprisPlayer::SeekIntervalMs * 1000,
        static_cast<double>(plays) * 1000000 / 75);
    EXPECT_EQ(TakeSeeked().size(), plays);
    EXPECT_EQ(PlayStartTrack(), 2);

    // SetPosition coalesces to the last one's place.
    Drive->ClearLog();
    const QVariant track2
        = QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/pelmora/disc/12345678/track/2")));
    for (const qlonglong place : { 5000000, 6000000, 7000000 })
        Method("SetPosition", { track2, place });
    Advance(TMprisPlayer::SeekIntervalMs);
    EXPECT_LE(Sent(MCI_PLAY).size(), 2u);
    EXPECT_EQ(PositionUs(), 7000000);
    EXPECT_TRUE(Errors.empty());
}

// The end of a play has no event of its own; the next tip makes it known.
TEST_F(MprisTest, TheEndOfTheLastTrackIsSeenWithTheTip)
{
    StartWith(Disc(1));
    LeftClick(Form->Play);
    TakeChanges();
    Advance(TrackMs(1) + 1000);
    const std::vector<TChange> changes = TakeChanges();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].count("PlaybackStatus=s:Stopped"), 1u);
    EXPECT_EQ(changes[0].count("CanSeek=b:false"), 1u);
    // Stopped is stopped, whatever the items still say: Pause does not pause.
    Drive->ClearLog();
    Method("Pause");
    EXPECT_TRUE(Sent(MCI_PAUSE).empty());
    EXPECT_EQ(Get("PlaybackStatus"), "s:Stopped");
}

// The title of a track from the disc's CD-Text, else its number; the album from the title file,
// else from the CD-Text; the artist from the track's performer, else the disc's.
// The media controls show the player the tray shows, after every step of every path: the status
// by the picture, and Play and Pause offered as the menu offers them. Stop keeps the engine's pause
// and Next clears it, a disc taken out or another drive leave it, a failing device stops the play,
// and a drive unplugged in the middle of one takes its disc with it; none of these may leave the
// two apart.
// CanSeek says true exactly where SetPosition moves the place: while it plays, and while the
// engine holds a pause. A Next while paused cues the next track stopped (the tray keeps its
// paused look, and Play starts that track from its start): nothing to seek there.
TEST_F(MprisTest, CanSeekSaysWhereSetPositionMoves)
{
    StartWith(Disc(3));
    const auto menu = [this](std::vector<TMenuItem * TPropertyForm::*> items) {
        return [this, items] {
            for (TMenuItem* TPropertyForm::* item : items)
                LeftClick(Form->*item);
        };
    };
    using F = TPropertyForm;
    const struct {
        const char* Name;
        std::function<void()> Steps;
        bool Seekable;
    } cases[] = {
        { "stopped", [] { }, false },
        { "play", menu({ &F::Play }), true },
        { "play, next", menu({ &F::Play, &F::Next }), true },
        { "play, pause", menu({ &F::Play, &F::Pause }), true },
        { "play, pause, next", menu({ &F::Play, &F::Pause, &F::Next }), false },
        { "play, pause, previous", menu({ &F::Play, &F::Next, &F::Next, &F::Pause, &F::Previous }), false },
        { "play, pause, stop", menu({ &F::Play, &F::Pause, &F::Stop }), false },
        { "next while stopped", menu({ &F::Next }), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Steps();
        Advance(TMprisPlayer::SeekIntervalMs);
        TakeSeeked();
        const int track = Form->CDP->CurrentTrack();
        const QVariant id = QVariant::fromValue(
            QDBusObjectPath(QStringLiteral("/org/pelmora/disc/12345678/track/%1").arg(track)));
        EXPECT_EQ(Get("CanSeek"), c.Seekable ? "b:true" : "b:false");
        Method("SetPosition", { id, qlonglong { 30000000 } });
        EXPECT_EQ(TakeSeeked(), c.Seekable ? std::vector<qlonglong> { 30000000 } : std::vector<qlonglong> {});
        EXPECT_EQ(PositionUs() >= 30000000, c.Seekable);
        EXPECT_EQ(Form->CDP->CurrentTrack(), track);
        LeftClick(Form->Stop);
    }
    EXPECT_TRUE(Errors.empty());
}

TEST_F(MprisTest, StatusAndPlayAndPauseAgreeWithTheTrayAfterEveryStep)
{
    Drives->AddDrive("/dev/sr1").Insert(Disc(3));
    StartWith(Disc(3));
    const auto ChooseDrive = [this](int index) {
        OpenDialog();
        Pick(Form->CDDrive, index);
        Press(Form->OK_Button);
    };
    const auto menu
        = [this](TMenuItem* TPropertyForm::* item) { return [this, item] { LeftClick(Form->*item); }; };
    const auto playPause = [this] {
        LeftClick(Form->Play);
        LeftClick(Form->Pause);
    };
    const struct {
        const char* Name;
        std::function<void()> Action;
        const char* Picture;
    } paths[][3] = {
        { { "play, pause", playPause, "Pause" }, { "stop", menu(&TPropertyForm::Stop), "Stop" },
            { "play", menu(&TPropertyForm::Play), "Play" } },
        { { "play, pause", playPause, "Pause" }, { "next", menu(&TPropertyForm::Next), "Pause" },
            { "play", menu(&TPropertyForm::Play), "Play" } },
        { { "play, pause", playPause, "Pause" },
            { "disc out",
                [this] {
                    Drive->Remove();
                    UntilWatchTick();
                },
                "NoCD" },
            { "disc in",
                [this] {
                    Drive->Insert(Disc(3));
                    UntilDiscCheck();
                },
                "Stop" } },
        { { "play, pause", playPause, "Pause" },
            { "another drive", [ChooseDrive] { ChooseDrive(1); }, "Stop" },
            { "the first drive again", [ChooseDrive] { ChooseDrive(0); }, "Stop" } },
        { { "play", menu(&TPropertyForm::Play), "Play" },
            { "another drive", [ChooseDrive] { ChooseDrive(1); }, "Stop" },
            { "the first drive again, play",
                [this, ChooseDrive] {
                    ChooseDrive(0);
                    LeftClick(Form->Play);
                },
                "Play" } },
        { { "play", menu(&TPropertyForm::Play), "Play" },
            { "the device fails",
                [this] {
                    Drive->FailPlay();
                    Advance(0);
                },
                "Stop" },
            { "play", menu(&TPropertyForm::Play), "Play" } },
        { { "play", menu(&TPropertyForm::Play), "Play" },
            { "the drive unplugged",
                [this] {
                    Drives->SetPlugged("/dev/sr0", false);
                    Advance(0);
                },
                "NoCD" },
            { "plugged back",
                [this] {
                    Drives->SetPlugged("/dev/sr0", true);
                    UntilDiscCheck();
                },
                "Stop" } },
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path[0].Name + std::string(", ") + path[1].Name);
        for (const auto& step : path) {
            SCOPED_TRACE(step.Name);
            step.Action();
            TakeChanges();
            const std::string picture = Picture();
            EXPECT_EQ(picture, step.Picture);
            const char* status = picture == "Play" ? "s:Playing"
                : picture == "Pause"               ? "s:Paused"
                                                   : "s:Stopped";
            EXPECT_EQ(Get("PlaybackStatus"), status);
            EXPECT_EQ(Form->Play->Enabled(), picture == "Stop" || picture == "Pause");
            EXPECT_EQ(Form->Pause->Enabled(), picture == "Play");
            // Play is offered while it plays too (a media key's play is then no change).
            EXPECT_EQ(Get("CanPlay"), picture == "NoCD" ? "b:false" : "b:true");
            EXPECT_EQ(Get("CanPause"), picture == "Play" || picture == "Pause" ? "b:true" : "b:false");
        }
        LeftClick(Form->Stop);
    }
    EXPECT_TRUE(Errors.empty());
}

TEST_F(MprisTest, MetadataFromCdTextAndTheTitleFile)
{
    TSimDisc plain = Disc(3);
    TSimDisc texts = Disc(3);
    texts.CdText = { { "冬の歌", "ペルモラ" }, { { 1, { "雪", "" } }, { 3, { "", "Trio" } } } };
    const struct {
        const char* Name;
        TSimDisc Disc;
        const char* TitleFile; // cdplayer.ini, or none
        std::string Tracks[3];
    } cases[] = {
        { "no CD-Text, no title", plain, nullptr, { Meta(1), Meta(2), Meta(3) } },
        { "no CD-Text, a title", plain, "[BC614E]\ntitle=Winter Songs\n",
            { Meta(1, "トラック 1", ", xesam:album=s:Winter Songs"),
                Meta(2, "トラック 2", ", xesam:album=s:Winter Songs"),
                Meta(3, "トラック 3", ", xesam:album=s:Winter Songs") } },
        { "CD-Text, no title", texts, nullptr,
            { Meta(1, "雪", ", xesam:album=s:冬の歌, xesam:artist=as:[ペルモラ]"),
                Meta(2, "トラック 2", ", xesam:album=s:冬の歌, xesam:artist=as:[ペルモラ]"),
                Meta(3, "トラック 3", ", xesam:album=s:冬の歌, xesam:artist=as:[Trio]") } },
        { "CD-Text and a title", texts, "[BC614E]\ntitle=Winter Songs\n",
            { Meta(1, "雪", ", xesam:album=s:Winter Songs, xesam:artist=as:[ペルモラ]"),
                Meta(2, "トラック 2", ", xesam:album=s:Winter Songs, xesam:artist=as:[ペルモラ]"),
                Meta(3, "トラック 3", ", xesam:album=s:Winter Songs, xesam:artist=as:[Trio]") } },
        { "CD-Text and the title of an unnamed disc", texts,
            "[BC614E]\ntitle=\x90\x56\x82\xb5\x82\xa2\xc0\xb2\xc4\xd9\n",
            { Meta(1, "雪", ", xesam:album=s:冬の歌, xesam:artist=as:[ペルモラ]"),
                Meta(2, "トラック 2", ", xesam:album=s:冬の歌, xesam:artist=as:[ペルモラ]"),
                Meta(3, "トラック 3", ", xesam:album=s:冬の歌, xesam:artist=as:[Trio]") } },
    };
    // ESC, OSC ... BEL, DEL and U+0085 in a cue sheet's TITLE and PERFORMER, or in the title file,
    // would run in the terminal of whoever prints the metadata.
    TSimDisc hostile = Disc(3);
    hostile.CdText = { { "Disc\x1b]0;owned\x07", "\x1b[2JBand" },
        { { 1, { "One\x7f\xc2\x85Two", "" } }, { 2, { "\x01", "\x1b" } } } };
    const std::string hostileArtist = ", xesam:artist=as:[[2JBand]";
    for (const auto& [titleFile, album] : { std::pair<const char*, std::string> { nullptr, "Disc ]0;owned" },
             { "[BC614E]\ntitle=\x1b[31mRed\x1b[0m\n", "[31mRed [0m" } }) {
        SCOPED_TRACE(album);
        std::filesystem::remove(TitleFile());
        if (titleFile)
            WriteFile(TitleFile(), titleFile);
        Restart(hostile);
        const std::string extra = ", xesam:album=s:" + album + hostileArtist;
        EXPECT_EQ(Get("Metadata"), Meta(1, "One  Two", extra));
        Method("Next");
        EXPECT_EQ(Get("Metadata"), Meta(2, "トラック 2", extra)) << "a title of nothing but controls is none";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(TitleFile());
        if (c.TitleFile)
            WriteFile(TitleFile(), c.TitleFile);
        Restart(c.Disc);
        for (int track = 1; track <= 3; ++track) {
            EXPECT_EQ(Get("Metadata"), c.Tracks[track - 1]) << track;
            Method("Next");
        }
    }
}

// An error at start-up (settings that cannot be written) is shown in a modal box: the media
// controls are on the bus by then, and answer while it waits.
TEST_F(MprisTest, TheMediaControlsAreOnTheBusBeforeAStartUpErrorIsShown)
{
    WriteFile(SettingsFile(), "[Other_TabSheet]\nTitle_CheckBox=1\n");
    const TReadOnlySettings readOnly = ReadOnlySettings();
    std::vector<bool> ownedWhenShown;
    Application().SetErrorPresenter([&](const std::string&, const std::string& text) {
        ownedWhenShown.push_back(NameOwned());
        Errors.push_back(text);
    });
    StartWith(Disc(3));
    EXPECT_EQ(Errors, std::vector<std::string> { "Unable to write to " + SettingsFile().string() + "." });
    EXPECT_EQ(ownedWhenShown, std::vector<bool> { true });
    EXPECT_EQ(Get("PlaybackStatus"), "s:Stopped");
}

TEST_F(MprisTest, RaiseShowsTheDialogAndQuitEndsTheProgram)
{
    StartWith(Disc(3));
    LeftClick(Form->Play);
    Call(Root, QStringLiteral("Raise"));
    EXPECT_TRUE(Form->isVisible());
    const QDBusMessage reply = Call(Root, QStringLiteral("Quit"));
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    Loop.ProcessMessages();
    EXPECT_TRUE(Application().Terminated());
    EXPECT_FALSE(Drive->Playing()) << "the close query stops the drive";
}

// No tray a few seconds after start: one notification, and only then; a tray in time: none.
TEST_F(MprisTest, OneNotificationWhenNoTrayHasCome)
{
    TNotifications service;
    ASSERT_TRUE(Client->registerObject(
        QStringLiteral("/org/freedesktop/Notifications"), &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(Client->registerService(QStringLiteral("org.freedesktop.Notifications")));
    const auto settle = [this] {
        // Whatever the program's connection sent has reached the service.
        Wait(QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"))));
    };

    for (const bool trayCame : { false, true }) {
        SCOPED_TRACE(trayCame ? "a tray came" : "no tray");
        service.Received.clear();
        int asked = 0;
        auto* notice = new TNoTrayNotice(nullptr, [&] {
            ++asked;
            return trayCame;
        });
        Advance(TNoTrayNotice::DelayMs - 1);
        settle();
        EXPECT_TRUE(service.Received.empty());
        Advance(1);
        settle();
        Advance(60000);
        settle();
        EXPECT_EQ(asked, 1);
        if (trayCame) {
            EXPECT_TRUE(service.Received.empty());
        } else {
            ASSERT_EQ(service.Received.size(), 1u);
            EXPECT_EQ(service.Received[0],
                (std::vector<std::string> { "Pelmora", "0", "pelmora", MprisTexts().NoTraySummary,
                    MprisTexts().NoTrayBody, "0", "a{sv}:{desktop-entry=s:pelmora}", "-1" }));
        }
        delete notice;
    }
    Client->unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    Client->unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
}

} // namespace
