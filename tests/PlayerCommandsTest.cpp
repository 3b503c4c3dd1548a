// The left-click menu's player commands: what the drive is told, the tray picture and the items.
#include "player/PlayerFixture.h"

#include "runtime/Timer.h"

namespace {

using PlayerCommandsTest = PlayerFixture;

// Play after Pause goes out as a new MCI_PLAY that starts at the frame where the drive paused, so
// the test compares the start of that play with the position read while paused.
TEST_F(PlayerCommandsTest, PauseThenPlayResumesWhereTheDiscPaused)
{
    StartWith(Disc(3));
    LeftClick(Form->Play);
    EXPECT_EQ(Picture(), "Play");
    EXPECT_FALSE(Form->Play->Enabled());
    EXPECT_TRUE(Form->Pause->Enabled());

    Advance(5000);
    LeftClick(Form->Pause);
    EXPECT_EQ(Picture(), "Pause");
    EXPECT_TRUE(Form->Play->Enabled());
    EXPECT_FALSE(Form->Pause->Enabled());
    EXPECT_EQ(Sent(MCI_PAUSE).size(), 1u);
    const std::uint32_t pausedAt = Drive->PositionFrame();

    // Three seconds pass while paused; if the position still ran, the next play would start later
    // than pausedAt. The log is then cleared so that the count of plays below leaves out the first
    // one.
    Advance(3000);
    Drive->ClearLog();
    LeftClick(Form->Play);
    EXPECT_EQ(Picture(), "Play");
    EXPECT_FALSE(Form->Play->Enabled());
    EXPECT_TRUE(Form->Pause->Enabled());
    ASSERT_EQ(Sent(MCI_PLAY).size(), 1u);
    EXPECT_EQ(Drive->PlayFrom(), pausedAt);
    EXPECT_TRUE(Drive->Playing());
}

// Next on a stopped player moves the entry by a seek alone, and the Play after it has to start
// from that entry rather than from track 1.
TEST_F(PlayerCommandsTest, NextWhileStoppedCuesTheEntryThatPlayThenPlays)
{
    StartWith(Disc(3));
    Drive->ClearLog();
    LeftClick(Form->Next);
    EXPECT_TRUE(Sent(MCI_PLAY).empty());
    EXPECT_EQ(LastSeekTrack(), 2);
    EXPECT_TRUE(Form->Previous->Enabled());
    EXPECT_EQ(Picture(), "Stop");

    LeftClick(Form->Play);
    EXPECT_EQ(LastPlayTrack(), 2);
    // Starts as false so that the check below passes only if PlayStartTrack sets it: the play must
    // begin at the start of track 2, not somewhere inside it.
    bool atStart = false;
    EXPECT_EQ(PlayStartTrack(&atStart), 2);
    EXPECT_TRUE(atStart);

    // Playing, Next plays the following entry; on the last one there is no next to go to.
    LeftClick(Form->Next);
    EXPECT_EQ(PlayingTrack(), 3);
    EXPECT_FALSE(Form->Next->Enabled());
}

TEST_F(PlayerCommandsTest, StopRewindsToTheFirstEntry)
{
    StartWith(Disc(3));
    LeftClick(Form->Play);
    LeftClick(Form->Next);
    // Cleared after the moves, so the seek found below is one that Stop itself caused. PlayIndex
    // counts from 0 while tracks count from 1, hence index 0 beside track 1.
    Drive->ClearLog();
    LeftClick(Form->Stop);
    EXPECT_EQ(Picture(), "Stop");
    EXPECT_FALSE(Drive->Playing());
    EXPECT_EQ(LastSeekTrack(), 1);
    EXPECT_EQ(Form->CDP->PlayIndex(), 0);
    EXPECT_TRUE(Form->Play->Enabled());
    EXPECT_FALSE(Form->Pause->Enabled());
}

TEST_F(PlayerCommandsTest, PlayThatTheDriveRefusesLeavesThePictureAndItems)
{
    TSimDisc disc = Disc(2);
    // A data track comes first on the disc, so the play is really sent, as the count of one shows,
    // and it is the drive that turns it down.
    disc.Tracks[0].Audio = false;
    StartWith(disc);
    Drive->ClearLog();
    LeftClick(Form->Play);
    EXPECT_EQ(Sent(MCI_PLAY).size(), 1u);
    EXPECT_FALSE(Drive->Playing());
    EXPECT_EQ(Picture(), "Stop");
    EXPECT_TRUE(Form->Play->Enabled());
    EXPECT_FALSE(Form->Pause->Enabled());
    EXPECT_TRUE(Form->Stop->Enabled());
}

// Commands and handlers after which the engine plays: the picture and Play, Pause and Stop show
// a playing player, also where a track change on the way showed a stopped one.
class PlayerPlayingLookTest;
// Run is a plain function pointer, so the lambdas below cannot capture anything; they reach the
// form and the clock through the fixture passed to them. That is also why the class is declared
// ahead of this struct.
struct TPlayingLookCase {
    const char* Name;
    void (*Run)(PlayerPlayingLookTest& t);
    bool Previous; // as the track items' own rules leave it
};
// GoogleTest finds this overload by the argument's type and prints the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const TPlayingLookCase& c, std::ostream* out)
{
    *out << c.Name;
}
// The using declarations make these fixture members public here, because the case lambdas are not
// members of the class and could not use protected ones.
class PlayerPlayingLookTest : public PlayerFixture, public ::testing::WithParamInterface<TPlayingLookCase> {
public:
    using PlayerFixture::Advance;
    using PlayerFixture::Entry;
    using PlayerFixture::Form;
    using PlayerFixture::LeftClick;
};

TEST_P(PlayerPlayingLookTest, ShowsAPlayingPlayer)
{
    StartWith(Disc(3));
    GetParam().Run(*this);
    EXPECT_NE(PlayingTrack(), 0);
    EXPECT_EQ(Picture(), "Play");
    EXPECT_FALSE(Form->Play->Enabled());
    EXPECT_TRUE(Form->Pause->Enabled());
    EXPECT_TRUE(Form->Stop->Enabled());
    EXPECT_EQ(Form->Previous->Enabled(), GetParam().Previous);
    EXPECT_TRUE(Errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, PlayerPlayingLookTest,
    ::testing::Values(TPlayingLookCase { "PreviousToTheFirstEntry",
                          [](PlayerPlayingLookTest& t) {
                              // Goes from track 1 to 2 and back to 1. On the first entry there is
                              // nothing before it, so Previous is expected to be disabled.
                              t.LeftClick(t.Form->Play);
                              t.LeftClick(t.Form->Next);
                              t.LeftClick(t.Form->Previous);
                          },
                          false },
        TPlayingLookCase { "ShuffleWhilePlaying",
            [](PlayerPlayingLookTest& t) {
                // The seed is fixed before the shuffle so that the order is the same in each run.
                t.Form->CDP->SetShuffleSeed(1);
                t.LeftClick(t.Form->Play);
                t.LeftClick(t.Form->Shuffle);
                // A failed ASSERT returns from this lambda alone, and the checks in the test body
                // still run after it. The case needs another first entry so that the shuffle
                // changes the track being played.
                ASSERT_NE(t.Entry(0), 1) << "the first entry must be another track";
            },
            false },
        // The replay of the disc's last track once the list has run out and rewound.
        TPlayingLookCase { "RepeatOneTimer",
            [](PlayerPlayingLookTest& t) {
                t.LeftClick(t.Form->Single_Repeat);
                // The timer is switched on by hand in place of playing the list to its end; Play
                // is never clicked in this case. The replay is of track 3, which has entries
                // before it, so Previous is expected to be enabled.
                t.Form->Single_Repeat_Timer->SetEnabled(true);
                t.Advance(1);
            },
            true }),
    [](const auto& info) { return std::string(info.param.Name); });

// What the drive is told by commands that move to another entry and by the end of a run: the
// play, seek and pause of the move, and only the reads it needs (the mode the command
// itself asks, the start and the run's end of a play); the tray's look follows without a query.
class PlayerTrafficTest;
// Before brings the player into its starting state and its commands are dropped from the log; the
// commands of Action must then equal Traffic in number, order and text, so even one extra query
// fails the case.
struct TTrafficCase {
    const char* Name;
    void (*Before)(PlayerTrafficTest& t);
    void (*Action)(PlayerTrafficTest& t);
    std::vector<std::string> Traffic;
    const char* Picture;
};
void PrintTo(const TTrafficCase& c, std::ostream* out)
{
    *out << c.Name;
}
class PlayerTrafficTest : public PlayerFixture, public ::testing::WithParamInterface<TTrafficCase> {
public:
    // The Before of a case that starts from the state StartWith leaves.
    static void Nothing(PlayerTrafficTest&) { }
    using PlayerFixture::Advance;
    using PlayerFixture::Form;
    using PlayerFixture::LeftClick;
};

// Turns a logged command into the text the cases list, so that a mismatch can be read directly.
// For example, a length query for track 3 becomes "status length t3" and a play from the start of
// track 1 without an end becomes "play from 1:0:0:0".
std::string Line(const TMciCommand& c)
{
    // A TMSF position packs track, minute, second and frame into the four bytes of one DWORD; the
    // macros take them apart, and the numbers are written without padding.
    const auto tmsf = [](DWORD p) {
        return std::to_string(MCI_TMSF_TRACK(p)) + ":" + std::to_string(MCI_TMSF_MINUTE(p)) + ":"
            + std::to_string(MCI_TMSF_SECOND(p)) + ":" + std::to_string(MCI_TMSF_FRAME(p));
    };
    switch (c.Message) {
    case MCI_STATUS: {
        const char* item = c.Item == MCI_STATUS_LENGTH ? "length"
            : c.Item == MCI_STATUS_POSITION            ? "position"
            : c.Item == MCI_STATUS_NUMBER_OF_TRACKS    ? "tracks"
            : c.Item == MCI_STATUS_MODE                ? "mode"
            : c.Item == MCI_STATUS_READY               ? "ready"
                                                       : "other";
        // The track is written only when MCI_TRACK is set, since without that flag the query is
        // not about a single track.
        return std::string("status ") + item + ((c.Flags & MCI_TRACK) ? " t" + std::to_string(c.Track) : "");
    }
    case MCI_PLAY:
        return "play from " + tmsf(c.From) + ((c.Flags & MCI_TO) ? " to " + tmsf(c.To) : "");
    case MCI_SEEK:
        return "seek to " + tmsf(c.To);
    case MCI_PAUSE:
        return "pause";
    case MCI_STOP:
        return "stop";
    default:
        // A command with no name here still gets a line, so it cannot slip past the comparison.
        return "command " + std::to_string(c.Message);
    }
}

TEST_P(PlayerTrafficTest, SendsTheMoveWithOnlyTheReadsItNeedsAndTheLookFollows)
{
    const TTrafficCase& c = GetParam();
    // Tracks of 4.1 s, so that the end of a play falls between two ticks of the watch.
    StartWith(TSimDisc::Audio({ MCI_MAKE_MSF(0, 4, 8), MCI_MAKE_MSF(0, 4, 8), MCI_MAKE_MSF(0, 4, 8) }));
    c.Before(*this);
    Drive->ClearLog();
    c.Action(*this);
    std::vector<std::string> traffic;
    for (const TMciCommand& command : Drive->Log())
        traffic.push_back(Line(command));
    EXPECT_EQ(traffic, c.Traffic);
    EXPECT_EQ(Picture(), c.Picture);
    // Picture is wrapped in std::string so that the text is compared and not the pointers. Play is
    // enabled unless the picture is "Play", and Pause is the exact opposite.
    EXPECT_EQ(Form->Play->Enabled(), std::string(c.Picture) != "Play");
    EXPECT_EQ(Form->Pause->Enabled(), std::string(c.Picture) == "Play");
    EXPECT_TRUE(Errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Commands, PlayerTrafficTest,
    ::testing::Values(TTrafficCase { "NextWhileStopped", PlayerTrafficTest::Nothing,
                          [](PlayerTrafficTest& t) { t.LeftClick(t.Form->Next); },
                          { "status mode", "seek to 2:0:0:0" }, "Stop" },
        TTrafficCase { "PreviousToTheFirstEntryWhileStopped",
            [](PlayerTrafficTest& t) { t.LeftClick(t.Form->Next); },
            [](PlayerTrafficTest& t) { t.LeftClick(t.Form->Previous); }, { "status mode", "seek to 1:0:0:0" },
            "Stop" },
        TTrafficCase { "PreviousToTheFirstEntryWhilePlaying",
            [](PlayerTrafficTest& t) {
                t.LeftClick(t.Form->Play);
                t.LeftClick(t.Form->Next);
            },
            [](PlayerTrafficTest& t) { t.LeftClick(t.Form->Previous); },
            { "status mode", "status position t1", "status length t3", "status tracks", "play from 1:0:0:0" },
            "Play" },
        // The play of the whole disc ends 12.3 s in, between the watch's ticks at 12.2 and 12.4 s.
        TTrafficCase { "TheEndOfTheLastRun",
            [](PlayerTrafficTest& t) {
                t.LeftClick(t.Form->Play);
                // Each track is 4 s and 8 frames, 308 frames at 75 a second, so three of them end
                // at 924 frames or 12.32 s. This stops 70 ms before that; the 100 ms of the action
                // lead to 12.35 s, still ahead of the tick at 12.4 s, so the rewind cannot be the
                // watch's doing.
                t.Advance(12250);
            },
            [](PlayerTrafficTest& t) { t.Advance(100); }, { "seek to 1:0:0:0" }, "Stop" },
        TTrafficCase { "TheEndOfTheLastRunWithRepeatAll",
            [](PlayerTrafficTest& t) {
                // The end of the run rewinds as it does without repeat, and then the list is
                // played again from track 1, which adds the two reads and the play to the traffic.
                t.LeftClick(t.Form->All_Repeat);
                t.LeftClick(t.Form->Play);
                t.Advance(12250);
            },
            [](PlayerTrafficTest& t) { t.Advance(100); },
            { "seek to 1:0:0:0", "status length t3", "status tracks", "play from 1:0:0:0" }, "Play" }),
    [](const auto& info) { return std::string(info.param.Name); });

// A play the drive ends as a failure (the sound server died) shows a stopped player at once, and
// the next Play plays.
TEST_F(PlayerCommandsTest, PlayEndedByAFailingDeviceShowsAStoppedPlayerAndTheNextPlayPlays)
{
    StartWith(Disc(3));
    LeftClick(Form->Play);
    LeftClick(Form->Next);
    Advance(5000);
    Drive->FailPlay();
    // No time passes here, so the stopped look cannot come from a later tick of the watch.
    Advance(0);
    EXPECT_FALSE(Drive->Playing());
    EXPECT_EQ(Picture(), "Stop");
    EXPECT_TRUE(Form->Play->Enabled());
    EXPECT_FALSE(Form->Pause->Enabled());
    EXPECT_EQ(Form->Look(), TPropertyForm::TLook::Stopped);

    LeftClick(Form->Play);
    EXPECT_TRUE(Drive->Playing());
    // Unlike Stop, a failed play does not go back to the first entry: Next had moved to track 2,
    // and that is the track played again.
    EXPECT_EQ(PlayingTrack(), 2);
    EXPECT_EQ(Picture(), "Play");
    EXPECT_FALSE(Form->Play->Enabled());
    EXPECT_TRUE(Form->Pause->Enabled());
    EXPECT_TRUE(Errors.empty());
}

// SecondOpens is what the second Eject does to a door that is already open: true opens it again,
// false closes it.
struct TEjectCase {
    const char* Name;
    bool AlwaysOpen;
    bool SecondOpens;
};
void PrintTo(const TEjectCase& c, std::ostream* out)
{
    *out << c.Name;
}
class PlayerEjectTest : public PlayerFixture, public ::testing::WithParamInterface<TEjectCase> { };

TEST_P(PlayerEjectTest, TogglesTheDoorUnlessItAlwaysOpens)
{
    const TEjectCase& c = GetParam();
    StartWith(Disc(2));
    Form->Eject_CheckBox->setChecked(c.AlwaysOpen);
    Drive->ClearLog();

    LeftClick(Form->Eject);
    EXPECT_TRUE(Drive->DoorOpen());
    // The command changes no picture: the watch notices the disc going.
    EXPECT_EQ(Picture(), "Stop");
    // DoorOpenNext holds the direction of the next Eject. When toggling it is false after the door
    // opens, so the second click closes it and sets it back to true; with the box checked it stays
    // true throughout.
    EXPECT_EQ(Form->DoorOpenNext, c.AlwaysOpen);
    UntilWatchTick();
    EXPECT_EQ(Picture(), "NoCD");

    LeftClick(Form->Eject);
    EXPECT_EQ(Drive->DoorOpen(), c.SecondOpens);
    EXPECT_TRUE(Form->DoorOpenNext);
    const std::vector<TMciCommand> doors = Sent(MCI_SET);
    ASSERT_EQ(doors.size(), 2u);
    EXPECT_EQ(doors[0].Flags, MCI_WAIT | MCI_SET_DOOR_OPEN);
    // With the box checked the drive is told to open although its door is open already; the
    // command is not left out.
    EXPECT_EQ(doors[1].Flags, MCI_WAIT | (c.SecondOpens ? MCI_SET_DOOR_OPEN : MCI_SET_DOOR_CLOSED));
    // Closing the door brings the same disc back in, and the disc check then changes the picture
    // from "NoCD" to "Stop".
    UntilDiscCheck();
    EXPECT_EQ(Picture(), c.SecondOpens ? "NoCD" : "Stop");
}

INSTANTIATE_TEST_SUITE_P(Eject, PlayerEjectTest,
    ::testing::Values(TEjectCase { "Toggling", false, false }, TEjectCase { "AlwaysOpen", true, true }),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PlayerCommandsTest, RepeatOneAndRepeatAllExcludeEachOther)
{
    StartWith(Disc(3));
    // Puts both check marks and the engine's own repeat flag into one text. The flag goes with
    // Repeat All alone: "- all engine" while that is checked, "one - -" with repeat one, where the
    // engine does not repeat.
    const auto state = [this] {
        return std::string(Form->Single_Repeat->Checked() ? "one" : "-")
            + (Form->All_Repeat->Checked() ? " all" : " -") + (Form->CDP->RepeatPlay() ? " engine" : " -");
    };
    LeftClick(Form->All_Repeat);
    EXPECT_EQ(state(), "- all engine");
    LeftClick(Form->Single_Repeat);
    EXPECT_EQ(state(), "one - -");
    LeftClick(Form->All_Repeat);
    EXPECT_EQ(state(), "- all engine");
    LeftClick(Form->All_Repeat);
    EXPECT_EQ(state(), "- - -");
    // Two clicks on the same item turn it on and off again, and neither brings Repeat All back.
    LeftClick(Form->Single_Repeat);
    LeftClick(Form->Single_Repeat);
    EXPECT_EQ(state(), "- - -");
}

class PlayerShuffleTest : public PlayerFixture, public ::testing::WithParamInterface<bool> { };

TEST_P(PlayerShuffleTest, CuesOrPlaysTheFirstEntryOfTheNewOrder)
{
    const bool playing = GetParam();
    StartWith(Disc(5));
    // Set before the shuffle to make the order repeatable; the ASSERT on the play list below stops
    // the test if this seed left the tracks in disc order.
    Form->CDP->SetShuffleSeed(7);
    if (playing)
        LeftClick(Form->Play);
    Drive->ClearLog();

    LeftClick(Form->Shuffle);
    EXPECT_TRUE(Form->Shuffle->Checked());
    ASSERT_NE(PlayListText(), "1 2 3 4 5");
    const int first = Entry(0);
    EXPECT_EQ(Form->CDP->PlayIndex(), 0);
    if (playing) {
        EXPECT_EQ(LastPlayTrack(), first);
        EXPECT_EQ(PlayingTrack(), first);
    } else {
        EXPECT_TRUE(Sent(MCI_PLAY).empty());
        EXPECT_EQ(LastSeekTrack(), first);
    }

    LeftClick(Form->Shuffle);
    EXPECT_FALSE(Form->Shuffle->Checked());
    EXPECT_EQ(PlayListText(), "1 2 3 4 5");
    // Unchecking Shuffle goes to track 1 and not to the place in disc order of the track that was
    // current: by a play if the player was playing, by a seek if it was stopped.
    EXPECT_EQ(playing ? PlayingTrack() : LastSeekTrack(), 1);
}

INSTANTIATE_TEST_SUITE_P(Shuffle, PlayerShuffleTest, ::testing::Values(false, true),
    [](const auto& info) { return std::string(info.param ? "Playing" : "Stopped"); });

// The engine's total read-outs follow the order the user hears once Shuffle is checked.
TEST_F(PlayerCommandsTest, ShuffleMakesTheTotalReadOutCountThePlayOrder)
{
    // The settings have to be in the file before StartWith, so that the form starts with the total
    // read-out and without titles in the tip.
    WriteFile(SettingsFile(), "[Other_TabSheet]\nCDTimeMode=2\nTitle_CheckBox=0\n");
    StartWith(Disc(4));
    Form->CDP->SetShuffleSeed(7);
    LeftClick(Form->Play);
    LeftClick(Form->Shuffle);
    EXPECT_TRUE(Form->CDP->ShufflePlay());
    LeftClick(Form->Next);
    // Track n lasts n minutes, so at the second entry the play order gives as many minutes as the
    // first entry's number. For 3 followed by 2 that is 3 minutes, where disc order gives 1. Among
    // four tracks the two counts agree only for 1 followed by 2.
    const int before = Entry(0);
    const int current = Entry(1);
    // Disc order would count tracks 1 .. current - 1 instead; the seed must tell the two apart.
    ASSERT_NE(before, (current - 1) * current / 2);

    UntilTipTick(); // less than a second into the track
    const std::string track = std::to_string(current);
    const std::string minutes = std::to_string(before);
    // The total is at most four minutes, so one leading zero makes the two digits: track 2 after
    // track 3 reads "[2] 03:00".
    EXPECT_EQ(Tip(), "[" + track + "] 0" + minutes + ":00");

    LeftClick(Form->Shuffle);
    EXPECT_FALSE(Form->CDP->ShufflePlay());
}

struct TGuardedCase {
    const char* Name;
    // A pointer to member, because the cases are built before there is a form; the test applies it
    // to its own form.
    TMenuItem* TPropertyForm::* Item;
    int Playing; // 0: stopped at the first entry; -1: the shuffled list's first entry
};
void PrintTo(const TGuardedCase& c, std::ostream* out)
{
    *out << c.Name;
}
class PlayerRepeatOneCommandTest : public PlayerFixture,
                                   public ::testing::WithParamInterface<TGuardedCase> { };

// Track 2 of 4 is playing when repeat one is checked, so Next must give 3 and Previous 1, as they
// would without it, instead of playing track 2 again.
TEST_P(PlayerRepeatOneCommandTest, MovesAsWithoutItAndKeepsItOn)
{
    const TGuardedCase& c = GetParam();
    StartWith(Disc(4));
    Form->CDP->SetShuffleSeed(7);
    LeftClick(Form->Play);
    LeftClick(Form->Next);
    LeftClick(Form->Single_Repeat);

    LeftClick(Form->*c.Item);
    // Gives a replay wrongly set off by the command time to show before the playing track is read.
    Advance(500);
    // Entry(0) can be read only after the command, since it is the shuffle that makes the new
    // order.
    const int expected = c.Playing < 0 ? Entry(0) : c.Playing;
    EXPECT_EQ(PlayingTrack(), expected);
    if (expected == 0) {
        EXPECT_EQ(Form->CDP->PlayIndex(), 0);
    }
    EXPECT_TRUE(Form->Single_Repeat->Checked());
    // An enabled timer would mean that the move had been taken for the end of the list and a
    // replay was on its way.
    EXPECT_FALSE(Form->Single_Repeat_Timer->Enabled());
}

INSTANTIATE_TEST_SUITE_P(Commands, PlayerRepeatOneCommandTest,
    ::testing::Values(TGuardedCase { "Next", &TPropertyForm::Next, 3 },
        TGuardedCase { "Previous", &TPropertyForm::Previous, 1 },
        TGuardedCase { "Stop", &TPropertyForm::Stop, 0 },
        TGuardedCase { "Shuffle", &TPropertyForm::Shuffle, -1 }),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
