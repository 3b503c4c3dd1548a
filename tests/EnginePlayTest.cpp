// The CD audio engine: runs and the transport over the play list, repeat and intro play,
// shuffling.
#include "engine/EngineFixture.h"

namespace {

TEST_F(EngineTest, PlayEntrySendsOneRunToItsEnd)
{
    const struct {
        const char* Name;
        std::vector<std::string> List;
        int Entry;
        TTraffic Traffic;
        bool MultiTrackRun;
    } cases[] = {
        { "disc order reaches the last track", {}, 4,
            { "status(272) position t5", "status(272) length t12", "status(256) tracks",
                "play(5) from 5:0:0:0" },
            true },
        { "run ending before the last track", { "1", "2", "3", "9" }, 0,
            { "status(272) position t1", "status(272) length t3", "status(256) tracks",
                "play(13) from 1:0:0:0 to 3:3:13:20" },
            true },
        { "shuffled single track", { "7", "9", "8" }, 0,
            { "status(272) position t7", "status(272) length t7", "status(256) tracks",
                "play(13) from 7:0:0:0 to 7:3:17:20" },
            false },
        { "last entry is the last track", { "2", "1", "12" }, 2,
            { "status(272) position t12", "status(272) length t12", "status(256) tracks",
                "play(5) from 12:0:0:0" },
            false },
        { "run up to the last track", { "10", "11", "12", "1" }, 0,
            { "status(272) position t10", "status(272) length t12", "status(256) tracks",
                "play(5) from 10:0:0:0" },
            true },
        // No such track: the refused start reads as 0, the current position.
        { "entry of the largest integer", { "2147483647", "-2147483648" }, 0,
            { "status(272) position t2147483647", "status(256) position", "status(272) length t2147483647",
                "status(256) tracks", "play(13) from 10:0:0:0 to 255:0:0:0" },
            true },
    };
    TCDP& cdp = Start(TwelveTracks());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (!c.List.empty())
            cdp.SetPlayList(ListOf(c.List));
        Drive->ClearLog();
        cdp.PlayEntry(c.Entry);
        EXPECT_EQ(TakeTraffic(), c.Traffic);
        EXPECT_EQ(cdp.PlayIndex(), c.Entry);
        EXPECT_EQ(cdp.MultiTrackRun(), c.MultiTrackRun);
    }
    cdp.PlayEntry(0);
    EXPECT_EQ(Drive->Log().back().Callback, cdp.NotifyWindow());
}

