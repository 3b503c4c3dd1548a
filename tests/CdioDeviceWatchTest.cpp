// A real drive's watch, through libcdio's Linux driver against the fake CD drive: a drive
// unplugged and plugged back, a disc changed between two looks, a drive spinning up, a machine
// that woke from sleep; the engine on top sees discs go and come as a user does. What the drive
// is sent while a disc sits is status queries only.
#include "SteppedLoop.h"
#include "WavFile.h"
#include "fakedrive/FakeScenario.h"

#include "engine/Cdp.h"
#include "platform/audio/NullSink.h"
#include "platform/audio/WavSink.h"
#include "platform/mci/MciService.h"
#include "platform/mci/cdio/CdioDrive.h"
#include "platform/mci/cdio/CdioDriveProvider.h"
#include "runtime/Application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <linux/cdrom.h>
#include <set>

namespace fs = std::filesystem;

namespace {

class CdioDeviceWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FDir = fs::temp_directory_path()
            / ("pelmora-devicewatch-" + std::to_string(getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FDir);
        fs::create_directories(FDir / "data");
        fs::create_directories(FDir / "config");
        setenv("XDG_DATA_HOME", (FDir / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (FDir / "config").c_str(), 1);
        FScenarioPath = (FDir / "scenario").string();
        FLogPath = (FDir / "log").string();
        FScenario.Drive().Disc = "one";
        // Long enough that no play ends by itself while a test moves the clock on.
        FScenario.Disc("one").Tracks = { FakeAudio(2250), FakeAudio(1500) };
        FScenario.Disc("two").Seed = 2;
        FScenario.Disc("two").Tracks = { FakeAudio(3000), FakeAudio(750), FakeAudio(1500) };
        Write();
        PelmoraFakeDriveUse(FScenarioPath.c_str(), FLogPath.c_str());
        FakeDriveClock(&FLoop);

        Application().SetLoop(&FLoop);
        TMciService::Instance().Reset();
        FProvider = std::make_shared<TCdioDriveProvider>(FLoop, [this]() -> std::unique_ptr<TAudioSink> {
            std::unique_ptr<TAudioSink> sink;
            if (FWav.empty())
                sink = std::make_unique<TNullSink>(FLoop);
            else
                sink = std::make_unique<TWavSink>(FWav, &FLoop);
            sink->Open();
            return sink;
        });
        TMciService::Instance().RegisterProvider(FProvider);
        FCdp = std::make_unique<TCDP>(nullptr);
        FCdp->OnCDInsert
            = [this](TObject*) { FEvents.push_back("insert " + std::to_string(FCdp->TrackCount())); };
        FCdp->OnCDExit = [this](TObject*) { FEvents.push_back("exit"); };
        ASSERT_EQ(FCdp->Drives().Items(), std::vector<std::string> { "/dev/sr0" });
        FCdp->Open(0);
        ASSERT_TRUE(Until([&] { return FCdp->IsReady(); }));
        FLoop.Advance(1200);
        ASSERT_EQ(Events(), std::vector<std::string> { "insert 2" });
    }

    void TearDown() override
    {
        FLoop.Release();
        FCdp.reset();
        TMciService::Instance().Reset();
        FProvider.reset();
        Application().SetLoop(nullptr);
        FakeDriveClock<TSteppedLoop>(nullptr);
        PelmoraFakeDriveUse(nullptr, nullptr);
        fs::remove_all(FDir);
    }

    void Write() { ASSERT_TRUE(FScenario.Write(FScenarioPath)); }
    // What the drive's worker learns comes on the loop; the worker itself looks in real time.
    template <typename TPredicate> bool Until(TPredicate done)
    {
        return FLoop.WaitUntil(done, std::chrono::seconds(30));
    }
    // The worker has answered a status query with this status since the log was last cleared.
    bool StatusSeen(int status)
    {
        for (const TFakeLogLine& line : ReadFakeLog(FLogPath)) {
            if (line.Call == "ioctl CDROM_DRIVE_STATUS" && line.Answer == std::to_string(status))
                return true;
        }
        return false;
    }
    void ClearLog() { fs::resize_file(FLogPath, 0); }
    std::vector<std::string> Events() { return std::exchange(FEvents, {}); }
    // The disc watch's ticks, as many as it takes the engine to report n events (at most ticks of
    // them: a disc check comes every sixth).
    bool Ticks(std::size_t n, int ticks = 40)
    {
        for (int tick = 0; tick < ticks && FEvents.size() < n; ++tick) {
            FLoop.Advance(200);
            FLoop.ProcessMessages();
        }
        return FEvents.size() >= n;
    }

    fs::path FDir;
    std::string FScenarioPath, FLogPath;
    std::string FWav; // plays go there when set, at the clock's pace; else nowhere
    TFakeScenario FScenario;
    TSteppedLoop FLoop;
    std::shared_ptr<TCdioDriveProvider> FProvider;
    std::unique_ptr<TCDP> FCdp;
    std::vector<std::string> FEvents;
};

TEST_F(CdioDeviceWatchTest, UnpluggedDriveReadsAsItsDiscTakenOutAndComesBackWhenPluggedIn)
{
    // A disc that sits is asked for its status and nothing else.
    ClearLog();
    ASSERT_TRUE(Until([&] { return ReadFakeLog(FLogPath).size() >= 8; }));
    std::set<std::string> calls;
    for (const TFakeLogLine& line : ReadFakeLog(FLogPath))
        calls.insert(line.Call);
    EXPECT_EQ(calls, (std::set<std::string> { "ioctl CDROM_DRIVE_STATUS", "ioctl CDROM_MEDIA_CHANGED" }));

    FCdp->OnPlayEnd = [this](TObject*) { FEvents.push_back("end"); };
    FCdp->PlayEntry(1);
    ASSERT_EQ(FCdp->GetMode(), cdmPlaying);
    FScenario.Drive().Plug = 0;
    Write();
    // The play the drive took with it failed where it was, and is no end reached, after which the
    // engine would go on (here back to the first entry) to play on a drive that has gone. Its disc
    // is out with it, or at the watch's next look when the player found the drive gone first.
    ASSERT_TRUE(Until([&] { return !FCdp->IsReady() && !FEvents.empty(); }));
    ASSERT_TRUE(Ticks(2));
    std::vector<std::string> events = Events();
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string> { "end", "exit" }));
    EXPECT_EQ(FCdp->PlayIndex(), 1);
    EXPECT_FALSE(FCdp->PlayUnderWay());
    EXPECT_NE(FCdp->GetMode(), cdmPlaying);

    // Gone, it is looked for at its path, not asked through the descriptors it had: those are
    // closed.
    ClearLog();
    ASSERT_TRUE(Until([&] {
        int looks = 0;
        for (const TFakeLogLine& line : ReadFakeLog(FLogPath))
            looks += line.Call == "open" && line.Answer == "ENOENT";
        return looks >= 3;
    }));
    for (const TFakeLogLine& line : ReadFakeLog(FLogPath))
        EXPECT_TRUE(line.Call == "open") << line.Text;

    FScenario.Drive().Plug = 2;
    Write();
    ASSERT_TRUE(Until([&] { return FCdp->IsReady(); }));
    ASSERT_TRUE(Ticks(1));
    EXPECT_EQ(Events(), std::vector<std::string> { "insert 2" });
    // What it had open before the drive went was given back: every descriptor opened is closed
    // but the one it watches the drive through and libcdio's.
    int open = 0;
    for (const TFakeLogLine& line : ReadFakeLog(FLogPath))
        open += line.Call == "open" && line.Answer != "ENOENT" ? 1 : line.Call == "close" ? -1 : 0;
    EXPECT_LE(open, 2);
}

