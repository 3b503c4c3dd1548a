// The CD audio engine: device and status traffic, errors on their way to the default error
// handler, and the time read-out.
#include "engine/EngineFixture.h"

namespace {

TEST_F(EngineTest, ConstructionOpenCloseAndTheClosedDevice)
{
    // Added before the engine is created, so the drive shows up in its list without any message
    // having to be pumped.
    Provider->AddDrive("E:");
    TCDP& cdp = Create();
    EXPECT_EQ(cdp.Drives().Items(), (std::vector<std::string> { "D:", "E:" }));
    EXPECT_EQ(cdp.DeviceID(), 0);
    EXPECT_EQ(cdp.CurTrack(), 1);
    EXPECT_EQ(cdp.PlayIndex(), 0);
    EXPECT_EQ(cdp.IntroTime(), 10);
    EXPECT_EQ(cdp.TimeFormat(), "%.2d:%.2d");
    EXPECT_EQ(cdp.TimeMode(), cdpTrackPast);
    EXPECT_FALSE(
        cdp.Paused() || cdp.DiscPresent() || cdp.IntroPlay() || cdp.RepeatPlay() || cdp.ShufflePlay());
    EXPECT_EQ(cdp.NotifyAt(), 0);
    EXPECT_NE(cdp.NotifyWindow(), 0u);

    // A closed device answers 0 to everything and sends nothing, the watch included.
    Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0) }));
    EXPECT_FALSE(cdp.IsReady());
    EXPECT_EQ(cdp.GetMode(), cdmNotReady);
    EXPECT_EQ(cdp.TrackCount(), 0);
    EXPECT_EQ(cdp.CurrentTrack(), 0);
    EXPECT_EQ(cdp.TimeText(), "");
    cdp.SetDoor(true);
    cdp.StopPlayback();
    cdp.Pause();
    // Pause flips its flag even with no device, while shuffle is refused here. An open drive with
    // no disc in it does accept shuffle.
    EXPECT_TRUE(cdp.Paused());
    cdp.SetShufflePlay(true);
    EXPECT_FALSE(cdp.ShufflePlay());
    // A watch tick is 200 ms, so this is 25 ticks, enough for four of the checks that an open but
    // empty drive gets on every sixth tick.
    Loop.Advance(5000);
    EXPECT_TRUE(Drive->Log().empty());
    EXPECT_FALSE(cdp.DiscPresent());

    cdp.Open(0);
    const WORD first = cdp.DeviceID();
    EXPECT_NE(first, 0);
    // TakeTraffic also empties the log, so each expectation lists only what was sent since the one
    // before. The order counts: the time format can only be set on a device that is already open.
    EXPECT_EQ(TakeTraffic(), (TTraffic { "open(12802) D: type 516", "set(1026) format 10" }));

    cdp.SetDoor(true);
    cdp.SetDoor(false);
    EXPECT_EQ(TakeTraffic(), (TTraffic { "set(258)", "set(514)" }));

    // A second open is sent as it is and the engine takes the new device.
    cdp.Open(0);
    // No close is sent for the device held until now; only the new id shows that it was replaced.
    EXPECT_NE(cdp.DeviceID(), first);
    EXPECT_EQ(TakeTraffic(), (TTraffic { "open(12802) D: type 516", "set(1026) format 10" }));

    // A refused close keeps the device; the next close ends it.
    Drive->Refuse(MCI_CLOSE, 0, MCIERR_HARDWARE, 1);
    cdp.Close();
    EXPECT_NE(cdp.DeviceID(), 0);
    EXPECT_EQ(cdp.LastError(), MCIERR_HARDWARE);
    // The refusal was asked for once only, so the same command now goes through.
    cdp.Close();
    EXPECT_EQ(cdp.DeviceID(), 0);
    EXPECT_EQ(TakeTraffic(), (TTraffic { "close(2)", "close(2)" }));

    // A refused open leaves the engine closed and sets no time format.
    Drive->Refuse(MCI_OPEN, 0, MCIERR_DEVICE_OPEN, 1);
    cdp.Open(0);
    EXPECT_EQ(cdp.DeviceID(), 0);
    EXPECT_EQ(TakeTraffic(), (TTraffic { "open(12802) D: type 516" }));

    cdp.Open(0);
    // Drops the open traffic, so that the close sent by the engine's destructor stands alone
    // below.
    TakeTraffic();
    Cdp.reset();
    EXPECT_EQ(TakeTraffic(), (TTraffic { "close(2)" }));
}