// The five-track example: one play covers tracks 3 to 5, the watch follows it, the successful
// notification then plays tracks 1 and 2 as one run, and the end of the list rewinds (and with
// RepeatPlay plays on).
TEST_F(EngineTest, RunsAreFollowedAndTheNotificationContinuesAfterThem)
{
    for (bool repeat : { false, true }) {
        SCOPED_TRACE(repeat ? "repeat" : "no repeat");
        Drive = &Provider->AddDrive(repeat ? "R:" : "N:");
        Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(0, 10, 0), MCI_MAKE_MSF(0, 12, 30),
            MCI_MAKE_MSF(0, 8, 0), MCI_MAKE_MSF(0, 9, 10), MCI_MAKE_MSF(0, 11, 0) }));
        Create().Open(Cdp->Drives().IndexOf(Drive->Name()));
        TCDP& cdp = *Cdp;
        Loop.Advance(1200);
        ASSERT_TRUE(cdp.DiscPresent());
        cdp.SetRepeatPlay(repeat);
        cdp.SetPlayList(ListOf({ "3", "4", "5", "1", "2" }));

        struct TChange {
            std::int64_t AtMs;
            int Track;
            int Index;
        };
        std::vector<TChange> changes;
        cdp.OnSongChange = [&](TObject* sender) {
            EXPECT_EQ(sender, &cdp);
            changes.push_back({ Loop.NowMs(), cdp.CurTrack(), cdp.PlayIndex() });
        };
        Drive->ClearLog();
        const std::int64_t t0 = Loop.NowMs();
        cdp.PlayEntry(0);
        for (auto& l : Drive->Log())
            printf("%s\n", Describe(l).c_str());
        EXPECT_EQ(TakeTraffic().back(), "play(5) from 3:0:0:0");
        ASSERT_EQ(changes.size(), 1u);

        // Through tracks 4 and 5, each change noticed at most one tick late.
        Loop.Advance(Reaches(t0, StartFrame(3), StartFrame(5)) + 200 - Loop.NowMs());
        ASSERT_EQ(changes.size(), 3u);
        for (int k : { 1, 2 }) {
            const std::int64_t boundary = Reaches(t0, StartFrame(3), StartFrame(3 + k));
            EXPECT_EQ(changes[k].Track, 3 + k);
            EXPECT_EQ(changes[k].Index, k);
            EXPECT_GE(changes[k].AtMs, boundary);
            EXPECT_LE(changes[k].AtMs, boundary + 200);
        }

        // The end of the disc: entry 3 comes next, tracks 1 and 2 as one run to the end of track 2.
        TakeTraffic();
        TTrackInfo five;
        Drive->Track(5, five);
        Loop.Advance(Reaches(t0, StartFrame(3), five.StartFrame + five.LengthFrames) - Loop.NowMs());
        EXPECT_EQ(TakeTraffic().back(), "play(13) from 1:0:0:0 to 2:0:12:30");
        EXPECT_EQ(cdp.PlayIndex(), 3);
        EXPECT_EQ(cdp.CurTrack(), 1);
        const std::int64_t t1 = Loop.NowMs();
        Loop.Advance(10200);
        EXPECT_EQ(cdp.PlayIndex(), 4);
        EXPECT_EQ(cdp.CurTrack(), 2);

        // After the last entry: rewind to entry 0's track, and with RepeatPlay play from there.
        // A tick due at the same moment runs before the play's end, so the rewind's seek comes last
        // but for what the notification itself sends.
        Loop.Advance(Reaches(t1, StartFrame(1), StartFrame(3)) - Loop.NowMs());
        TTraffic tail = TakeTraffic();
        tail.erase(tail.begin(), std::find(tail.begin(), tail.end(), "seek(8) to 3:0:0:0"));
        ASSERT_FALSE(tail.empty());
        tail.erase(tail.begin());
        const TTraffic replay { "status(272) length t5", "status(256) tracks", "play(5) from 3:0:0:0" };
        EXPECT_EQ(tail, repeat ? replay : TTraffic());
        EXPECT_EQ(cdp.PlayIndex(), 0);
        EXPECT_EQ(cdp.CurTrack(), 3);
        EXPECT_EQ(cdp.GetMode(), repeat ? cdmPlaying : cdmStopped);
        EXPECT_TRUE(Errors.empty());
        Cdp.reset();
    }
}

