// The CD audio engine's disc watch and its events: discs and drives coming and going, and
// handlers that pump messages or fail.
#include "engine/EngineFixture.h"

namespace {

TEST_F(EngineTest, WatchChecksAnEmptyDriveOnEverySixthTick)
{
    TCDP& cdp = Create();
    cdp.Open(0);
    TakeTraffic();
    for (int tick = 1; tick <= 5; ++tick) {
        Tick();
        EXPECT_TRUE(TakeTraffic().empty()) << tick;
    }
    Tick();
    EXPECT_EQ(TakeTraffic(), (TTraffic { "status(256) ready" }));

    // The engine's own state must not leak into what the insert handler sees.
    cdp.Pause();
    cdp.SetShufflePlay(true);
    cdp.PlayTrack(4);
    ASSERT_EQ(cdp.PlayIndex(), -1);
    int inserted = 0;
    cdp.OnCDInsert = [&](TObject* sender) {
        ++inserted;
        EXPECT_EQ(sender, &cdp);
        EXPECT_TRUE(cdp.DiscPresent());
        EXPECT_EQ(cdp.PlayIndex(), 0);
        EXPECT_EQ(cdp.PlayList().Items(), (std::vector<std::string> { "1", "2", "3" }));
        EXPECT_EQ(cdp.CurTrack(), 1);
        EXPECT_TRUE(cdp.Paused());
        EXPECT_TRUE(cdp.ShufflePlay());
    };
    Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(1, 0, 0) }));
    TakeTraffic();
    Loop.Advance(1000);
    EXPECT_TRUE(TakeTraffic().empty());
    EXPECT_EQ(inserted, 0);
    Tick();
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(TakeTraffic(), (TTraffic { "status(256) ready", "status(256) tracks" }));
    cdp.StopPlayback();
    Tick();
    EXPECT_EQ(TakeTraffic(), (TTraffic { "stop(0)", "status(256) ready", "status(256) mode" }));

    // Removal is noticed on the next tick; the current track is held at 1 from the tick after.
    cdp.CueEntry(2);
    int exited = 0;
    cdp.OnCDExit = [&](TObject*) {
        ++exited;
        EXPECT_FALSE(cdp.DiscPresent());
        EXPECT_EQ(cdp.PlayList().Count(), 0);
        EXPECT_EQ(cdp.PlayIndex(), 2);
        EXPECT_EQ(cdp.CurTrack(), 3);
    };
    Drive->Remove();
    TakeTraffic();
    Tick();
    EXPECT_EQ(exited, 1);
    EXPECT_EQ(TakeTraffic(), (TTraffic { "status(256) ready" }));
    EXPECT_EQ(cdp.CurrentTrack(), 3);
    Tick();
    EXPECT_EQ(cdp.CurrentTrack(), 1);
    Loop.Advance(800);
    EXPECT_TRUE(TakeTraffic().empty());
    Tick();
    EXPECT_EQ(TakeTraffic(), (TTraffic { "status(256) ready" }));
}

// Another drive in place of the one open: the old disc goes with its device (its play list and a
// pause with it), and the new drive's disc comes in at the next tick with a play list of its own.
TEST_F(EngineTest, ClosingTakesTheDiscOutAndTheNextDriveIsAskedAtTheNextTick)
{
    TSimulatedDrive& other = Provider->AddDrive("E:");
    other.Insert(DiscOfTracks(5, MCI_MAKE_MSF(1, 0, 0)));
    TCDP& cdp = Start(DiscOfTracks(2, MCI_MAKE_MSF(1, 0, 0)));
    cdp.Pause();
    std::vector<std::string> events;
    cdp.OnCDExit = [&](TObject*) {
        events.push_back("exit, open " + std::to_string(cdp.DeviceID() != 0));
        // Still open: a handler can put the shuffle back.
        cdp.SetShufflePlay(false);
    };
    cdp.OnCDInsert = [&](TObject*) { events.push_back("insert " + std::to_string(cdp.PlayList().Count())); };
    cdp.Close();
    EXPECT_EQ(events, (std::vector<std::string> { "exit, open 1" }));
    EXPECT_EQ(cdp.PlayList().Count(), 0);
    EXPECT_FALSE(cdp.Paused());

    cdp.Open(1);
    Tick();
    EXPECT_EQ(events, (std::vector<std::string> { "exit, open 1", "insert 5" }));
    EXPECT_EQ(cdp.PlayList().Items(), (std::vector<std::string> { "1", "2", "3", "4", "5" }));

    // Closed without a disc in: nothing to tell. The engine going tells nobody either.
    other.Remove();
    Tick();
    events.clear();
    cdp.Close();
    cdp.Open(0);
    Tick();
    EXPECT_EQ(events, (std::vector<std::string> { "insert 2" }));
    Cdp.reset();
    EXPECT_EQ(events, (std::vector<std::string> { "insert 2" }));
}