// CurTrack is the stored track and outlives the device; CurrentTrack gives the same value but
// answers 0 while no device is open. No tick runs between the reopening and the last check, since
// the watch would set the track back to 1 on a drive without a known disc.
TEST_F(EngineTest, CurrentTrackIsZeroOnlyWhileClosed)
{
    TCDP& cdp
        = Start(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(1, 0, 0) }));
    // Entries count from 0 and tracks from 1: entry 2 of the list 1, 2, 3 is track 3.
    cdp.CueEntry(2);
    cdp.Close();
    EXPECT_EQ(cdp.CurrentTrack(), 0);
    EXPECT_EQ(cdp.CurTrack(), 3);
    cdp.Open(0);
    EXPECT_EQ(cdp.CurrentTrack(), 3);
}

TEST_F(EngineTest, NoDriveAtAll)
{
    // Takes away the drives the fixture set up, before the engine gets to list them.
    TMciService::Instance().Reset();
    TCDP& cdp = Create();
    EXPECT_EQ(cdp.Drives().Count(), 0);
    // With an empty list even index 0 is out of range. The list raises the error, so no device is
    // opened and DeviceID stays 0.
    for (int index : { 0, 1, -1 }) {
        try {
            cdp.Open(index);
            ADD_FAILURE() << index;
        } catch (const EStringListError& e) {
            EXPECT_EQ(e.Message(), Format("%s (%d)", IndexError.c_str(), index));
        }
    }
    // Through a handler the error reaches the default error handler.
    Guarded([&] { cdp.Open(0); });
    EXPECT_EQ(Errors, (std::vector<std::string> { IndexError + " (0)" }));
    EXPECT_EQ(cdp.DeviceID(), 0);
    EXPECT_FALSE(cdp.IsReady());
    EXPECT_EQ(cdp.GetMode(), cdmNotReady);
    EXPECT_EQ(cdp.TrackCount(), 0);
    EXPECT_EQ(cdp.CurrentTrack(), 0);
    EXPECT_EQ(cdp.TimeText(), "");
    EXPECT_EQ(cdp.NextTrack(), 0);
    Loop.Advance(3000);
    EXPECT_FALSE(cdp.DiscPresent());
}

TEST_F(EngineTest, GetModeMapsTheDeviceModeUnlessPaused)
{
    TCDP& cdp = Start(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(1, 0, 0) }));
    MCI_GENERIC_PARMS generic {};
    // The rows share one engine and one drive and run in order, each on the state the last one
    // left: the foreign pause needs the playback started in the row before it.
    const struct {
        const char* Name;
        std::function<void()> Arrange;
        TCDPMode Expected;
    } cases[] = {
        { "stopped", [] {}, cdmStopped },
        { "playing", [&] { Drive->Play(StartFrame(1), StartFrame(2), nullptr); }, cdmPlaying },
        // A pause the engine did not ask for is not the engine's pause.
        { "paused by another", [&] { mciSendCommand(cdp.DeviceID(), MCI_PAUSE, 0, &generic); }, cdmNotReady },
        { "no disc", [&] { Drive->Remove(); }, cdmNotReady },
        { "door open", [&] { Drive->SetDoor(true); }, cdmOpen },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Arrange();
        // Some arrangements send commands of their own; only the query made by GetMode is to be
        // counted.
        Drive->ClearLog();
        EXPECT_EQ(cdp.GetMode(), c.Expected);
        EXPECT_EQ(TakeTraffic(), (TTraffic { "status(256) mode" }));
    }
    // The disc is out and the door open by now, yet the engine's own pause flag decides the answer
    // and the device is not asked.
    cdp.Pause();
    TakeTraffic();
    EXPECT_EQ(cdp.GetMode(), cdmPaused);
    EXPECT_TRUE(TakeTraffic().empty());
}