// Tracks shorter than a watch tick: the watch may see several go by at once, or none before the
// play ends; either way every frame of the list is played once, and the list ends stopped.
TEST_F(EngineTest, RunsOfTracksShorterThanATickPlayEveryFrameOnce)
{
    const auto tracks = [](std::vector<std::uint32_t> frames) {
        TSimDisc disc;
        for (std::uint32_t f : frames)
            disc.Tracks.push_back({ f, true });
        return disc;
    };
    const struct {
        const char* Name;
        TSimDisc Disc;
        std::vector<std::string> List;
        std::size_t Plays;
    } cases[] = {
        { "99 one-frame tracks", tracks(std::vector<std::uint32_t>(99, 1)), {}, 1 },
        { "twelve of ten frames", tracks(std::vector<std::uint32_t>(12, 10)), {}, 1 },
        { "short tracks after a long one", tracks({ 150, 1, 2, 1, 3 }), {}, 1 },
        { "shuffled runs of one frame", tracks({ 1, 1, 1, 1, 1 }), { "3", "4", "5", "1", "2" }, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCDP& cdp = Start(c.Disc);
        if (!c.List.empty())
            cdp.SetPlayList(ListOf(c.List));
        cdp.PlayEntry(0);
        Loop.Advance(10000);
        EXPECT_EQ(cdp.GetMode(), cdmStopped);
        EXPECT_EQ(cdp.PlayIndex(), 0);

        // Every frame of the disc covered by exactly one play.
        const std::uint32_t first = StartFrame(1);
        TTrackInfo last;
        Drive->Track(Drive->TrackCount(), last);
        const std::uint32_t end = last.StartFrame + last.LengthFrames;
        const auto frame = [&](DWORD tmsf) {
            return StartFrame(static_cast<int>(MCI_TMSF_TRACK(tmsf)))
                + (MCI_TMSF_MINUTE(tmsf) * 60 + MCI_TMSF_SECOND(tmsf)) * 75 + MCI_TMSF_FRAME(tmsf);
        };
        std::vector<int> heard(end - first, 0);
        std::size_t plays = 0;
        for (const TMciCommand& command : Drive->Log()) {
            if (command.Message != MCI_PLAY)
                continue;
            ++plays;
            const std::uint32_t to = (command.Flags & MCI_TO) ? frame(command.To) : end;
            for (std::uint32_t f = frame(command.From); f < to && f < end; ++f)
                ++heard[f - first];
        }
        EXPECT_EQ(plays, c.Plays);
        EXPECT_EQ(std::count(heard.begin(), heard.end(), 1), static_cast<std::ptrdiff_t>(heard.size()));
        Cdp.reset();
    }
}

// A play the drive refuses (a data track) leaves the run before it playing while PlayIndex has moved
// on: that run's end goes on from where the list stands, as the watch has left it, rather than
// from the end of the run it was sent as.
TEST_F(EngineTest, EndOfARunAfterARefusedPlayGoesOnFromTheCurrentEntry)
{
    TSimDisc disc = TSimDisc::Audio(
        { MCI_MAKE_MSF(0, 4, 0), MCI_MAKE_MSF(0, 4, 0), MCI_MAKE_MSF(0, 4, 0), MCI_MAKE_MSF(0, 4, 0) });
    disc.Tracks[1].Audio = false;
    TCDP& cdp = Start(disc);
    cdp.PlayEntry(0);
    cdp.PlayEntry(1);
    EXPECT_EQ(cdp.LastError(), MCIERR_HARDWARE);
    Loop.Advance(4100);
    EXPECT_EQ(TakeTraffic().back(), "play(5) from 4:0:0:0");
    EXPECT_EQ(cdp.PlayIndex(), 3);
    EXPECT_EQ(cdp.GetMode(), cdmPlaying);
}

// Repeat-one in the engine: every play is its entry's track alone, and its end plays that entry
// again, so the next track is never started; in disc order and shuffled, also for the last track.
TEST_F(EngineTest, SingleRepeatPlayPlaysTheEntryAgainAndNeverTheNextTrack)
{
    const struct {
        const char* Name;
        std::vector<std::string> List;
        int Entry;
    } cases[] = {
        { "disc order", {}, 1 },
        { "shuffled, a run to follow", { "2", "3", "1" }, 0 },
        { "shuffled, an earlier track next", { "3", "2", "1" }, 1 },
        { "the last track", {}, 2 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCDP& cdp
            = Start(TSimDisc::Audio({ MCI_MAKE_MSF(0, 4, 0), MCI_MAKE_MSF(0, 3, 0), MCI_MAKE_MSF(0, 5, 0) }));
        if (!c.List.empty())
            cdp.SetPlayList(ListOf(c.List));
        cdp.SetSingleRepeatPlay(true);
        EXPECT_TRUE(cdp.SingleRepeatPlay());
        const int track = StrToInt(cdp.PlayList().Get(c.Entry));
        cdp.PlayEntry(c.Entry);
        int changes = 0;
        cdp.OnSongChange = [&](TObject*) { ++changes; };
        TTrackInfo info;
        Drive->Track(track, info);
        Loop.Advance((info.LengthFrames * 1000 / 75) * 5 / 2);

        std::size_t plays = 0;
        for (const TMciCommand& command : Drive->Log()) {
            if (command.Message != MCI_PLAY)
                continue;
            ++plays;
            EXPECT_EQ(command.From, MCI_MAKE_TMSF(static_cast<DWORD>(track), 0, 0, 0));
            if (track == 3)
                EXPECT_EQ(command.Flags, MCI_NOTIFY | MCI_FROM);
            else
                EXPECT_EQ(command.To, MCI_MAKE_TMSF(static_cast<DWORD>(track), 0, info.LengthFrames / 75, 0));
        }
        EXPECT_EQ(plays, 3u);
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(cdp.PlayIndex(), c.Entry);
        EXPECT_FALSE(cdp.MultiTrackRun());
        EXPECT_TRUE(Drive->Playing());
        Cdp.reset();
    }
}

// Switched on while a run of tracks plays, repeat-one cuts the run at the end of the track heard;
// switched off, the end of the track moves on as always. OnPlayEnd comes once the engine has dealt
// with each end.
TEST_F(EngineTest, SingleRepeatPlayTakesOverARunningPlayAndGivesItBack)
{
    TCDP& cdp
        = Start(TSimDisc::Audio({ MCI_MAKE_MSF(0, 4, 0), MCI_MAKE_MSF(0, 4, 0), MCI_MAKE_MSF(0, 4, 0) }));
    std::vector<std::string> ends;
    cdp.OnPlayEnd = [&](TObject* sender) {
        EXPECT_EQ(sender, &cdp);
        ends.push_back(Format("%d %s", cdp.PlayIndex(), cdp.GetMode() == cdmPlaying ? "playing" : "stopped"));
    };
    cdp.PlayEntry(0);
    Loop.Advance(1000);
    TakeTraffic();
    cdp.SetSingleRepeatPlay(true);
    EXPECT_EQ(TakeTraffic(),
        (TTraffic { "status(256) mode", "status(256) position", "status(272) length t1", "status(256) tracks",
            "play(13) from 1:0:1:0 to 1:0:4:0" }));
    // Nothing to cut while the run is one track already.
    cdp.SetSingleRepeatPlay(true);
    EXPECT_TRUE(TakeTraffic().empty());

    const auto plays = [&] {
        TTraffic sent;
        for (const std::string& line : TakeTraffic())
            if (line.rfind("play", 0) == 0)
                sent.push_back(line);
        return sent;
    };
    Loop.Advance(3100);
    EXPECT_EQ(plays(), TTraffic { "play(13) from 1:0:0:0 to 1:0:4:0" });
    cdp.SetSingleRepeatPlay(false);
    EXPECT_TRUE(TakeTraffic().empty());
    Loop.Advance(4000);
    EXPECT_EQ(plays(), TTraffic { "play(5) from 2:0:0:0" });
    Loop.Advance(8100);
    EXPECT_EQ(ends, (std::vector<std::string> { "0 playing", "1 playing", "0 stopped" }));

    // A play cut short by a later command is no end.
    ends.clear();
    cdp.PlayEntry(0);
    cdp.CueEntry(1);
    Loop.Advance(13000);
    EXPECT_TRUE(ends.empty());
}

// Switched on in the moment after the head has crossed into the next track of a run and before the
// watch has seen it, repeat-one takes the track heard: its entry becomes current and the play is
// cut at that track's end (not sent from the new track to the end of the one before, which the
// drive refuses). The traffic is the same as when the watch has caught up.
TEST_F(EngineTest, SingleRepeatPlaySwitchedOnJustAfterATrackBoundaryTakesTheTrackHeard)
{
    TCDP& cdp
        = Start(TSimDisc::Audio({ MCI_MAKE_MSF(0, 4, 8), MCI_MAKE_MSF(0, 4, 0), MCI_MAKE_MSF(0, 4, 0) }));
    int changes = 0;
    cdp.OnSongChange = [&](TObject*) { ++changes; };
    cdp.PlayEntry(0);
    // Track 1 ends 4107 ms into the play, between the watch's ticks at 4000 and 4200.
    Loop.Advance(4150);
    ASSERT_EQ(cdp.CurTrack(), 1) << "the watch must not have seen the boundary yet";
    ASSERT_EQ(changes, 0);
    TakeTraffic();

    cdp.SetSingleRepeatPlay(true);
    EXPECT_EQ(TakeTraffic(),
        (TTraffic { "status(256) mode", "status(256) position", "status(272) length t2", "status(256) tracks",
            "play(13) from 2:0:0:3 to 2:0:4:0" }));
    EXPECT_EQ(cdp.LastError(), 0u);
    EXPECT_EQ(cdp.PlayIndex(), 1);
    EXPECT_EQ(cdp.CurTrack(), 2);
    EXPECT_EQ(changes, 1);
    // The end of track 2 plays track 2 again, not track 3.
    Loop.Advance(4000);
    TTrackInfo second;
    Drive->Track(2, second);
    EXPECT_TRUE(Drive->Playing());
    EXPECT_EQ(Drive->PlayFrom(), second.StartFrame);
    EXPECT_EQ(cdp.PlayIndex(), 1);
}

// Whether a play the engine started is under way, from its own commands and the drive's
// notifications alone; a play the drive ends as a failure (its sound output died) is an end the
// shell hears of, and the engine sends nothing after it.
TEST_F(EngineTest, PlayUnderWayFollowsTheCommandsAndEveryEndWithoutAQuery)
{
    TSimDisc disc = TSimDisc::Audio({ MCI_MAKE_MSF(0, 4, 0), MCI_MAKE_MSF(0, 4, 0), MCI_MAKE_MSF(0, 4, 0) });
    disc.Tracks[2].Audio = false;
    TCDP& cdp = Start(disc);
    int ends = 0;
    cdp.OnPlayEnd = [&](TObject*) { ++ends; };
    const auto step = [&](const char* what, auto&& fn, bool underWay) {
        SCOPED_TRACE(what);
        fn();
        EXPECT_EQ(cdp.PlayUnderWay(), underWay);
        EXPECT_EQ(cdp.PlayUnderWay(), Drive->Playing());
    };
    EXPECT_FALSE(cdp.PlayUnderWay());
    step("play", [&] { cdp.PlayEntry(0); }, true);
    step("a play the drive refuses leaves the one before going", [&] { cdp.PlayEntry(2); }, true);
    step("pause", [&] { cdp.Pause(); }, false);
    step("resume", [&] { cdp.Pause(); }, true);
    step("cue", [&] { cdp.CueEntry(1); }, false);
    step("play again", [&] { cdp.Play(); }, true);
    step("stop", [&] { cdp.StopPlayback(); }, false);
    step(
        "rewind and play",
        [&] {
            cdp.Rewind();
            cdp.Play();
        },
        true);
    EXPECT_EQ(ends, 0);

    Loop.Advance(1000);
    Drive->ClearLog();
    step(
        "the drive fails",
        [&] {
            Drive->FailPlay();
            Loop.ProcessMessages();
        },
        false);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(cdp.GetMode(), cdmStopped);
    EXPECT_EQ(cdp.PlayIndex(), 0);
    for (const TMciCommand& command : Drive->Log())
        EXPECT_EQ(command.Message, static_cast<UINT>(MCI_STATUS))
            << "only whether the disc is still there and the mode asked above";
    step("the next play plays", [&] { cdp.Play(); }, true);

    // The run reaches the data track: its end rewinds to the first entry.
    step("the end of the list", [&] { Loop.Advance(9000); }, false);
    EXPECT_EQ(ends, 2);
    step("play", [&] { cdp.PlayEntry(1); }, true);
    step(
        "the disc taken out",
        [&] {
            Drive->Remove();
            Tick();
        },
        false);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(EngineTest, OnSongChangeRunsBeforeTheCommandAndMayStartAnotherPlay)
{
    TCDP& cdp
        = Start(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(1, 0, 0) }));
    bool nested = false;
    std::vector<TTraffic> seen;
    cdp.OnSongChange = [&](TObject*) {
        seen.push_back(TTraffic());
        for (const auto& c : Drive->Log())
            seen.back().push_back(Describe(c));
        // The shell's repeat-one plays the previous entry again from inside the event.
        if (!nested) {
            nested = true;
            cdp.PlayPrevious();
        }
    };
    cdp.PlayEntry(1);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (TTraffic { "status(272) position t2" }));
    // The interrupted play goes on with the PlayIndex the handler left and is sent last.
    EXPECT_EQ(TakeTraffic(),
        (TTraffic { "status(272) position t2", "status(272) position t1", "status(272) length t3",
            "status(256) tracks", "play(5) from 1:0:0:0", "status(272) length t3", "status(256) tracks",
            "play(5) from 2:0:0:0" }));
    EXPECT_EQ(cdp.PlayIndex(), 0);
    EXPECT_EQ(cdp.CurTrack(), 1);
}

