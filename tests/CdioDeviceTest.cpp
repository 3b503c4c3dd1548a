// Real drives through libcdio's Linux driver, on the fake CD drive (fakedrive/FakeDrive.h): the
// digital player and the analogue transport against discs as people have them, checked on what
// is heard (through a WAV file) and on what the drive was sent (the fake drive's log).
// Worker threads are real; the tests wait for them on conditions, and the fake drive keeps its
// time on the test's clock.
#include "SteppedLoop.h"
#include "WavFile.h"
#include "fakedrive/FakeScenario.h"

#include "platform/audio/WavSink.h"
#include "platform/mci/cdio/CdioDrive.h"
#include "platform/mci/cdio/DigitalPlayer.h"
#include "runtime/Log.h"
#include "titles/DiscIds.h"

#include <gtest/gtest.h>

#include <filesystem>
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

class CdioDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FDir = fs::temp_directory_path()
            / ("pelmora-cdiodevice-" + std::to_string(getpid()) + "-"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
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

constexpr std::uint32_t LEAD_IN = 150;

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
    EXPECT_EQ(last.StartFrame, LEAD_IN + 375);
    EXPECT_EQ(last.LengthFrames, 300u);
    EXPECT_EQ(drive.CdText().Disc.Title, "Counting");
    EXPECT_EQ(drive.VolumeLabel(), "Audio CD");
    EXPECT_EQ(PlayToEnd(LEAD_IN, LEAD_IN + 675), TPlayEnd::Reached);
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
    EXPECT_EQ(toc.LeadOutFrame, LEAD_IN + 17400);
    EXPECT_EQ(drive.MediaIdentity(),
        MediaIdentity(MakeToc(
            1, { LEAD_IN, LEAD_IN + 1000, LEAD_IN + 14400 }, { true, true, false }, LEAD_IN + 17400)));
    EXPECT_EQ(FreedbDiscId(toc), "1600e803");
    TTableOfContents audio { { toc.Tracks[0], toc.Tracks[1] }, LEAD_IN + 3000 };
    EXPECT_EQ(MusicBrainzDiscId(toc), MusicBrainzDiscId(audio));

    // The whole disc, as the engine plays it: to the end of the last track, which stops with the
    // audio, and never reads the lead-out between the sessions.
    EXPECT_EQ(PlayToEnd(LEAD_IN, LEAD_IN + 17400), TPlayEnd::Reached);
    EXPECT_EQ(ReadWav(FWav), FakeSamples(2, 0, 3000));
    for (const auto& line : DriveLog()) {
        if (line.Call == "packet READ_CD") {
            EXPECT_EQ(line.Answer, "ok") << line.Text;
        }
    }
    EXPECT_EQ(drive.Play(LEAD_IN + 3000, LEAD_IN + 4000, nullptr), MCIERR_OUTOFRANGE);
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