TEST_F(EngineTest, RefusedQueriesAnswerZeroAndTheWatchActsOnThem)
{
    TCDP& cdp = Start(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(1, 0, 0) }));
    Drive->Refuse(MCI_STATUS, MCI_STATUS_NUMBER_OF_TRACKS, MCIERR_HARDWARE, 1);
    EXPECT_EQ(cdp.TrackCount(), 0);
    EXPECT_EQ(cdp.LastError(), MCIERR_HARDWARE);
    // The refusal is used up. A command that succeeds also sets LastError back to 0.
    EXPECT_EQ(cdp.TrackCount(), 2);
    EXPECT_EQ(cdp.LastError(), 0u);

    // One refused readiness query counts as the disc leaving; six ticks later it is found again.
    int inserted = 0, exited = 0;
    // Set after Start, so the insertion of the first disc is not counted.
    cdp.OnCDInsert = [&](TObject*) { ++inserted; };
    cdp.OnCDExit = [&](TObject*) { ++exited; };
    Drive->Refuse(MCI_STATUS, MCI_STATUS_READY, MCIERR_HARDWARE, 1);
    Tick();
    EXPECT_EQ(exited, 1);
    EXPECT_EQ(cdp.PlayList().Count(), 0);
    // Five ticks, on which a drive believed empty is not asked. The sixth asks, and the play list
    // is built again from the track count.
    Loop.Advance(1000);
    EXPECT_EQ(inserted, 0);
    Tick();
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(cdp.PlayList().Count(), 2);
}

TEST_F(EngineTest, ErrorsEndTheOperationBeforeItsCommandAndReachTheDefaultHandler)
{
    const struct {
        const char* Name;
        std::vector<std::string> List; // empty: as the watch left it
        std::function<void(TCDP&)> Arrange;
        std::function<void(TCDP&)> Act;
        std::string Error;
        // The index is stored before the list entry is read, so a failed call leaves its bad index
        // behind: PlayEntry(-2) ends with -2.
        int PlayIndex;
        bool Paused;
        TTraffic Traffic;
    } cases[] = {
        { "rewind before the watch saw the disc", {}, [](TCDP& cdp) { cdp.SetPlayList(TStringList()); },
            [](TCDP& cdp) { cdp.Rewind(); }, IndexError + " (0)", 0, false, {} },
        { "negative entry", {}, nullptr, [](TCDP& cdp) { cdp.PlayEntry(-2); }, IndexError + " (-2)", -2,
            false, {} },
        { "negative cue", {}, nullptr, [](TCDP& cdp) { cdp.CueEntry(-1); }, IndexError + " (-1)", -1, false,
            {} },
        { "entry that is no number", { "1", "2", "x" }, nullptr, [](TCDP& cdp) { cdp.PlayEntry(2); },
            "'x' は整数ではありません.", 2, false, {} },
        { "resume after a PlayTrack miss", {},
            [](TCDP& cdp) {
                // Track 9 is not in the list 1, 2, so the play index becomes -1. The first Pause
                // only sets the flag; the second asks for the head's position, then fails on entry
                // -1 with the pause still set.
                cdp.PlayTrack(9);
                cdp.Pause();
            },
            [](TCDP& cdp) { cdp.Pause(); }, IndexError + " (-1)", -1, true, { "status(256) position" } },
        { "notification with an empty list", {}, [](TCDP& cdp) { cdp.SetPlayList(TStringList()); },
            [](TCDP& cdp) { PostMessage(cdp.NotifyWindow(), MM_MCINOTIFY, MCI_NOTIFY_SUCCESSFUL, 0); },
            IndexError + " (0)", 0, false, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each row gets a drive of its own, named after the row, so that neither disc nor log
        // carries over.
        Drive = &Provider->AddDrive(c.Name);
        Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(1, 0, 0) }));
        Create().Open(Cdp->Drives().IndexOf(c.Name));
        TCDP& cdp = *Cdp;
        // Six ticks: the first check after the open finds the disc and fills the play list.
        Loop.Advance(1200);
        // Starts from index 1, which no row expects, so the index checked below comes from the row
        // itself.
        cdp.CueEntry(1);
        if (!c.List.empty())
            cdp.SetPlayList(ListOf(c.List));
        if (c.Arrange)
            c.Arrange(cdp);
        Drive->ClearLog();
        Errors.clear();
        // A menu handler, or the window procedure for the posted message.
        Guarded([&] { c.Act(cdp); });
        // PostMessage only queues, so the notification row does its work here, outside Guarded,
        // and its error has to reach the handler from the window procedure.
        Loop.ProcessMessages();
        EXPECT_EQ(Errors, (std::vector<std::string> { c.Error }));
        EXPECT_EQ(cdp.PlayIndex(), c.PlayIndex);
        EXPECT_EQ(cdp.Paused(), c.Paused);
        EXPECT_EQ(TakeTraffic(), c.Traffic);
        Cdp.reset();
    }
}