TEST_F(EngineTest, PlayTrackMissLeavesNoCurrentEntry)
{
    TCDP& cdp
        = Start(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(1, 0, 0) }));
    cdp.PlayTrack(2);
    EXPECT_EQ(
        TakeTraffic(), (TTraffic { "status(272) length t3", "status(256) tracks", "play(5) from 2:0:0:0" }));
    EXPECT_EQ(cdp.PlayIndex(), 1);

    cdp.PlayTrack(7);
    EXPECT_EQ(cdp.PlayIndex(), -1);
    EXPECT_TRUE(TakeTraffic().empty());
    EXPECT_EQ(cdp.NextTrack(), 1);
    EXPECT_EQ(cdp.PreviousTrack(), 0);

    EXPECT_THROW(cdp.Play(), EStringListError);
    Guarded([&] { cdp.Play(); });
    EXPECT_EQ(Errors, (std::vector<std::string> { IndexError + " (-1)" }));
    EXPECT_TRUE(TakeTraffic().empty());

    cdp.PlayNext();
    EXPECT_EQ(TakeTraffic(),
        (TTraffic { "status(272) position t1", "status(272) length t3", "status(256) tracks",
            "play(5) from 1:0:0:0" }));
    EXPECT_EQ(cdp.PlayIndex(), 0);
}

