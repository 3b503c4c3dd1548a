// Real drives through libcdio's Linux driver, on the fake CD drive (fakedrive/FakeDrive.h): the
// digital player and the analogue transport against discs as people have them, checked on what
// is heard (through a WAV file) and on what the drive was sent (the fake drive's log).
// Worker threads are real; the tests wait for them on conditions, and the fake drive keeps its
// time on the test's clock.
#include "SteppedLoop.h"
#include "WavFile.h"
#include "fakedrive/FakeScenario.h"

#include "platform/audio/WavSink.h"
#include "platform/mci/cdio/AnalogueTransport.h"
#include "platform/mci/cdio/CdioDrive.h"
#include "platform/mci/cdio/DigitalPlayer.h"
#include "runtime/Log.h"
#include "titles/DiscIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What the libraries logged on pelmora.cdio.
std::mutex logMutex;
std::vector<std::string> cdioLog;

void CaptureLog(TLogCategory category, const std::string& line)
{
    if (category != TLogCategory::Cdio)
        return;
    std::lock_guard lock(logMutex);
    cdioLog.push_back(line);
}

// The test's name as one folder name (a parameterised test's has a slash).
std::string TestName()
{
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

class CdioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FDir = fs::temp_directory_path()
            / ("pelmora-cdiodevice-" + std::to_string(getpid()) + "-" + TestName());
        fs::remove_all(FDir);
        fs::create_directories(FDir);
        FScenarioPath = (FDir / "scenario").string();
        FLogPath = (FDir / "drive.log").string();
        FWav = (FDir / "out.wav").string();
        PelmoraFakeDriveUse(FScenarioPath.c_str(), FLogPath.c_str());
        FakeDriveClock(&FLoop);
        {
            std::lock_guard lock(logMutex);
            cdioLog.clear();
        }
        SetLogHook(CaptureLog);
    }

    void TearDown() override
    {
        // Sleepers on the clock wake for good, so that the workers can end.
        FLoop.Release();
        FDrive.reset();
        FakeDriveClock<TSteppedLoop>(nullptr);
        PelmoraFakeDriveUse(nullptr, nullptr);
        SetLogHook(nullptr);
        if (!std::getenv("PELMORA_KEEP_TEST_FILES"))
            fs::remove_all(FDir);
    }

    void Write() { ASSERT_TRUE(FScenario.Write(FScenarioPath)); }

    std::unique_ptr<TAudioSink> OpenSink()
    {
        auto sink = std::make_unique<TWavSink>(FWav, FPaced ? &FLoop : nullptr);
        sink->Open();
        return sink;
    }

    TCdioDrive& OpenDrive(TTransportKind transport = TTransportKind::Digital)
    {
        FDrive = std::make_unique<TCdioDrive>(
            FLoop, TCdioDrive::TKind::Device, "/dev/sr0", transport, [this] { return OpenSink(); });
        EXPECT_TRUE(FLoop.WaitUntil([&] { return FDrive->IsReady(); }));
        return *FDrive;
    }

    // Paced output: moves the clock in 20 ms steps, letting the player's threads keep up.
    bool AdvanceUntil(const std::function<bool()>& done, std::int64_t limitMs = 120000)
    {
        return FLoop.AdvanceInStep(limitMs, 20, 1, done) && done();
    }

    // Plays [from, to) and waits for its end; answers how it ended.
    TPlayEnd PlayToEnd(std::uint32_t from, std::uint32_t to)
    {
        std::optional<TPlayEnd> end;
        EXPECT_EQ(FDrive->Play(from, to, [&](TPlayEnd e) { end = e; }), 0u);
        EXPECT_TRUE(FLoop.WaitUntil([&] { return end.has_value(); }, std::chrono::seconds(60)));
        return end.value_or(TPlayEnd::Failed);
    }

    std::vector<TFakeLogLine> DriveLog() const { return ReadFakeLog(FLogPath); }
    static std::vector<std::string> CdioLog()
    {
        std::lock_guard lock(logMutex);
        return cdioLog;
    }

    fs::path FDir;
    std::string FScenarioPath, FLogPath, FWav;
    bool FPaced = false;
    TFakeScenario FScenario;
    TSteppedLoop FLoop;
    std::unique_ptr<TCdioDrive> FDrive;
};