// A changer, or a swap between two looks: the drive says its disc changed while the status stays
// "disc in". The old disc goes out (its play ends) and the new one comes in with its own tracks.
// The same disc put back is no change: a play goes on.
TEST_F(CdioDeviceWatchTest, DiscChangedBetweenTwoLooksReadsAsTakenOutAndPutIn)
{
    FCdp->PlayEntry(0);
    FScenario.Drive().Disc = "two";
    FScenario.Drive().Insert = 2;
    Write();
    ASSERT_TRUE(Until([&] { return !FCdp->IsReady(); }));
    EXPECT_NE(FCdp->GetMode(), cdmPlaying);
    ASSERT_TRUE(Ticks(1));
    EXPECT_EQ(Events(), std::vector<std::string> { "exit" });
    FLoop.Advance(TCdioDrive::DiscOutMs);
    ASSERT_TRUE(Until([&] { return FCdp->IsReady(); }));
    ASSERT_TRUE(Ticks(1));
    EXPECT_EQ(Events(), std::vector<std::string> { "insert 3" });
    EXPECT_EQ(FCdp->PlayList().Count(), 3);

    FCdp->PlayEntry(1);
    ASSERT_EQ(FCdp->GetMode(), cdmPlaying);
    ClearLog();
    FScenario.Drive().Insert = 3;
    Write();
    // Read again, found the same.
    ASSERT_TRUE(Until([&] {
        for (const TFakeLogLine& line : ReadFakeLog(FLogPath))
            if (line.Call == "ioctl CDROM_MEDIA_CHANGED" && line.Answer == "1")
                return true;
        return false;
    }));
    ClearLog();
    ASSERT_TRUE(Until([&] { return ReadFakeLog(FLogPath).size() >= 4; }));
    EXPECT_FALSE(Ticks(1, 6));
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(FCdp->GetMode(), cdmPlaying);
}