TEST_F(EngineTest, NavigationStopsAtTheEndsOfTheList)
{
    TCDP& cdp
        = Start(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(1, 0, 0) }));
    cdp.SetPlayList(ListOf({ "2", "3", "1" }));
    cdp.CuePrevious();
    cdp.PlayPrevious();
    EXPECT_TRUE(TakeTraffic().empty());
    EXPECT_EQ(cdp.NextTrack(), 3);
    EXPECT_EQ(cdp.PreviousTrack(), 0);
    cdp.CueNext();
    cdp.CueNext();
    EXPECT_EQ(TakeTraffic(), (TTraffic { "seek(8) to 3:0:0:0", "seek(8) to 1:0:0:0" }));
    EXPECT_EQ(cdp.PlayIndex(), 2);
    EXPECT_EQ(cdp.NextTrack(), 0);
    EXPECT_EQ(cdp.PreviousTrack(), 3);
    cdp.CueNext();
    cdp.PlayNext();
    EXPECT_TRUE(TakeTraffic().empty());
    cdp.PlayPrevious();
    for (auto& l : Drive->Log())
        printf("%s\n", Describe(l).c_str());
    EXPECT_EQ(TakeTraffic().back(), "play(5) from 3:0:0:0");
    cdp.StopPlayback();
    EXPECT_EQ(TakeTraffic(), (TTraffic { "stop(0)" }));
    EXPECT_EQ(cdp.PlayIndex(), 1);
}