constexpr std::uint32_t LeadIn = 150;

TEST_F(CdioDeviceTest, TheWholeDiscPlaysBitForBitAndGapless)
{
    FScenario.Drive();
    FScenario.Disc().Tracks = { FakeAudio(225, "One"), FakeAudio(150, "Two"), FakeAudio(300, "Three") };
    FScenario.Disc().Title = "Counting";
    Write();
    TCdioDrive& drive = OpenDrive();
    ASSERT_EQ(drive.TrackCount(), 3);
    TTrackInfo last;
    ASSERT_TRUE(drive.Track(3, last));
    EXPECT_EQ(last.StartFrame, LeadIn + 375);
    EXPECT_EQ(last.LengthFrames, 300u);
    EXPECT_EQ(drive.CdText().Disc.Title, "Counting");
    EXPECT_EQ(drive.VolumeLabel(), "Audio CD");
    EXPECT_EQ(PlayToEnd(LeadIn, LeadIn + 675), TPlayEnd::Reached);
    EXPECT_EQ(ReadWav(FWav), FakeSamples(1, 0, 675));
}

// An audio session, then a data session: the last audio track ends where its session's audio
// does, while the identities keep the formulas their services define.
TEST_F(CdioDeviceTest, TheAudioOfAnEnhancedCdEndsWithItsSession)
{
    FScenario.Drive();
    FScenario.Disc().Seed = 2;
    FScenario.Disc().Tracks = { FakeAudio(1000), FakeAudio(2000), FakeData(3000, "EXTRA", true) };
    Write();
    TCdioDrive& drive = OpenDrive();
    ASSERT_EQ(drive.TrackCount(), 3);
    TTableOfContents toc; // as the program reads it: starts, and the lead-out after the last track
    std::vector<std::uint32_t> lengths;
    for (int t = 1; t <= 3; ++t) {
        TTrackInfo info;
        ASSERT_TRUE(drive.Track(t, info));
        lengths.push_back(info.LengthFrames);
        toc.Tracks.push_back({ t, info.StartFrame, info.Audio });
        toc.LeadOutFrame = info.StartFrame + info.LengthFrames;
    }
    EXPECT_EQ(lengths, (std::vector<std::uint32_t> { 1000, 2000, 3000 }));
    EXPECT_EQ(toc.LeadOutFrame, LeadIn + 17400);
    EXPECT_EQ(drive.MediaIdentity(),
        MediaIdentity(
            MakeToc(1, { LeadIn, LeadIn + 1000, LeadIn + 14400 }, { true, true, false }, LeadIn + 17400)));
    EXPECT_EQ(FreedbDiscId(toc), "1600e803");
    TTableOfContents audio { { toc.Tracks[0], toc.Tracks[1] }, LeadIn + 3000 };
    EXPECT_EQ(MusicBrainzDiscId(toc), MusicBrainzDiscId(audio));

    // The whole disc, as the engine plays it: to the end of the last track, which stops with the
    // audio, and never reads the lead-out between the sessions.
    EXPECT_EQ(PlayToEnd(LeadIn, LeadIn + 17400), TPlayEnd::Reached);
    EXPECT_EQ(ReadWav(FWav), FakeSamples(2, 0, 3000));
    for (const auto& line : DriveLog()) {
        if (line.Call == "packet READ_CD") {
            EXPECT_EQ(line.Answer, "ok") << line.Text;
        }
    }
    EXPECT_EQ(drive.Play(LeadIn + 3000, LeadIn + 4000, nullptr), MCIERR_OUTOFRANGE);
}