// "Not ready" for a moment (spinning up after a rest, a hiccup) keeps the disc; for longer than
// the grace it is gone, and the disc comes in again once the drive answers.
TEST_F(CdioDeviceWatchTest, DriveSpinningUpKeepsItsDiscForAWhile)
{
    ClearLog();
    FScenario.Drive().NotReady = true;
    Write();
    ASSERT_TRUE(Until([&] { return StatusSeen(CDS_DRIVE_NOT_READY); }));
    FLoop.Advance(TCdioDrive::NotReadyGraceMs - 500);
    ClearLog();
    ASSERT_TRUE(Until([&] { return StatusSeen(CDS_DRIVE_NOT_READY); }));
    FScenario.Drive().NotReady = false;
    Write();
    ClearLog();
    ASSERT_TRUE(Until([&] { return StatusSeen(CDS_DISC_OK); }));
    EXPECT_FALSE(Ticks(1, 6));
    EXPECT_TRUE(Events().empty());

    FScenario.Drive().NotReady = true;
    Write();
    ClearLog();
    ASSERT_TRUE(Until([&] { return StatusSeen(CDS_DRIVE_NOT_READY); }));
    FLoop.Advance(TCdioDrive::NotReadyGraceMs);
    ASSERT_TRUE(Until([&] { return !FCdp->IsReady(); }));
    ASSERT_TRUE(Ticks(1));
    EXPECT_EQ(Events(), std::vector<std::string> { "exit" });
    FScenario.Drive().NotReady = false;
    Write();
    ASSERT_TRUE(Until([&] { return FCdp->IsReady(); }));
    ASSERT_TRUE(Ticks(1));
    EXPECT_EQ(Events(), std::vector<std::string> { "insert 2" });
}

// A play that needs the drive while it spins up waits for it: nothing of the disc is lost, and
// the disc is not taken for gone.
TEST_F(CdioDeviceWatchTest, APlayWaitsForADriveSpinningUpAndIsHeardWhole)
{
    FWav = (FDir / "out.wav").string();
    const std::int64_t start = FLoop.NowMs();
    const auto played = [&](std::int64_t ms) {
        return FLoop.AdvanceInStep(ms - (FLoop.NowMs() - start), 20, 1, [] { return false; });
    };
    FCdp->PlayEntry(0);
    ASSERT_EQ(FCdp->GetMode(), cdmPlaying);
    // The player reads ahead in bursts; the one that begins once 12 s of the 20 s ahead have gone
    // meets the drive not ready.
    ASSERT_TRUE(played(11500));
    FScenario.Drive().NotReady = true;
    Write();
    ClearLog();
    ASSERT_TRUE(Until([&] { return StatusSeen(CDS_DRIVE_NOT_READY); }));
    ASSERT_TRUE(played(14500));
    const auto logged = ReadFakeLog(FLogPath);
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const TFakeLogLine& line) {
        return line.Call == "packet READ_CD" && line.Answer == "check 02/04/01";
    })) << "no read met the drive not ready";
    FScenario.Drive().NotReady = false;
    Write();
    ASSERT_TRUE(FLoop.AdvanceInStep(60000, 20, 1, [&] { return FCdp->GetMode() != cdmPlaying; }));
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(ReadWav(FWav), FakeSamples(1, 0, 3750));
}

// After a sleep the drive is read again at once: the same disc stays in (its play goes on);
// another disc that came in unseen reads as changed.
TEST_F(CdioDeviceWatchTest, AfterASleepTheDiscIsReadAgain)
{
    FCdp->PlayEntry(0);
    ClearLog();
    TMciService::Instance().Resumed();
    ASSERT_TRUE(Until([&] {
        for (const TFakeLogLine& line : ReadFakeLog(FLogPath))
            if (line.Call == "packet READ_TOC" || line.Call == "ioctl CDROMREADTOCHDR")
                return true;
        return false;
    }));
    EXPECT_FALSE(Ticks(1, 6));
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(FCdp->GetMode(), cdmPlaying);

    // The disc changed while the machine slept, and the drive did not say so.
    FScenario.Drive().Disc = "two";
    Write();
    TMciService::Instance().Resumed();
    ASSERT_TRUE(Until([&] { return !FCdp->IsReady(); }));
    EXPECT_NE(FCdp->GetMode(), cdmPlaying);
    ASSERT_TRUE(Ticks(2));
    EXPECT_EQ(Events(), (std::vector<std::string> { "exit", "insert 3" }));
}

} // namespace