TEST_F(EngineTest, PauseResumesWhereItStoppedAndRewindKeepsIt)
{
    TCDP& cdp
        = Start(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(1, 0, 0) }));
    cdp.PlayEntry(0);
    Loop.Advance(5000);
    TakeTraffic();
    cdp.Pause();
    EXPECT_EQ(TakeTraffic(), (TTraffic { "pause(0)" }));
    EXPECT_TRUE(cdp.Paused());
    // While paused the watch asks only for readiness.
    Loop.Advance(3000);
    EXPECT_EQ(TakeTraffic(), TTraffic(15, "status(256) ready"));
    cdp.Pause();
    EXPECT_EQ(TakeTraffic(),
        (TTraffic {
            "status(256) position", "status(272) length t3", "status(256) tracks", "play(5) from 1:0:5:0" }));
    EXPECT_FALSE(cdp.Paused());

    // Pause, then the user's Stop: still paused, and Play resumes from where the seek went.
    cdp.PlayEntry(1);
    cdp.Pause();
    cdp.Rewind();
    EXPECT_TRUE(cdp.Paused());
    TakeTraffic();
    cdp.Play();
    EXPECT_EQ(TakeTraffic(),
        (TTraffic {
            "status(256) position", "status(272) length t3", "status(256) tracks", "play(5) from 1:0:0:0" }));
    EXPECT_FALSE(cdp.Paused());

    // Pausing while stopped still pauses the device and the engine.
    cdp.Rewind();
    TakeTraffic();
    cdp.Pause();
    EXPECT_EQ(TakeTraffic(), (TTraffic { "pause(0)" }));
    EXPECT_EQ(cdp.GetMode(), cdmPaused);
    cdp.StopPlayback();
    EXPECT_FALSE(cdp.Paused());
}