// A drive the user has just turned to is asked for its disc at once: found, it comes in as an
// insertion on a player back at track 1; an empty one is asked again by the watch as ever, and a
// disc already in is not asked for.
TEST_F(EngineTest, CheckForDiscTakesTheNewDrivesDiscInAtOnce)
{
    TSimulatedDrive& other = Provider->AddDrive("E:");
    other.Insert(DiscOfTracks(5, MCI_MAKE_MSF(1, 0, 0)));
    TCDP& cdp = Start(DiscOfTracks(3, MCI_MAKE_MSF(1, 0, 0)));
    cdp.CueEntry(2);
    std::vector<std::string> events;
    cdp.OnCDExit = [&](TObject*) { events.push_back("exit"); };
    cdp.OnCDInsert = [&](TObject*) {
        events.push_back(
            "insert " + std::to_string(cdp.PlayList().Count()) + " at " + std::to_string(cdp.CurrentTrack()));
    };
    cdp.OnSongChange = [&](TObject*) { events.push_back("song"); };
    cdp.Close();
    cdp.Open(1);
    other.ClearLog();
    cdp.CheckForDisc();
    EXPECT_EQ(events, (std::vector<std::string> { "exit", "insert 5 at 1" }));
    EXPECT_EQ(other.Log().size(), 2u) << "the readiness and the track count";
    other.ClearLog();
    cdp.CheckForDisc();
    EXPECT_TRUE(other.Log().empty());

    events.clear();
    other.Remove();
    cdp.Close();
    cdp.Open(0);
    Drive->Remove();
    cdp.CheckForDisc();
    Drive->Insert(DiscOfTracks(2, MCI_MAKE_MSF(1, 0, 0)));
    Tick();
    EXPECT_EQ(events, (std::vector<std::string> { "exit", "insert 2 at 1" }));
}

TEST_F(EngineTest, DrivesComingAndGoingAreListedAgainAndTheDeviceStaysOpen)
{
    Provider->AddDrive("E:");
    TCDP& cdp = Start(DiscOfTracks(2, MCI_MAKE_MSF(1, 0, 0)));
    std::vector<std::vector<std::string>> lists;
    cdp.OnDrivesChange = [&](TObject* sender) {
        EXPECT_EQ(sender, &cdp);
        lists.push_back(cdp.Drives().Items());
    };
    const WORD device = cdp.DeviceID();
    Provider->SetPlugged("E:", false);
    EXPECT_TRUE(lists.empty()) << "told through the loop";
    Loop.ProcessMessages();
    Provider->SetPlugged("D:", false);
    Loop.ProcessMessages();
    Provider->SetPlugged("E:", true);
    Loop.ProcessMessages();
    EXPECT_EQ(lists, (std::vector<std::vector<std::string>> { { "D:" }, {}, { "E:" } }));
    EXPECT_EQ(cdp.DeviceID(), device);

    // The drive open unplugged reads as its disc taken out; plugged back, as put in again.
    int exits = 0, inserts = 0;
    cdp.OnCDExit = [&](TObject*) { ++exits; };
    cdp.OnCDInsert = [&](TObject*) { ++inserts; };
    Tick();
    EXPECT_EQ(exits, 1);
    Provider->SetPlugged("D:", true);
    Loop.Advance(1200);
    EXPECT_EQ(inserts, 1);
}

TEST_F(EngineTest, WatchSurvivesHandlersThatPumpMessagesOrFail)
{
    TCDP& cdp = Start(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0) }));
    Drive->Remove();
    Tick();
    ASSERT_FALSE(cdp.DiscPresent());

    // A handler that pumps (a dialog): the ticks due meanwhile return at once, asking nothing.
    size_t nestedTraffic = 99;
    cdp.OnCDInsert = [&](TObject*) {
        Drive->ClearLog();
        Loop.Advance(600);
        nestedTraffic = Drive->Log().size();
        throw Exception("Handler failed");
    };
    int exited = 0;
    cdp.OnCDExit = [&](TObject*) { ++exited; };
    Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0) }));
    Loop.Advance(1200);
    EXPECT_EQ(nestedTraffic, 0u);
    EXPECT_EQ(Errors, (std::vector<std::string> { "Handler failed." }));
    ASSERT_TRUE(cdp.DiscPresent());

    // The failed tick has not stopped the watch: the next one notices the disc going.
    Drive->Remove();
    Tick();
    EXPECT_EQ(exited, 1);
}

} // namespace
