// Quiet listening ([Playback] Quiet=1) on the fake CD drive, through the engine as the program
// plays: what is read ahead and when, when the drive's motor stops and starts again, seeks, Next
// and a new play-list order, a scratch, the disc taken out, the program's end; and without it, the
// drive read as it always was. Checked on what the drive was sent (its log) and on what is heard
// (a WAV file paced on the test's clock); the drive reads instantly, so the clock is only the
// listener's.
#include "SteppedLoop.h"
#include "WavFile.h"
#include "fakedrive/FakeScenario.h"

#include "engine/Cdp.h"
#include "platform/audio/WavSink.h"
#include "platform/mci/MciService.h"
#include "platform/mci/cdio/CdioDriveProvider.h"
#include "platform/mci/cdio/DigitalPlayer.h"
#include "platform/mci/cdio/ReadAheadStore.h"
#include "runtime/Application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t MINUTE = 60 * 75; // sectors
constexpr std::uint32_t AHEAD = TDigitalPlayer::QUIET_AHEAD_SECTORS;
constexpr std::uint32_t LOW = TDigitalPlayer::QUIET_LOW_WATER_SECTORS;

struct TRead {
    std::int64_t Ms;
    std::uint32_t From, To; // lsn
};

class CdioQuietTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FDir = fs::temp_directory_path()
            / ("pelmora-quiet-" + std::to_string(getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FDir);
        for (const char* folder : { "data", "config/pelmora", "cache" })
            fs::create_directories(FDir / folder);
        setenv("XDG_DATA_HOME", (FDir / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (FDir / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (FDir / "cache").c_str(), 1);
        FScenarioPath = (FDir / "scenario").string();
        FLogPath = (FDir / "log").string();
        FWav = (FDir / "heard.wav").string();
        FScenario.Drive();
        PelmoraFakeDriveUse(FScenarioPath.c_str(), FLogPath.c_str());
        FakeDriveClock(&FLoop);
        Application().SetLoop(&FLoop);
        TMciService::Instance().Reset();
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
        for (const char* name : { "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
            unsetenv(name);
        if (!std::getenv("PELMORA_KEEP_TEST_FILES"))
            fs::remove_all(FDir);
    }

    // The drive, with these settings, and a disc of tracks so many sectors long.
    void Start(
        const std::vector<std::uint32_t>& tracks, const std::string& settings = "[Playback]\nQuiet=1\n")
    {
        std::ofstream(FDir / "config" / "pelmora" / "CdioQuietTest.ini") << settings;
        for (std::uint32_t sectors : tracks)
            FScenario.Disc().Tracks.push_back(FakeAudio(sectors));
        Write();
        FProvider = std::make_shared<TCdioDriveProvider>(FLoop, [this]() -> std::unique_ptr<TAudioSink> {
            auto sink = std::make_unique<TWavSink>(FWav, &FLoop);
            sink->Open();
            return sink;
        });
        TMciService::Instance().RegisterProvider(FProvider);
        FCdp = std::make_unique<TCDP>(nullptr);
        ASSERT_EQ(FCdp->Drives().Items(), std::vector<std::string> { "/dev/sr0" });
        FCdp->Open(0);
        ASSERT_TRUE(FLoop.WaitUntil([&] { return FCdp->IsReady(); }));
        FLoop.Advance(1200);
        ASSERT_EQ(FCdp->PlayList().Count(), static_cast<int>(tracks.size()));
    }

    void Write() { ASSERT_TRUE(FScenario.Write(FScenarioPath)); }

    void PlayList(const std::vector<std::string>& tracks)
    {
        TStringList list;
        for (const std::string& track : tracks)
            list.Add(track);
        FCdp->SetPlayList(list);
    }

    // Lets the play go on for ms on the clock, in steps the paced output keeps up with.
    void PlayFor(std::int64_t ms)
    {
        ASSERT_TRUE(FLoop.AdvanceInStep(ms, 100, 1, [] { return false; }));
        FLoop.ProcessMessages();
    }
    // The same until the engine no longer plays.
    void PlayToTheEnd(std::int64_t limitMs)
    {
        ASSERT_TRUE(FLoop.AdvanceInStep(limitMs, 100, 1, [&] { return FCdp->GetMode() != cdmPlaying; }));
        FLoop.ProcessMessages();
        ASSERT_NE(FCdp->GetMode(), cdmPlaying);
    }
    // Waits for the player's threads, which the clock does not hold, to have done what follows
    // from where it stands.
    bool Settled(const std::function<bool()>& done) { return FLoop.WaitUntil(done); }

    std::vector<TFakeLogLine> Log() const { return ReadFakeLog(FLogPath); }
    std::vector<TRead> Reads() const
    {
        std::vector<TRead> reads;
        for (const auto& line : Log()) {
            unsigned lba = 0, blocks = 0;
            if (line.Call == "packet READ_CD"
                && std::sscanf(line.What.c_str(), "lba=%u blocks=%u", &lba, &blocks) == 2)
                reads.push_back({ line.Ms, lba, lba + blocks });
        }
        return reads;
    }
    // The motor's stops and starts, and the speeds asked for, in order.
    std::vector<std::string> Calls(const std::vector<std::string>& calls) const
    {
        std::vector<std::string> seen;
        for (const auto& line : Log())
            if (std::find(calls.begin(), calls.end(), line.Call) != calls.end())
                seen.push_back(line.What.empty() ? line.Call : line.Call + " " + line.What);
        return seen;
    }
    std::vector<std::string> Motor() const { return Calls({ "motor" }); }
    std::string LastMotor() const
    {
        const auto motor = Motor();
        return motor.empty() ? "motor running" : motor.back();
    }
    // One past the last sector read so far.
    std::uint32_t ReadTo() const
    {
        std::uint32_t to = 0;
        for (const TRead& read : Reads())
            to = std::max(to, read.To);
        return to;
    }
    // Every sector was asked of the drive once at most.
    void NothingReadTwice() const
    {
        std::map<std::uint32_t, int> times;
        for (const TRead& read : Reads())
            for (std::uint32_t lsn = read.From; lsn < read.To; ++lsn)
                if (++times[lsn] == 2)
                    ADD_FAILURE() << "sector " << lsn << " read twice";
    }
    // Descriptors this process holds on files in the cache folder (the read-ahead file).
    int CacheFiles() const
    {
        int files = 0;
        for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string target = fs::read_symlink(fd.path(), error).string();
            files += !error && target.rfind((FDir / "cache").string(), 0) == 0;
        }
        return files;
    }

    fs::path FDir;
    std::string FScenarioPath, FLogPath, FWav;
    TFakeScenario FScenario;
    TSteppedLoop FLoop;
    std::shared_ptr<TCdioDriveProvider> FProvider;
    std::unique_ptr<TCDP> FCdp;
};

// A whole disc of 12 minutes: 10 minutes read at once at 4x, the motor stopped until 2 minutes of
// them are left, the rest read then, the motor stopped again; everything heard bit for bit and
// nothing read twice; the drive's speed back once nothing is left to read, and its motor a while
// after the play has ended.
TEST_F(CdioQuietTest, AWholePlayReadsTenMinutesAheadAndLetsTheMotorRest)
{
    Start({ 4 * MINUTE, 4 * MINUTE, 4 * MINUTE });
    const std::int64_t began = FLoop.NowMs();
    FCdp->PlayEntry(0);
    PlayFor(1000);
    ASSERT_TRUE(Settled([&] { return LastMotor() == "motor stopped"; }));
    EXPECT_GE(ReadTo(), AHEAD);
    EXPECT_LE(ReadTo(), AHEAD + 2 * 75);
    EXPECT_EQ(Reads().front().From, 0u);
    EXPECT_EQ(CacheFiles(), 1);
    // The file is the program's own: unlinked, nothing left in the folder.
    EXPECT_TRUE(fs::is_empty(FDir / "cache" / "pelmora"));

    // Resting while more than 2 minutes are read ahead of the listener.
    const std::uint32_t first = ReadTo();
    PlayFor((first - LOW - 2 * 75) * 1000 / 75 - 1000);
    EXPECT_EQ(ReadTo(), first);
    EXPECT_EQ(Motor(), std::vector<std::string> { "motor stopped" });
    PlayFor(4000);
    ASSERT_TRUE(Settled([&] { return Motor().size() == 3; }));
    EXPECT_EQ(ReadTo(), 12 * MINUTE);
    EXPECT_EQ(Motor(), (std::vector<std::string> { "motor stopped", "motor running", "motor stopped" }));
    // Read as soon as the motor ran again.
    const auto log = Log();
    std::int64_t restarted = 0;
    for (const auto& line : log)
        if (line.Call == "motor" && line.What == "running")
            restarted = line.Ms;
    EXPECT_LE(restarted - began, std::int64_t(first - LOW + 2 * 75) * 1000 / 75);

    PlayToTheEnd(5 * 60 * 1000);
    const std::int64_t ended = FLoop.NowMs();
    EXPECT_EQ(ReadWav(FWav), FakeSamples(1, 0, 12 * MINUTE));
    NothingReadTwice();
    EXPECT_EQ(Calls({ "ioctl CDROM_SELECT_SPEED" }),
        (std::vector<std::string> { "ioctl CDROM_SELECT_SPEED 4", "ioctl CDROM_SELECT_SPEED 0" }));
    EXPECT_GE(FakeMotorStoppedMs(Log(), began, ended), (ended - began) * 95 / 100);

    // A pause is no end; the end of the play is, and the motor is given back a while after it.
    FLoop.Advance(TDigitalPlayer::RELEASE_MS - 500);
    FLoop.ProcessMessages();
    EXPECT_EQ(LastMotor(), "motor stopped");
    FLoop.Advance(500);
    ASSERT_TRUE(Settled([&] { return LastMotor() == "motor running"; }));
    EXPECT_EQ(Calls({ "ioctl CDROMSTOP", "ioctl CDROMSTART" }),
        (std::vector<std::string> {
            "ioctl CDROMSTOP", "ioctl CDROMSTART", "ioctl CDROMSTOP", "ioctl CDROMSTART" }));
}

// Seeks, Next and new play-list orders: what the file holds is played from it with the motor at
// rest; a play where nothing was read starts the drive at once; a new order's next tracks are read
// once what is left ahead runs low. Nothing is read twice. A pause keeps the motor at rest; Stop,
// and the program's end, give it back.
TEST_F(CdioQuietTest, SeeksNextAndNewOrdersReadOnlyWhatWasNotRead)
{
    Start({ 2 * MINUTE, 2 * MINUTE, 2 * MINUTE, 2 * MINUTE, 2 * MINUTE });
    // The list plays tracks 1 and 2: 4 minutes are read, no more.
    PlayList({ "1", "2" });
    FCdp->PlayEntry(0);
    PlayFor(1000);
    ASSERT_TRUE(Settled([&] { return LastMotor() == "motor stopped"; }));
    EXPECT_EQ(ReadTo(), 4 * MINUTE);

    // Next into what was read: the motor rests on.
    PlayFor(10000);
    FCdp->PlayNext();
    PlayFor(5000);
    EXPECT_EQ(Motor(), std::vector<std::string> { "motor stopped" });
    EXPECT_EQ(ReadTo(), 4 * MINUTE);

    // Next past what was read: read at once, that track and no more.
    PlayList({ "1", "2", "4" });
    FCdp->PlayEntry(2);
    PlayFor(1000);
    ASSERT_TRUE(Settled([&] { return Motor().size() == 3; }));
    EXPECT_EQ(Motor(), (std::vector<std::string> { "motor stopped", "motor running", "motor stopped" }));
    const auto reads = Reads();
    EXPECT_EQ(reads.back().To, 8 * MINUTE);
    EXPECT_EQ(std::count_if(reads.begin(), reads.end(), [](const TRead& r) { return r.From >= 4 * MINUTE; }),
        std::count_if(reads.begin(), reads.end(), [](const TRead& r) { return r.From >= 6 * MINUTE; }));

    // A new order: track 4 again, then 1, 2 and 3 (one run), then 5. Tracks 4, 1 and 2 are held:
    // the drive rests until less than 2 minutes of them are left, as track 2 begins; then
    // 3 and 5 are read.
    PlayList({ "4", "1", "2", "3", "5" });
    FCdp->PlayEntry(0);
    PlayFor(3 * 60 * 1000 + 50 * 1000);
    EXPECT_EQ(Motor().size(), 3u);
    EXPECT_EQ(ReadTo(), 8 * MINUTE);
    PlayFor(20 * 1000);
    ASSERT_TRUE(Settled([&] { return Motor().size() == 5; }));
    EXPECT_EQ(ReadTo(), 10 * MINUTE);
    EXPECT_EQ(FCdp->CurrentTrack(), 2);
    NothingReadTwice();

    // Paused: the motor rests on; stopped: it is given back, as is the drive's own speed.
    FCdp->Pause();
    FLoop.Advance(3 * TDigitalPlayer::RELEASE_MS);
    FLoop.ProcessMessages();
    EXPECT_FALSE(FLoop.WaitUntil([&] { return Motor().size() > 5; }, std::chrono::milliseconds(500)));
    FCdp->Rewind();
    FLoop.Advance(TDigitalPlayer::RELEASE_MS);
    ASSERT_TRUE(Settled([&] { return Motor().size() == 6; }));
    EXPECT_EQ(LastMotor(), "motor running");
    EXPECT_EQ(Calls({ "ioctl CDROM_SELECT_SPEED" }).back(), "ioctl CDROM_SELECT_SPEED 0");

    // Played again from what is held: the drive is not read, and rests; at the program's end its
    // motor is given back, and the read-ahead goes, before the drive goes.
    const std::size_t before = Reads().size();
    FCdp->PlayEntry(1);
    PlayFor(2000);
    ASSERT_TRUE(Settled([&] { return Motor().size() == 7; }));
    EXPECT_EQ(LastMotor(), "motor stopped");
    EXPECT_EQ(Reads().size(), before);
    FLoop.Release();
    FCdp.reset();
    TMciService::Instance().Reset();
    EXPECT_EQ(LastMotor(), "motor running");
    EXPECT_EQ(CacheFiles(), 0);
    NothingReadTwice();
}

// A scratch far ahead: the read ahead stops short of it and the motor rests; as the listener nears
// it, the drive is read there by the rules for a scratch (silence of its own length, one line),
// and the read ahead goes on past it.
TEST_F(CdioQuietTest, AScratchIsReadByItsRulesOnceTheListenerNearsIt)
{
    FScenario.Disc().Bad = { { 3 * MINUTE, 3 * MINUTE + 9 } };
    Start({ 6 * MINUTE });
    FCdp->PlayEntry(0);
    PlayFor(1000);
    ASSERT_TRUE(Settled([&] { return LastMotor() == "motor stopped"; }));
    EXPECT_LE(ReadTo(), 3 * MINUTE + 25);
    PlayToTheEnd(7 * 60 * 1000);
    auto expected = FakeSamples(1, 0, 6 * MINUTE);
    std::fill(expected.begin() + std::ptrdiff_t(3 * MINUTE) * FAKE_SECTOR_FRAMES * 2,
        expected.begin() + std::ptrdiff_t(3 * MINUTE + 10) * FAKE_SECTOR_FRAMES * 2, 0);
    EXPECT_EQ(ReadWav(FWav), expected);
    EXPECT_EQ(ReadTo(), 6 * MINUTE);
}

// The disc taken out: the read ahead goes with it, and the disc put back is read afresh.
TEST_F(CdioQuietTest, TheReadAheadGoesWithTheDisc)
{
    Start({ 3 * MINUTE });
    FCdp->PlayEntry(0);
    PlayFor(1000);
    ASSERT_TRUE(Settled([&] { return LastMotor() == "motor stopped"; }));
    ASSERT_EQ(ReadTo(), 3 * MINUTE);
    FScenario.Drive().TrayOpen = true;
    Write();
    ASSERT_TRUE(FLoop.WaitUntil([&] { return !FCdp->IsReady(); }));
    ASSERT_TRUE(Settled([&] { return CacheFiles() == 0; }));
    FScenario.Drive().TrayOpen = false;
    Write();
    ASSERT_TRUE(FLoop.WaitUntil([&] { return FCdp->IsReady(); }));
    FLoop.Advance(1200);
    const std::size_t before = Reads().size();
    FCdp->PlayEntry(0);
    PlayFor(1000);
    ASSERT_TRUE(Settled([&] { return Reads().size() > before && ReadTo() == 3 * MINUTE; }));
    EXPECT_EQ(Reads()[before].From, 0u);
}

// The lowest speed above 2x that a drive offers, where it does not offer 4x.
TEST_F(CdioQuietTest, ADriveWithoutFourTimesReadsAtItsLowestSpeedAboveTwo)
{
    FScenario.Drive().Speeds = { 1, 2, 8, 16 };
    Start({ MINUTE });
    FCdp->PlayEntry(0);
    PlayFor(1000);
    ASSERT_TRUE(Settled([&] { return LastMotor() == "motor stopped"; }));
    const auto speeds = Calls({ "ioctl CDROM_SELECT_SPEED" });
    ASSERT_GE(speeds.size(), 2u);
    EXPECT_EQ(speeds.front(), "ioctl CDROM_SELECT_SPEED 4");
    // Asked for up to 8x before the first read, and 8x it stays.
    std::string beforeRead;
    for (const auto& line : Log()) {
        if (line.Call == "packet READ_CD")
            break;
        if (line.Call == "ioctl CDROM_SELECT_SPEED")
            beforeRead = line.What;
    }
    EXPECT_EQ(beforeRead, "8");
}

// A cache folder that cannot be had: one line says so, and the drive is read as without quiet
// listening.
TEST_F(CdioQuietTest, WithoutRoomForTheReadAheadTheDriveIsReadAsWithoutIt)
{
    std::ofstream(FDir / "not-a-folder") << "x";
    setenv("XDG_CACHE_HOME", (FDir / "not-a-folder").c_str(), 1);
    Start({ MINUTE / 2 });
    testing::internal::CaptureStderr();
    FCdp->PlayEntry(0);
    PlayToTheEnd(60 * 1000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("the drive is read as without Quiet"), std::string::npos) << err;
    EXPECT_EQ(ReadWav(FWav), FakeSamples(1, 0, MINUTE / 2));
    EXPECT_TRUE(Motor().empty());
    NothingReadTwice();
}

// Without the setting, or with Quiet=0, the drive is read as it always was: 25 sectors a read,
// one after the other, never more than the 20 s kept in memory ahead of the listener, at 4x and
// then its own speed; nothing else is sent for the play, and nothing goes to the cache folder.
class CdioQuietOffTest : public CdioQuietTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(CdioQuietOffTest, TheDriveIsReadAsEver)
{
    Start({ MINUTE / 2, MINUTE / 2 }, GetParam());
    fs::resize_file(FLogPath, 0);
    const std::int64_t began = FLoop.NowMs();
    FCdp->PlayEntry(0);
    PlayToTheEnd(2 * 60 * 1000);
    EXPECT_EQ(ReadWav(FWav), FakeSamples(1, 0, MINUTE));
    std::uint32_t next = 0;
    std::vector<std::string> others;
    for (const auto& line : Log()) {
        if (line.Call == "ioctl CDROM_DRIVE_STATUS" || line.Call == "ioctl CDROM_MEDIA_CHANGED")
            continue;
        unsigned lba = 0, blocks = 0;
        if (line.Call == "packet READ_CD"
            && std::sscanf(line.What.c_str(), "lba=%u blocks=%u", &lba, &blocks) == 2) {
            EXPECT_EQ(lba, next);
            EXPECT_LE(blocks, TDigitalPlayer::READ_SECTORS);
            const auto heard = static_cast<std::uint32_t>((line.Ms - began) * 75 / 1000);
            EXPECT_LE(lba + blocks, heard + TDigitalPlayer::BUFFER_SECTORS) << line.Text;
            next = lba + blocks;
        } else {
            others.push_back(line.Call + " " + line.What);
        }
    }
    EXPECT_EQ(next, MINUTE);
    EXPECT_EQ(
        others, (std::vector<std::string> { "ioctl CDROM_SELECT_SPEED 4", "ioctl CDROM_SELECT_SPEED 0" }));
    EXPECT_FALSE(fs::exists(FDir / "cache" / "pelmora"));
}

INSTANTIATE_TEST_SUITE_P(, CdioQuietOffTest, ::testing::Values("", "[Playback]\nQuiet=0\n"),
    [](const ::testing::TestParamInfo<const char*>& info) {
        return info.index == 0 ? "NoSection" : "QuietZero";
    });

// The read-ahead file on its own: sectors come back as they went in; a full file lets go of the
// oldest sector no longer needed, keeps those still needed however old, and takes no more than
// it has room for when all it holds is needed.
TEST(ReadAheadStoreTest, KeepsWhatIsNeededAndLetsGoOfTheOldestRest)
{
    const fs::path folder = fs::temp_directory_path() / ("pelmora-store-" + std::to_string(getpid()));
    fs::remove_all(folder);
    TReadAheadStore store((folder / "pelmora").string(), 8);
    ASSERT_TRUE(store.Open()) << store.Error();
    EXPECT_TRUE(fs::is_empty(folder / "pelmora"));
    const auto sectors = [](std::uint32_t from, std::uint32_t to) {
        const auto samples = FakeSamples(1, from, to);
        return std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(samples.data()),
            reinterpret_cast<const std::uint8_t*>(samples.data() + samples.size()));
    };
    const auto put = [&](std::uint32_t from, std::uint32_t to, const TReadAheadStore::TNeeded& needed) {
        const auto data = sectors(from, to);
        return store.Put(from, to - from, data.data(), needed);
    };
    const auto held = [&](std::uint32_t from, std::uint32_t to) {
        std::vector<std::uint8_t> back(std::size_t(to - from) * CD_FRAME_BYTES);
        return store.Held(from, to - from) == to - from && store.Read(from, to - from, back.data())
            && back == sectors(from, to);
    };

    // 100-104 and 200-202 fill the file; 104 and 200 may go, the rest is needed.
    ASSERT_TRUE(put(100, 105, {}));
    ASSERT_TRUE(put(200, 203, {}));
    EXPECT_TRUE(held(100, 105));
    EXPECT_TRUE(held(200, 203));
    EXPECT_EQ(store.Held(103, 10), 2u);
    EXPECT_EQ(store.Unheld(105, 200), 95u);
    const TReadAheadStore::TNeeded needed { { 100, 104 }, { 201, 203 }, { 300, 303 } };
    EXPECT_TRUE(store.Room(needed));
    // Three more: the oldest needed stay, 104 and 200 give way for two, and the third finds no room.
    ASSERT_TRUE(put(300, 303, needed));
    EXPECT_TRUE(held(100, 104));
    EXPECT_TRUE(held(201, 203));
    EXPECT_TRUE(held(300, 302));
    EXPECT_EQ(store.Held(104, 1), 0u);
    EXPECT_EQ(store.Held(200, 1), 0u);
    EXPECT_EQ(store.Held(302, 1), 0u);
    EXPECT_FALSE(store.Room(needed));
    // Once they are no longer needed, what comes next takes their place, read back as it went in.
    ASSERT_TRUE(put(104, 108, { { 300, 302 } }));
    EXPECT_TRUE(held(104, 108));
    EXPECT_TRUE(held(300, 302));
    EXPECT_TRUE(store.Room({ { 300, 302 } }));
    store.Close();
    EXPECT_EQ(store.Held(100, 1), 0u);
    fs::remove_all(folder);
}

} // namespace