// The media controls' view of the current track: the place in it to the frame, and a move to
// another place that keeps playing, keeps the pause, or does nothing while stopped.
TEST_F(EngineTest, PlaceInTrackToTheFrameAndMovesWithinIt)
{
    TCDP& cdp
        = Start(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(1, 0, 10), MCI_MAKE_MSF(1, 0, 0) }));
    int songChanges = 0;
    cdp.OnSongChange = [&](TObject*) { ++songChanges; };
    cdp.PlayEntry(1);
    songChanges = 0;
    Loop.Advance(5000);
    EXPECT_EQ(cdp.FramesIntoTrack(), 5u * 75);
    EXPECT_EQ(cdp.TrackFrames(2), 60u * 75 + 10);

    TakeTraffic();
    cdp.SeekInTrack(20 * 75 + 10);
    EXPECT_EQ(TakeTraffic(),
        (TTraffic { "status(272) length t2", "status(256) mode", "status(272) length t3",
            "status(256) tracks", "play(5) from 2:0:20:10" }));
    EXPECT_EQ(cdp.FramesIntoTrack(), 20u * 75 + 10);
    cdp.SeekInTrack(99 * 75);
    EXPECT_EQ(Drive->PlayFrom(), StartFrame(2) + 60 * 75 + 9) << "the last frame of the track";
    EXPECT_EQ(cdp.PlayIndex(), 1);
    EXPECT_EQ(cdp.CurTrack(), 2);
    EXPECT_EQ(songChanges, 0);

    cdp.Pause();
    TakeTraffic();
    cdp.SeekInTrack(10 * 75);
    EXPECT_EQ(TakeTraffic(), (TTraffic { "status(272) length t2", "seek(8) to 2:0:10:0" }));
    EXPECT_TRUE(cdp.Paused());
    cdp.Pause();
    EXPECT_EQ(TakeTraffic(),
        (TTraffic { "status(256) position", "status(272) length t3", "status(256) tracks",
            "play(5) from 2:0:10:0" }));

    cdp.CueEntry(1);
    TakeTraffic();
    cdp.SeekInTrack(10 * 75);
    EXPECT_EQ(TakeTraffic(), (TTraffic { "status(272) length t2", "status(256) mode" }));

    // The head elsewhere than the current track: as the read-out counts it.
    SeekHead(MCI_MAKE_TMSF(3, 0, 1, 0));
    EXPECT_EQ(cdp.FramesIntoTrack(), 60u * 75 + 10);
    SeekHead(MCI_MAKE_TMSF(1, 0, 30, 0));
    EXPECT_EQ(cdp.FramesIntoTrack(), 0u);

    cdp.Close();
    TakeTraffic();
    cdp.SeekInTrack(75);
    EXPECT_EQ(cdp.FramesIntoTrack(), 0u);
    EXPECT_EQ(cdp.TrackFrames(1), 0u);
    EXPECT_EQ(TakeTraffic(), TTraffic {});
}