// Scratched discs: every sector the drive can read is heard, every one it cannot is silence of its
// own length, a run of any length short of 10 s is passed over with one line on the log, and no
// read is asked for twice.
TEST_F(CdioDeviceTest, ScratchesAreSilenceOfTheirOwnLengthAndThePlayGoesOn)
{
    using TRuns = std::vector<std::pair<std::uint32_t, std::uint32_t>>; // inclusive
    struct TCase {
        const char* Name;
        std::uint32_t From, To; // the play, lsn
        TRuns Bad;
    };
    const TCase cases[] = {
        { "one sector", 900, 1200, { { 1000, 1000 } } },
        { "five in a row", 900, 1200, { { 1000, 1004 } } },
        { "a hundred in a row", 5900, 6300, { { 6000, 6099 } } },
        { "across two requests", 1000, 1100, { { 1024, 1026 } } },
        { "short of ten seconds", 1900, 2800, { { 2000, 2748 } } },
        { "at both ends of the play", 0, 300, { { 0, 2 }, { 297, 299 } } },
        { "several", 400, 3400, { { 500, 500 }, { 520, 530 }, { 3000, 3299 } } },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string log = (FDir / (std::string(c.Name) + ".log")).string();
        PelmoraFakeDriveUse(FScenarioPath.c_str(), log.c_str());
        fs::remove(FWav);
        {
            std::lock_guard lock(logMutex);
            cdioLog.clear();
        }
        FScenario = {};
        FScenario.Drive();
        FScenario.Disc().Tracks = { FakeAudio(6400) };
        FScenario.Disc().Bad = c.Bad;
        Write();
        OpenDrive();
        EXPECT_EQ(PlayToEnd(LeadIn + c.From, LeadIn + c.To), TPlayEnd::Reached);
        auto expected = FakeSamples(1, c.From, c.To);
        std::vector<std::string> lines;
        for (const auto& [first, last] : c.Bad) {
            std::fill(expected.begin() + std::ptrdiff_t(first - c.From) * FakeSectorFrames * 2,
                expected.begin() + std::ptrdiff_t(last + 1 - c.From) * FakeSectorFrames * 2, 0);
            lines.push_back("sectors " + std::to_string(first) + "-" + std::to_string(last)
                + " of the disc could not be read (" + std::to_string(last - first + 1)
                + " unreadable): heard as " + std::to_string(((last - first + 1) * 1000 + 37) / 75)
                + " ms of silence");
        }
        EXPECT_EQ(ReadWav(FWav), expected);
        std::vector<std::string> runs;
        for (const std::string& line : CdioLog())
            if (line.rfind("sectors ", 0) == 0)
                runs.push_back(line);
        EXPECT_EQ(runs, lines);
        // Narrowed down, not retried on and on: no read is asked for twice.
        std::map<std::string, int> asked;
        for (const auto& line : ReadFakeLog(log))
            if (line.Call == "packet READ_CD")
                ++asked[line.What];
        for (const auto& [read, times] : asked)
            EXPECT_EQ(times, 1) << read;
        FDrive.reset();
    }
}

// A drive that reads nothing for 10 s of audio ends the play as failed; what came before the
// scratch is heard.
TEST_F(CdioDeviceTest, TenSecondsOfNothingReadEndsThePlay)
{
    FScenario.Drive();
    FScenario.Disc().Tracks = { FakeAudio(3000) };
    FScenario.Disc().Bad = { { 1000, 1000 + TDigitalPlayer::GiveUpSectors - 1 } };
    Write();
    OpenDrive();
    testing::internal::CaptureStderr();
    EXPECT_EQ(PlayToEnd(LeadIn + 500, LeadIn + 3000), TPlayEnd::Failed);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("of the disc cannot be read; the play ends"), std::string::npos) << err;
    const auto heard = ReadWav(FWav);
    const auto before = FakeSamples(1, 500, 1000);
    ASSERT_GE(heard.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), heard.begin()));
    EXPECT_TRUE(std::all_of(
        heard.begin() + std::ptrdiff_t(before.size()), heard.end(), [](std::int16_t v) { return v == 0; }));
    EXPECT_LE(
        heard.size(), before.size() + std::size_t(TDigitalPlayer::GiveUpSectors) * FakeSectorFrames * 2);
}

// The drive reads at 4x for a play, and has its own speed back once the play has ended (or
// stopped), the disc has gone or the player goes away, so that a ripper started later is not held
// at 4x.
enum class TPlayGoes { Reached, Stopped, TrayOpened, PlayerGone };

class CdioDeviceSpeedTest : public CdioDeviceTest, public ::testing::WithParamInterface<TPlayGoes> { };