TEST_F(EngineTest, OnTimeFiresOncePerAssignmentOfNotifyAt)
{
    TCDP& cdp = Start(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(1, 0, 0) }));
    int fired = 0;
    cdp.OnTime = [&](TObject* sender) {
        EXPECT_EQ(sender, &cdp);
        // The flag is already set when the handler runs.
        EXPECT_TRUE(cdp.TimeNotified());
        ++fired;
    };
    cdp.SetNotifyAt(30);
    cdp.PlayEntry(0);
    // 149 ticks, up to 29.8 seconds; the next tick reaches 30.
    Loop.Advance(29800);
    EXPECT_EQ(fired, 0);
    Tick();
    EXPECT_EQ(fired, 1);
    // Not again in the next track, until NotifyAt is set again, even to the same value.
    Loop.Advance(70000);
    // 100 seconds played, about 40 into track 2, so the 30 second mark was passed a second time
    // without an event.
    EXPECT_EQ(cdp.CurTrack(), 2);
    EXPECT_EQ(fired, 1);
    cdp.SetNotifyAt(30);
    EXPECT_FALSE(cdp.TimeNotified());
    // The position is already past 30 and the event still comes: the time has to be reached or
    // passed, not met exactly.
    Tick();
    EXPECT_EQ(fired, 2);
    // Zero switches the event off; the track then plays well past 30 seconds in silence.
    cdp.SetNotifyAt(0);
    cdp.PlayEntry(0);
    Loop.Advance(50000);
    EXPECT_EQ(fired, 2);
}

