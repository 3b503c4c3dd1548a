// The engine's disc events as the shell answers them: auto play, removal, repeat-one, and the tip.
#include "player/PlayerFixture.h"

#include "runtime/Timer.h"

namespace {

using PlayerDiscEventsTest = PlayerFixture;

// --- Auto play.

struct TAutoPlayCase {
    const char* Name;
    std::optional<TSimDisc> AtStart;
    bool AutoPlay, AllPlay, RunPlay;
    std::size_t PlaysAtStart; // play commands on the engine's first report
    std::optional<TSimDisc> Later; // put in after the first disc, if any, was taken out
    std::size_t PlaysLater;
    bool PlayingAtEnd;
};

TSimDisc Music()
{
    return PlayerFixture::Disc(3);
}
// All audio, under another label.
TSimDisc Labelled(const char* label)
{
    TSimDisc disc = PlayerFixture::Disc(3);
    disc.Label = label;
    return disc;
}
// Audio tracks and a data track last, as on an enhanced music CD, under another label.
TSimDisc Enhanced()
{
    TSimDisc disc = Labelled("GAME");
    disc.Tracks[2].Audio = false;
    return disc;
}
TSimDisc Data()
{
    TSimDisc disc = PlayerFixture::Disc(1);
    disc.Label = "BACKUP";
    disc.Tracks[0].Audio = false;
    return disc;
}

void PrintTo(const TAutoPlayCase& c, std::ostream* out)
{
    *out << c.Name;
}

class PlayerAutoPlayTest : public PlayerFixture, public ::testing::WithParamInterface<TAutoPlayCase> { };

TEST_P(PlayerAutoPlayTest, StartsDiscsByTheRules)
{
    const TAutoPlayCase& c = GetParam();
    if (c.AtStart)
        Drive->Insert(*c.AtStart);
    Start();
    // The boxes as start-up would have loaded them; a disc found at start-up with auto play on
    // leaves the insert counter at 0.
    Form->AutoPlay_CheckBox->setChecked(c.AutoPlay);
    Form->AllPlay_CheckBox->setChecked(c.AllPlay);
    Form->RunPlay_CheckBox->setChecked(c.RunPlay);
    if (c.AtStart && c.AutoPlay)
        Form->InsertCount = 0;

    UntilDiscCheck();
    EXPECT_EQ(Sent(MCI_PLAY).size(), c.PlaysAtStart);
    if (c.Later) {
        if (c.AtStart) {
            Drive->Remove();
            UntilWatchTick();
        }
        Drive->ClearLog();
        Drive->Insert(*c.Later);
        UntilDiscCheck();
        EXPECT_EQ(Sent(MCI_PLAY).size(), c.PlaysLater);
    }
    EXPECT_EQ(Drive->Playing(), c.PlayingAtEnd);
    EXPECT_EQ(Picture(), c.PlayingAtEnd ? "Play" : "Stop");
    // At once, not only at the next look: Play and Pause as the picture has them.
    if (Form->Stop->Enabled()) {
        EXPECT_EQ(Form->Play->Enabled(), !c.PlayingAtEnd);
        EXPECT_EQ(Form->Pause->Enabled(), c.PlayingAtEnd);
    }
    EXPECT_TRUE(Errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Rules, PlayerAutoPlayTest,
    ::testing::Values(
        TAutoPlayCase { "MusicAtStartAllOff", Music(), false, false, false, 0, std::nullopt, 0, false },
        // The tip read the label a moment before the first report.
        TAutoPlayCase { "MusicAtStartRunPlay", Music(), false, false, true, 1, std::nullopt, 0, true },
        TAutoPlayCase {
            "MusicAtStartAutoPlayWaitsForTheNextDisc", Music(), true, false, false, 0, Music(), 1, true },
        TAutoPlayCase { "MusicAtStartAutoAndRunPlay", Music(), true, false, true, 1, std::nullopt, 0, true },
        TAutoPlayCase { "MusicInsertedLater", std::nullopt, true, false, false, 0, Music(), 1, true },
        TAutoPlayCase { "DataDiscNotStarted", std::nullopt, true, false, false, 0, Data(), 0, false },
        // All play hands any disc to Play, a pure data disc included; the drive refuses it.
        TAutoPlayCase { "AllPlayTriesADataDisc", std::nullopt, true, true, false, 0, Data(), 1, false },
        TAutoPlayCase {
            "AllPlayStartsAnotherLabel", std::nullopt, true, true, false, 0, Enhanced(), 1, true },
        // With run play, all play asks whether the last track is audio.
        TAutoPlayCase {
            "RunAndAllPlayLastTrackAudio", std::nullopt, true, true, true, 0, Labelled("MY DISC"), 1, true },
        TAutoPlayCase {
            "RunAndAllPlayLastTrackData", std::nullopt, true, true, true, 0, Enhanced(), 0, false },
        // Both label tests pass on one insertion: Play runs twice.
        TAutoPlayCase { "RunAndAutoPlayBothMatchTheLabel", Music(), true, false, true, 1, Music(), 2, true }),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PlayerDiscEventsTest, InsertionResetsThePlayer)
{
    StartWith(std::nullopt);
    EXPECT_EQ(Picture(), "NoCD");
    Drive->Insert(Disc(4));
    UntilDiscCheck();
    EXPECT_EQ(Picture(), "Stop");
    EXPECT_EQ(Form->LastTrack, 4);
    EXPECT_TRUE(Form->DoorOpenNext);
    EXPECT_EQ(LastSeekTrack(), 1);
    for (TMenuItem* item : { Form->Play, Form->Stop, Form->Next, Form->List, Form->Shuffle,
             Form->Single_Repeat, Form->All_Repeat })
        EXPECT_TRUE(item->Enabled()) << item->Name();
    EXPECT_FALSE(Form->Pause->Enabled());
    EXPECT_FALSE(Form->Previous->Enabled());
}

// The player items by what the inserted disc holds; Next only moves with a second track to go to.
TEST_F(PlayerDiscEventsTest, InsertedDiscSetsThePlayerItemsByItsTracks)
{
    const struct {
        const char* Name;
        TSimDisc Disc;
        bool PlayerItems;
        bool Next;
    } cases[] = {
        { "two audio tracks", Disc(2), true, true },
        { "one data track", Data(), false, false },
        { "one audio track", Disc(1), true, false },
    };
    StartWith(std::nullopt);
    for (const auto& c : cases) {
        Drive->Insert(c.Disc);
        UntilDiscCheck();
        for (TMenuItem* item :
            { Form->Play, Form->Stop, Form->List, Form->Shuffle, Form->Single_Repeat, Form->All_Repeat })
            EXPECT_EQ(item->Enabled(), c.PlayerItems) << c.Name << ": " << item->Name();
        EXPECT_EQ(Form->Next->Enabled(), c.Next) << c.Name;
        EXPECT_FALSE(Form->Pause->Enabled()) << c.Name;
        EXPECT_FALSE(Form->Previous->Enabled()) << c.Name;
        Drive->Remove();
        UntilWatchTick();
    }
}

TEST_F(PlayerDiscEventsTest, RemovalDisablesThePlayerAndEndsRepeatAll)
{
    StartWith(Disc(3));
    LeftClick(Form->Play);
    LeftClick(Form->Shuffle);
    LeftClick(Form->All_Repeat);
    Drive->Remove();
    UntilWatchTick();
    EXPECT_EQ(Picture(), "NoCD");
    for (TMenuItem* item : { Form->Play, Form->Stop, Form->Pause, Form->Next, Form->Previous, Form->List,
             Form->Shuffle, Form->Single_Repeat, Form->All_Repeat })
        EXPECT_FALSE(item->Enabled()) << item->Name();
    EXPECT_TRUE(Form->Eject->Enabled());
    EXPECT_FALSE(Form->Shuffle->Checked());
    EXPECT_FALSE(Form->All_Repeat->Checked());
    EXPECT_FALSE(Form->CDP->RepeatPlay());
    EXPECT_FALSE(Form->CDP->ShufflePlay());

    // The next disc plays once to its end and stops.
    Drive->Insert(Disc(2));
    UntilDiscCheck();
    EXPECT_EQ(PlayListText(), "1 2");
    LeftClick(Form->Play);
    Advance(TrackMs(1) + TrackMs(2) + 1000);
    EXPECT_FALSE(Drive->Playing());
    EXPECT_EQ(Picture(), "Stop");
    EXPECT_TRUE(Form->Play->Enabled());
}

// The end of the last entry: a stopped player, on a disc of one track too (whose rewind is no track
// change); with repeat-all the disc plays on and looks it.
TEST_F(PlayerDiscEventsTest, EndOfTheListShowsWhatThePlayerDoes)
{
    const struct {
        const char* Name;
        int Tracks;
        bool RepeatAll;
    } cases[] = {
        { "one track", 1, false },
        { "three tracks", 3, false },
        { "one track, repeat-all", 1, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        StartWith(Disc(c.Tracks));
        if (c.RepeatAll)
            LeftClick(Form->All_Repeat);
        LeftClick(Form->Play);
        ASSERT_EQ(Picture(), "Play");
        std::int64_t disc = 0;
        for (int t = 1; t <= c.Tracks; ++t)
            disc += TrackMs(t);
        Advance(disc + 500);
        EXPECT_EQ(Drive->Playing(), c.RepeatAll);
        EXPECT_EQ(Picture(), c.RepeatAll ? "Play" : "Stop");
        EXPECT_EQ(Form->Play->Enabled(), !c.RepeatAll);
        EXPECT_EQ(Form->Pause->Enabled(), c.RepeatAll);
        EXPECT_TRUE(Form->Stop->Enabled());
        EXPECT_TRUE(Errors.empty());
        EndProgram();
    }
}

// --- Repeat-one: the entry that has just ended plays again from its start, in disc order and
// shuffled, in the middle of the list and at its end, and no play ever runs on into another track.

struct TRepeatOneCase {
    const char* Name;
    bool Shuffled;
    int Entry; // the play-list entry left to end
};
void PrintTo(const TRepeatOneCase& c, std::ostream* out)
{
    *out << c.Name;
}

class PlayerRepeatOneTest : public PlayerFixture, public ::testing::WithParamInterface<TRepeatOneCase> { };

TEST_P(PlayerRepeatOneTest, ReplaysTheTrackThatJustEnded)
{
    const TRepeatOneCase& c = GetParam();
    StartWith(Disc(5));
    // With this seed the list is one whose middle entries are single-track runs.
    Form->CDP->SetShuffleSeed(3);
    if (c.Shuffled)
        LeftClick(Form->Shuffle);
    LeftClick(Form->Play);
    for (int i = 0; i < c.Entry; ++i)
        LeftClick(Form->Next);
    LeftClick(Form->Single_Repeat);
    const int ended = Entry(c.Entry);
    const bool last = c.Entry == 4;
    if (c.Shuffled) {
        ASSERT_NE(PlayListText(), "1 2 3 4 5");
        if (last)
            ASSERT_NE(ended, 5) << "the disc's last track would hide which one repeats";
        else
            ASSERT_NE(Entry(c.Entry + 1), ended + 1) << "the entry must end on its own";
    }
    ASSERT_EQ(PlayingTrack(), ended);
    Drive->ClearLog();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Advance(TrackMs(ended) + 500);
        EXPECT_EQ(PlayingTrack(), ended);
        bool atStart = false;
        EXPECT_EQ(PlayStartTrack(&atStart), ended);
        EXPECT_TRUE(atStart);
        EXPECT_EQ(LastPlayTrack(), ended);
        EXPECT_TRUE(Form->Single_Repeat->Checked());
        EXPECT_FALSE(Form->Single_Repeat_Timer->Enabled());
    }
    // Every play ended with the track; the disc's last track plays to the disc's end.
    for (const TMciCommand& play : Sent(MCI_PLAY)) {
        if (ended == 5)
            EXPECT_FALSE(play.Flags & MCI_TO);
        else
            EXPECT_EQ(play.To, MCI_MAKE_TMSF(static_cast<DWORD>(ended), static_cast<DWORD>(ended), 0, 0));
    }
    // No rewind on the way: the player keeps the playing look.
    EXPECT_TRUE(Sent(MCI_SEEK).empty());
    EXPECT_EQ(Form->Next->Enabled(), !last);
    EXPECT_TRUE(Form->Previous->Enabled());
    EXPECT_TRUE(Form->Pause->Enabled());
    EXPECT_FALSE(Form->Play->Enabled());
    EXPECT_EQ(Picture(), "Play");
    EXPECT_TRUE(Errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Order, PlayerRepeatOneTest,
    ::testing::Values(TRepeatOneCase { "DiscOrderMiddle", false, 3 },
        TRepeatOneCase { "DiscOrderLast", false, 4 }, TRepeatOneCase { "ShuffledMiddle", true, 1 },
        TRepeatOneCase { "ShuffledLast", true, 4 }),
    [](const auto& info) { return std::string(info.param.Name); });

// Checked in the moment after a run has crossed into its next track, before the watch has seen
// it, repeat-one repeats the track the user hears.
TEST_F(PlayerDiscEventsTest, RepeatOneCheckedJustAfterATrackBoundaryRepeatsTheTrackHeard)
{
    StartWith(TSimDisc::Audio({ MCI_MAKE_MSF(0, 4, 8), MCI_MAKE_MSF(0, 4, 0), MCI_MAKE_MSF(0, 4, 0) }));
    LeftClick(Form->Play);
    // Track 1 ends 4107 ms into the play, between two ticks of the watch.
    Advance(4150);
    ASSERT_EQ(PlayingTrack(), 2);
    ASSERT_EQ(Form->CDP->CurTrack(), 1);
    LeftClick(Form->Single_Repeat);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Advance(4000);
        EXPECT_EQ(PlayingTrack(), 2);
        bool atStart = false;
        EXPECT_EQ(PlayStartTrack(&atStart), 2);
        EXPECT_TRUE(atStart);
    }
    EXPECT_EQ(Picture(), "Play");
    EXPECT_TRUE(Form->Previous->Enabled());
    EXPECT_TRUE(Errors.empty());
}

// --- The tip.

struct TTipCase {
    const char* Name;
    std::optional<TSimDisc> Disc;
    std::string Titles; // cdplayer.ini
    std::string Settings; // the settings file
    std::string Tip;
    bool TitleBox = true;
    bool RefuseIdentity = false;
};

TSimDisc WithIdentity(std::string identity)
{
    TSimDisc disc = PlayerFixture::Disc(4);
    disc.Identity = std::move(identity);
    return disc;
}
TSimDisc LastTrackData()
{
    TSimDisc disc = PlayerFixture::Disc(4);
    disc.Tracks[3].Audio = false;
    return disc;
}

// The default identity 12345678 is section BC614E.
const std::string Named = "[BC614E]\r\ntitle=Winter Songs\r\n";
const std::string NoTime = "[Other_TabSheet]\nCDTimeMode=4\n";
const std::string TitleOff = "[Other_TabSheet]\nTitle_CheckBox=0\n";
const std::string NewTitleSjis = "[BC614E]\ntitle=\x90\x56\x82\xb5\x82\xa2\xc0\xb2\xc4\xd9\n";
const std::string SjisTitle = "[BC614E]\ntitle=\x93\x7e\x82\xcc\x89\xcc\n"; // 冬の歌

std::string Repeat(const std::string& text, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += text;
    return out;
}

void PrintTo(const TTipCase& c, std::ostream* out)
{
    *out << c.Name;
}

class PlayerTipTest : public PlayerFixture, public ::testing::WithParamInterface<TTipCase> { };

TEST_P(PlayerTipTest, ShowsTheTrackTimeAndTitle)
{
    const TTipCase& c = GetParam();
    if (!c.Settings.empty())
        WriteFile(SettingsFile(), c.Settings);
    if (!c.Titles.empty())
        WriteFile(TitleFile(), c.Titles);
    StartWith(c.Disc);
    Form->Title_CheckBox->setChecked(c.TitleBox);
    if (!c.TitleBox) {
        // Start-up wrote the box's key back; without it in the file the box decides.
        WriteFile(SettingsFile(), c.Settings);
    }
    if (c.RefuseIdentity)
        Drive->Refuse(MCI_INFO, 0, MCIERR_HARDWARE);
    if (c.Disc) {
        LeftClick(Form->Next);
        LeftClick(Form->Next);
    }
    UntilTipTick();
    EXPECT_EQ(Tip(), c.Tip);
    EXPECT_TRUE(Errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Forms, PlayerTipTest,
    ::testing::Values(TTipCase { "NoDisc", std::nullopt, "", "", "No CD" },
        TTipCase { "LastTrackData", LastTrackData(), Named, "", "No Music Data" },
        TTipCase { "NoTitleShownTimeShown", PlayerFixture::Disc(4), Named, TitleOff, "[3] 00:00" },
        TTipCase { "NoTitleShownNoTime", PlayerFixture::Disc(4), Named, TitleOff + "CDTimeMode=4\n", "[3]" },
        TTipCase { "TitleShownTimeShown", PlayerFixture::Disc(4), Named, "", "Winter Songs [3] 00:00" },
        TTipCase { "TitleShownNoTime", PlayerFixture::Disc(4), Named, NoTime, "Winter Songs [3] " },
        // Without the key the box decides.
        TTipCase { "TitleBoxClear", PlayerFixture::Disc(4), Named, "", "[3] 00:00", false },
        TTipCase { "TitleKeyOverridesTheBox", PlayerFixture::Disc(4), Named,
            "[Other_TabSheet]\nTitle_CheckBox=1\n", "Winter Songs [3] 00:00", false },
        TTipCase { "DiscWithoutEntry", PlayerFixture::Disc(4), "", "", " [3] 00:00" },
        TTipCase { "NewTitleUtf8", PlayerFixture::Disc(4), "[BC614E]\ntitle=新しいﾀｲﾄﾙ\n", "", "[3] 00:00" },
        TTipCase { "NewTitleShiftJis", PlayerFixture::Disc(4), NewTitleSjis, NoTime, "[3]" },
        TTipCase { "TitleShiftJis", PlayerFixture::Disc(4), SjisTitle, "", "冬の歌 [3] 00:00" },
        // Control characters, an escape sequence, DEL and a C1 control reach the desktop as spaces.
        TTipCase { "TitleWithControls", PlayerFixture::Disc(4),
            "[BC614E]\ntitle=A\x01\x1b[31mB\x7f"
            "C\tD\xc2\x85"
            "E\x07\n",
            "", "A  [31mB C D E [3] 00:00" },
        // 62 bytes of Shift-JIS at most, cut between characters: 30 two-byte characters, " [".
        TTipCase { "LongTitleCut", PlayerFixture::Disc(4), "[BC614E]\ntitle=" + Repeat("あ", 31) + "\n", "",
            Repeat("あ", 31) },
        TTipCase { "LongerTitleKeepsWhatFits", PlayerFixture::Disc(4),
            "[BC614E]\ntitle=" + Repeat("あ", 30) + "\n", "", Repeat("あ", 30) + " [" },
        // 24 Japanese characters, 48 bytes: the track and the read-out still fit.
        TTipCase { "JapaneseTitleKeepsTrackAndTime", PlayerFixture::Disc(4),
            "[BC614E]\ntitle=" + Repeat("冬の歌", 8) + "\n", "", Repeat("冬の歌", 8) + " [3] 00:00" },
        TTipCase {
            "LargestIdentity", WithIdentity("4294967295"), "[FFFFFFFF]\ntitle=Max\n", "", "Max [3] 00:00" },
        TTipCase { "IdentityBeyond32Bits", WithIdentity("4294967296"), "[100000000]\ntitle=Wrapped\n", "",
            " [3] 00:00" },
        TTipCase { "IdentityNotANumber", WithIdentity("12AB"), "[12AB]\ntitle=Letters\n", "", " [3] 00:00" },
        // The answer is cut to the 16 characters the buffer holds, which are no 32-bit number.
        TTipCase {
            "IdentityLongerThanItsBuffer", WithIdentity("1234567812345678123"), Named, "", " [3] 00:00" },
        TTipCase { "IdentityQueryRefused", PlayerFixture::Disc(4), Named, "", " [3] 00:00", true, true }),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(PlayerDiscEventsTest, TipReadsTheShowTitleKeyOnEveryTick)
{
    WriteFile(TitleFile(), Named);
    StartWith(Disc(2));
    UntilTipTick();
    EXPECT_EQ(Tip(), "Winter Songs [1] 00:00");
    WriteFile(SettingsFile(), TitleOff);
    UntilTipTick();
    EXPECT_EQ(Tip(), "[1] 00:00");
}

TEST_F(PlayerDiscEventsTest, IdentityQueryIsGivenTheBufferSize)
{
    StartWith(WithIdentity("1234567812345678123"));
    Drive->ClearLog();
    UntilTipTick();
    const std::vector<TMciCommand> info = Sent(MCI_INFO);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].Flags, MCI_INFO_MEDIA_IDENTITY | MCI_WAIT);
    EXPECT_EQ(info[0].RetSize, sizeof Form->MediaIdentity);
    EXPECT_STREQ(Form->MediaIdentity, "1234567812345678");
}

TEST_F(PlayerDiscEventsTest, VolumeLabelIsCutToItsBufferAndEmptyForAnUnknownDrive)
{
    TSimDisc disc = Disc(2);
    disc.Label = std::string(300, 'L');
    StartWith(disc);
    Form->ReadVolumeInfo();
    EXPECT_EQ(std::string(Form->VolumeName), std::string(255, 'L'));
    Form->DriveName = "/dev/sr9";
    Form->ReadVolumeInfo();
    EXPECT_STREQ(Form->RootPath, "/dev/sr9");
    EXPECT_STREQ(Form->VolumeName, "");
}

} // namespace