TEST_P(CdioDeviceSpeedTest, TheDriveGetsItsOwnSpeedBack)
{
    FScenario.Drive();
    FScenario.Disc().Tracks = { FakeAudio(4500) };
    Write();
    FPaced = true;
    TCdioDrive& drive = OpenDrive();
    // Longer than the audio kept in memory: the reader has more to read once it has filled it.
    bool ended = false;
    ASSERT_EQ(drive.Play(LeadIn, LeadIn + TDigitalPlayer::BufferSectors + 100, [&] { ended = true; }), 0u);
    const auto speeds = [&] {
        std::vector<std::string> sent;
        for (const auto& line : DriveLog())
            if (line.Call == "ioctl CDROM_SELECT_SPEED" || line.Call == "packet SET_CD_SPEED")
                sent.push_back(line.What);
        return sent;
    };
    const auto readsAfterTheLastSpeed = [&] {
        int reads = 0;
        for (const auto& line : DriveLog()) {
            if (line.Call == "ioctl CDROM_SELECT_SPEED")
                reads = 0;
            else if (line.Call == "packet READ_CD")
                ++reads;
        }
        return reads;
    };
    ASSERT_TRUE(FLoop.WaitUntil([&] { return readsAfterTheLastSpeed() >= 60; }));
    ASSERT_EQ(speeds(), std::vector<std::string> { "4" });
    switch (GetParam()) {
    case TPlayGoes::Reached:
        ASSERT_TRUE(AdvanceUntil([&] { return ended; }));
        break;
    case TPlayGoes::Stopped:
        drive.Stop();
        break;
    case TPlayGoes::TrayOpened:
        FScenario.Drive().TrayOpen = true;
        Write();
        ASSERT_TRUE(FLoop.WaitUntil([&] { return !drive.IsReady(); }));
        break;
    case TPlayGoes::PlayerGone:
        // Given back before the drive is gone: the program may end right after.
        FLoop.Release();
        FDrive.reset();
        EXPECT_EQ(speeds(), (std::vector<std::string> { "4", "0" }));
        break;
    }
    EXPECT_TRUE(FLoop.WaitUntil([&] { return speeds() == std::vector<std::string> { "4", "0" }; }))
        << ::testing::PrintToString(speeds());
    EXPECT_EQ(readsAfterTheLastSpeed(), 0);
}