TEST_F(EngineTest, TimeTextByModeAndPosition)
{
    // Tracks of 200 (plus 74 frames), 190, 245, 400, 300, 500 and 565 seconds: 2400 in all.
    TCDP& cdp
        = Start(TSimDisc::Audio({ MCI_MAKE_MSF(3, 20, 74), MCI_MAKE_MSF(3, 10, 0), MCI_MAKE_MSF(4, 5, 0),
            MCI_MAKE_MSF(6, 40, 0), MCI_MAKE_MSF(5, 0, 0), MCI_MAKE_MSF(8, 20, 0), MCI_MAKE_MSF(9, 25, 0) }));
    const std::vector<std::string> discOrder { "1", "2", "3", "4", "5", "6", "7" };
    const std::vector<std::string> shuffled { "5", "2", "7", "1", "3", "4", "6" };
    // Entry 39 has 39 sevens before it: 39 * 565 = 22035 seconds, or 367 minutes 15. The low 8
    // bits of 367 are 111, hence "111:15".
    const std::vector<std::string> fortySevens(40, "7");
    const struct {
        const char* Name;
        std::vector<std::string> List;
        // The flag, not the list, picks the tracks counted as played. At entry 2 of the shuffled
        // list, 10 seconds into track 7, play order gives 300 + 190 + 10 = 500 seconds, "08:20";
        // disc order adds up tracks 1 to 6 and gives 1835 + 10 = 1845, "30:45".
        bool Shuffle;
        int Entry;
        // Set apart from the cued entry, so the head can be off its track. Past the track, the
        // time is held one second short of its length (245 - 1 = 244, "04:04"); before it, at 0.
        DWORD Head;
        TCDPTimeMode Mode;
        // Frames are dropped everywhere. In track 3 at 1:05, the total past is 200 + 190 + 65 =
        // 455 and the total left 2400 - 455 = 1945, "32:25". The total is summed over the list but
        // the past over the disc, so the list 3, 1 gives 445 - 455 = -10, whose low 8 bits are
        // 246.
        const char* Expected;
    } cases[] = {
        { "in track", discOrder, false, 2, MCI_MAKE_TMSF(3, 1, 5, 40), cdpTrackPast, "01:05" },
        { "in track", discOrder, false, 2, MCI_MAKE_TMSF(3, 1, 5, 40), cdpTrackLeft, "03:00" },
        { "in track", discOrder, false, 2, MCI_MAKE_TMSF(3, 1, 5, 40), cdpTotalPast, "07:35" },
        { "in track", discOrder, false, 2, MCI_MAKE_TMSF(3, 1, 5, 40), cdpTotalLeft, "32:25" },
        { "in track", discOrder, false, 2, MCI_MAKE_TMSF(3, 1, 5, 40), cdpNone, "" },
        { "head already in the next track", discOrder, false, 2, MCI_MAKE_TMSF(4, 0, 1, 0), cdpTrackPast,
            "04:04" },
        { "head already in the next track", discOrder, false, 2, MCI_MAKE_TMSF(4, 0, 1, 0), cdpTrackLeft,
            "00:01" },
        { "head in an earlier track", discOrder, false, 2, MCI_MAKE_TMSF(2, 1, 0, 0), cdpTrackPast, "00:00" },
        { "head in an earlier track", discOrder, false, 2, MCI_MAKE_TMSF(2, 1, 0, 0), cdpTrackLeft, "04:05" },
        { "shuffled: play order", shuffled, true, 2, MCI_MAKE_TMSF(7, 0, 10, 0), cdpTotalPast, "08:20" },
        { "shuffled: play order", shuffled, true, 2, MCI_MAKE_TMSF(7, 0, 10, 0), cdpTotalLeft, "31:40" },
        { "shuffled list, flag clear: disc order", shuffled, false, 2, MCI_MAKE_TMSF(7, 0, 10, 0),
            cdpTotalPast, "30:45" },
        { "negative seconds keep their low 8 bits", { "3", "1" }, false, 0, MCI_MAKE_TMSF(3, 1, 5, 40),
            cdpTotalLeft, "00:246" },
        { "minutes keep their low 8 bits", fortySevens, true, 39, MCI_MAKE_TMSF(7, 0, 0, 0), cdpTotalPast,
            "111:15" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + c.Expected);
        // Comes before the list is set, because switching shuffle off puts the list back in disc
        // order and would overwrite the row's own.
        cdp.SetShufflePlay(c.Shuffle);
        cdp.SetPlayList(ListOf(c.List));
        cdp.CueEntry(c.Entry);
        SeekHead(c.Head);
        cdp.SetTimeMode(c.Mode);
        EXPECT_EQ(cdp.TimeText(), c.Expected);
    }

    // The queries of one read-out, in order.
    cdp.SetShufflePlay(false);
    // The forty sevens are gone with the shuffle, so entry 2 is track 3 again.
    cdp.CueEntry(2);
    SeekHead(MCI_MAKE_TMSF(4, 0, 1, 0));
    cdp.SetTimeMode(cdpTotalLeft);
    cdp.TimeText();
    TTraffic expected { "status(256) position", "status(272) length t3", "status(272) length t1",
        "status(272) length t2" };
    // After the position come the length of the current track, then those of the tracks before it,
    // then the whole list for the total. Lengths are not kept between the sums: tracks 1 to 3 are
    // asked for twice.
    for (int t = 1; t <= 7; ++t)
        expected.push_back(Format("status(272) length t%d", t));
    EXPECT_EQ(TakeTraffic(), expected);

    // Any pattern is safe: what is not an integer directive stays text.
    cdp.SetTimeMode(cdpTrackPast);
    // The head is still beyond track 3, so the time is held at 244 seconds, 4 minutes and 4
    // seconds. A plain %d does not pad, and the value left without a directive is dropped.
    cdp.SetTimeFormat("%s %d");
    EXPECT_EQ(cdp.TimeText(), "%s 4");
}

} // namespace