TEST_F(EngineTest, IntroPlayMovesOnOnceMoreThanIntroTimeHasPlayed)
{
    TCDP& cdp
        = Start(TSimDisc::Audio({ MCI_MAKE_MSF(0, 30, 0), MCI_MAKE_MSF(0, 30, 0), MCI_MAKE_MSF(0, 30, 0) }));
    cdp.SetIntroPlay(true);
    cdp.PlayEntry(0);
    Loop.Advance(10800);
    EXPECT_EQ(cdp.CurTrack(), 1);
    TakeTraffic();
    Tick();
    EXPECT_EQ(cdp.CurTrack(), 2);
    EXPECT_EQ(cdp.PlayIndex(), 1);
    EXPECT_EQ(TakeTraffic(),
        (TTraffic { "status(256) ready", "status(256) mode", "status(256) position", "status(256) position",
            "status(272) position t2", "status(272) length t3", "status(256) tracks",
            "play(5) from 2:0:0:0" }));
    // The last entry's intro ends in a rewind.
    cdp.PlayEntry(2);
    Loop.Advance(11000);
    EXPECT_EQ(cdp.PlayIndex(), 0);
    EXPECT_EQ(cdp.CurTrack(), 1);
    EXPECT_EQ(cdp.GetMode(), cdmStopped);
}

TEST_F(EngineTest, ShuffleIsAPermutationAndEveryOrderOccurs)
{
    TCDP& cdp = Start(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0) }));
    cdp.CueEntry(0);
    cdp.Pause();
    cdp.SetShufflePlay(true);
    TakeTraffic();
    for (int count : { 0, 1, 2, 3, 12 }) {
        SCOPED_TRACE(count);
        Drive->Insert(DiscOfTracks(count, MCI_MAKE_MSF(1, 0, 0)));
        std::set<std::vector<std::string>> orders;
        for (std::uint64_t seed = 0; seed < 200; ++seed) {
            cdp.SetShuffleSeed(seed);
            cdp.MakeShuffle();
            std::vector<std::string> order = cdp.PlayList().Items();
            std::vector<int> tracks;
            for (const auto& e : order)
                tracks.push_back(StrToInt(e));
            std::sort(tracks.begin(), tracks.end());
            std::vector<int> all(static_cast<size_t>(count));
            std::iota(all.begin(), all.end(), 1);
            ASSERT_EQ(tracks, all) << seed;
            orders.insert(order);
        }
        const size_t permutations[] = { 1, 1, 2, 6 };
        if (count <= 3)
            EXPECT_EQ(orders.size(), permutations[count]);
        else
            EXPECT_GT(orders.size(), 190u);
    }
    // Two track-count queries and nothing else; the current entry and the flags stay as they were.
    Drive->ClearLog();
    cdp.SetShuffleSeed(std::nullopt);
    cdp.MakeShuffle();
    EXPECT_EQ(TakeTraffic(), (TTraffic { "status(256) tracks", "status(256) tracks" }));
    EXPECT_EQ(cdp.PlayIndex(), 0);
    EXPECT_EQ(cdp.CurTrack(), 1);
    EXPECT_TRUE(cdp.Paused());
    EXPECT_TRUE(cdp.ShufflePlay());
}

TEST_F(EngineTest, ShufflePlayAndPlayListSetters)
{
    TCDP& cdp
        = Start(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(1, 0, 0) }));
    cdp.CueEntry(2);
    cdp.SetPlayList(ListOf({ "3", "1" }));
    EXPECT_EQ(cdp.PlayList().Items(), (std::vector<std::string> { "3", "1" }));
    cdp.SetPlayList(cdp.PlayList());
    EXPECT_EQ(cdp.PlayList().Count(), 2);
    TakeTraffic();

    cdp.SetShufflePlay(true);
    EXPECT_TRUE(cdp.ShufflePlay());
    EXPECT_EQ(cdp.PlayList().Items(), (std::vector<std::string> { "3", "1" }));
    cdp.SetShufflePlay(false);
    EXPECT_EQ(cdp.PlayList().Items(), (std::vector<std::string> { "1", "2", "3" }));
    // Restored even when already in disc order.
    cdp.SetShufflePlay(false);
    EXPECT_EQ(TakeTraffic(),
        (TTraffic { "status(256) ready", "status(256) ready", "status(256) tracks", "status(256) ready",
            "status(256) tracks" }));
    EXPECT_EQ(cdp.PlayIndex(), 2);

    // Without a device the flag keeps its old value.
    cdp.SetShufflePlay(true);
    cdp.Close();
    cdp.SetShufflePlay(false);
    EXPECT_TRUE(cdp.ShufflePlay());
}

} // namespace