std::string PlayGoesName(const ::testing::TestParamInfo<TPlayGoes>& info)
{
    static const char* const names[] = { "Reached", "Stopped", "TrayOpened", "PlayerGone" };
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(, CdioDeviceSpeedTest,
    ::testing::Values(TPlayGoes::Reached, TPlayGoes::Stopped, TPlayGoes::TrayOpened, TPlayGoes::PlayerGone),
    PlayGoesName);

// --- through the drive's own output ------------------------------------------------------------

class CdioDeviceAnalogueTest : public CdioDeviceTest {
protected:
    void SetUp() override
    {
        CdioDeviceTest::SetUp();
        FScenario.Drive();
        FScenario.Disc().Tracks = { FakeAudio(750), FakeAudio(750) };
        Write();
        OpenDrive(TTransportKind::Analogue);
    }
    int Count(const std::string& call) const
    {
        const auto log = DriveLog();
        return static_cast<int>(std::count_if(
            log.begin(), log.end(), [&](const TFakeLogLine& line) { return line.Call == call; }));
    }
    static int Retries()
    {
        const auto log = CdioLog();
        return static_cast<int>(std::count(log.begin(), log.end(),
            std::string("the subchannel could not be read; asked again at the next poll")));
    }
    // One poll of the transport; waits until its answer has had the effect it should.
    void Poll(const std::function<bool()>& answered)
    {
        FLoop.Advance(TAnalogueTransport::PollMs);
        ASSERT_TRUE(FLoop.WaitUntil(answered));
    }
    void FailSubchannel(int times)
    {
        FScenario.Drive().SubchannelFails = times;
        Write();
    }
};

TEST_F(CdioDeviceAnalogueTest, AFailedSubchannelReadIsAskedAgainAndAStopAlwaysReachesTheDrive)
{
    std::vector<TPlayEnd> ends;
    ASSERT_EQ(FDrive->Play(LeadIn + 1000, LeadIn + 1150, [&](TPlayEnd end) { ends.push_back(end); }), 0u);
    ASSERT_TRUE(FLoop.WaitUntil([&] { return Count("ioctl CDROMPLAYMSF") == 1; }));
    Poll([&] { return FDrive->PositionFrame() > LeadIn + 1000; });
    EXPECT_EQ(FDrive->PositionFrame(), LeadIn + 1018u);

    // Two polls unanswered: the play goes on where the drive was last seen.
    FailSubchannel(2);
    Poll([&] { return Retries() == 1; });
    Poll([&] { return Retries() == 2; });
    EXPECT_EQ(FDrive->Mode(), static_cast<DWORD>(MCI_MODE_PLAY));
    EXPECT_EQ(FDrive->PositionFrame(), LeadIn + 1018u);
    Poll([&] { return FDrive->PositionFrame() > LeadIn + 1018; });
    EXPECT_EQ(FDrive->PositionFrame(), LeadIn + 1075u);
    EXPECT_TRUE(ends.empty());

    // It ends when the drive says it has.
    for (int poll = 0; poll < 4 && ends.empty(); ++poll)
        Poll([&] { return FDrive->PositionFrame() > LeadIn + 1075 + 18 * poll || !ends.empty(); });
    ASSERT_TRUE(FLoop.WaitUntil([&] { return !ends.empty(); }));
    EXPECT_EQ(ends, std::vector { TPlayEnd::Reached });
    EXPECT_EQ(FDrive->Mode(), static_cast<DWORD>(MCI_MODE_STOP));
    EXPECT_EQ(Count("ioctl CDROMSTOP"), 0);

    // Stop reaches the drive though the transport already stands: the drive may play on.
    EXPECT_EQ(FDrive->Stop(), 0u);
    ASSERT_TRUE(FLoop.WaitUntil([&] { return Count("ioctl CDROMSTOP") == 1; }));
}

TEST_F(CdioDeviceAnalogueTest, OnlyTwoSecondsWithoutAnAnswerLoseTheDrive)
{
    std::vector<TPlayEnd> ends;
    ASSERT_EQ(FDrive->Play(LeadIn, LeadIn + 1500, [&](TPlayEnd end) { ends.push_back(end); }), 0u);
    ASSERT_TRUE(FLoop.WaitUntil([&] { return Count("ioctl CDROMPLAYMSF") == 1; }));
    Poll([&] { return FDrive->PositionFrame() > LeadIn; });
    FailSubchannel(1000);
    // Seven polls unanswered within 2 s: still playing.
    for (int retry = 1; retry <= 7; ++retry)
        Poll([&] { return Retries() == retry; });
    EXPECT_TRUE(ends.empty());
    EXPECT_EQ(FDrive->Mode(), static_cast<DWORD>(MCI_MODE_PLAY));
    // The eighth, 2 s after the last answer: the play ends as failed, and the drive is stopped.
    Poll([&] { return !ends.empty(); });
    EXPECT_EQ(ends, std::vector { TPlayEnd::Failed });
    EXPECT_EQ(FDrive->Mode(), static_cast<DWORD>(MCI_MODE_STOP));
    EXPECT_EQ(FDrive->PositionFrame(), LeadIn + 18u);
    ASSERT_TRUE(FLoop.WaitUntil([&] { return Count("ioctl CDROMSTOP") == 1; }));
    EXPECT_EQ(FDrive->Stop(), 0u);
    ASSERT_TRUE(FLoop.WaitUntil([&] { return Count("ioctl CDROMSTOP") == 2; }));
}

// The label of a disc whose first track is data (mixed mode) is its volume's.
TEST_F(CdioDeviceTest, TheLabelOfADataDiscIsItsVolumes)
{
    FScenario.Drive();
    FScenario.Disc().Tracks = { FakeData(300, "MIXED_MODE"), FakeAudio(750) };
    Write();
    TCdioDrive& drive = OpenDrive();
    EXPECT_EQ(drive.VolumeLabel(), "MIXED_MODE");
}

} // namespace
