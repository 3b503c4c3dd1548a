// Scratches near the start of a play, on the fake CD drive (fakedrive/FakeDrive.h) with its
// delays on the test's clock: a drive that takes 1.5 s to fail a read and 20 ms for any other,
// the digital player writing to an output that plays on that clock from a 400 ms buffer and
// notes every moment it ran dry and which sectors were heard as silence.
#include "SteppedLoop.h"
#include "fakedrive/FakeScenario.h"

#include "platform/audio/AudioSink.h"
#include "platform/mci/cdio/CdioDrive.h"
#include "platform/mci/cdio/DigitalPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t LeadIn = 150;

// An output with a buffer of OutputBufferMs on the loop's clock: it plays from its first
// frame on, blocks its writer while the buffer is full, and keeps what a listener would note.
class TListenerSink : public TAudioSink {
public:
    TListenerSink(TEventLoop& loop, int seed, std::uint32_t firstLsn)
        : FLoop(loop)
        , FSectors(seed, firstLsn)
    {
    }
    std::string Name() const override { return "listener"; }

    struct THeard {
        std::int64_t FirstSoundMs = -1; // on the loop's clock
        std::int64_t LongestUnderrunMs = 0;
        int Underruns = 0;
        std::uint32_t SilentSectors = 0;
        std::uint32_t WrongSectors = 0; // neither the disc's own nor silence
    };
    THeard Heard()
    {
        std::lock_guard lock(FMutex);
        THeard heard = FHeard;
        heard.SilentSectors = FSectors.Silent;
        heard.WrongSectors = FSectors.Wrong;
        return heard;
    }

protected:
    void DoOpen() override { }
    void DoClose() override { }
    void DoWrite(const std::int16_t* samples, std::size_t frames) override
    {
        const std::int64_t now = UsNow();
        {
            std::lock_guard lock(FMutex);
            if (FHeard.FirstSoundMs < 0) {
                FHeard.FirstSoundMs = FLoop.NowMs();
                FDryAtUs = now;
            } else if (now > FDryAtUs) {
                ++FHeard.Underruns;
                FHeard.LongestUnderrunMs = std::max(FHeard.LongestUnderrunMs, (now - FDryAtUs) / 1000);
            }
            FDryAtUs = std::max(FDryAtUs, now);
            FSectors.Add(samples, frames);
        }
        // Blocks until the frames fit in the buffer.
        const std::int64_t capacityUs = std::int64_t(OutputBufferMs) * 1000;
        const std::int64_t framesUs = std::int64_t(frames) * 1000000 / CdSampleRate;
        const std::int64_t excessUs = FDryAtUs - now + framesUs - capacityUs;
        if (excessUs > 0)
            FLoop.Sleep(static_cast<int>((excessUs + 999) / 1000));
        std::lock_guard lock(FMutex);
        FDryAtUs += framesUs;
    }
    std::uint64_t DoDelay() override
    {
        std::lock_guard lock(FMutex);
        const std::int64_t left = std::max<std::int64_t>(FDryAtUs - UsNow(), 0);
        return static_cast<std::uint64_t>(left * CdSampleRate / 1000000);
    }
    void DoFlush() override
    {
        std::lock_guard lock(FMutex);
        FDryAtUs = UsNow();
    }
    void DoDrain() override
    {
        const std::int64_t left = FDryAtUs - UsNow();
        if (left > 0)
            FLoop.Sleep(static_cast<int>((left + 999) / 1000));
    }

private:
    std::int64_t UsNow() const { return FLoop.NowMs() * 1000; }

    TEventLoop& FLoop;
    TFakeHeardSectors FSectors;
    std::int64_t FDryAtUs = 0; // the buffer runs dry then, on the loop's clock
    std::mutex FMutex;
    THeard FHeard;
};

class CdioScratchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FDir = fs::temp_directory_path() / ("pelmora-cdioscratch-" + std::to_string(getpid()));
        fs::remove_all(FDir);
        fs::create_directories(FDir);
        FScenarioPath = (FDir / "scenario").string();
        FakeDriveClock(&FLoop);
    }
    void TearDown() override
    {
        // Sleepers on the clock wake for good, so that the workers can end.
        FLoop.Release();
        FDrive.reset();
        FakeDriveClock<TSteppedLoop>(nullptr);
        PelmoraFakeDriveUse(nullptr, nullptr);
        fs::remove_all(FDir);
    }

    // Moves the clock a step at a time, each once the output and the reader are both asleep on it
    // (a drive's read takes its time there). One that does not come to sleep within moments waits
    // for the other (the output for audio, the reader for room): the step is taken then.
    bool PlayOn(std::int64_t ms, const std::function<bool()>& done)
    {
        TSteppedLoop& loop = FLoop;
        const std::int64_t target = loop.NowMs() + ms;
        while (!done() && loop.NowMs() < target) {
            if (!loop.WaitUntil([&] { return done() || loop.Sleepers() >= 2; }, std::chrono::milliseconds(5))
                && !loop.WaitUntil([&] { return done() || loop.Sleepers() >= 1; }))
                return false;
            loop.Advance(std::min<std::int64_t>(StepMs, target - loop.NowMs()));
        }
        return true;
    }

    static constexpr std::int64_t StepMs = 20;
    fs::path FDir;
    std::string FScenarioPath;
    TSteppedLoop FLoop;
    std::unique_ptr<TCdioDrive> FDrive;
};

// A drive slow to fail, a short scratch in the first seconds of a play: the output never runs
// dry, the scratch is heard as about its own length (at worst as the one read that met it), and
// the play starts within a fraction of a second, later only by a failing read met before there
// was audio enough to outlast it.
TEST_F(CdioScratchTest, AScratchNearTheStartOfAPlayNeitherStarvesTheOutputNorSilencesMore)
{
    struct TCase {
        const char* Name;
        std::uint32_t At, Sectors; // the run of bad sectors, from the play's start
        std::uint32_t MostSilent; // heard as silence at most
        std::int64_t MostStartMs; // the first sound this long after Play at most
    };
    constexpr std::int64_t StartMs = 200;
    constexpr std::int64_t FailingReadMs = 1500;
    constexpr std::uint32_t ReadSectors = TDigitalPlayer::ReadSectors;
    const TCase cases[] = {
        { "a clean disc", 0, 0, 0, StartMs },
        { "five sectors at the start", 0, 5, ReadSectors, FailingReadMs + 2 * StartMs },
        { "five sectors 1 s in", 75, 5, 5 + 2, FailingReadMs + 2 * StartMs },
        { "one sector 1 s in", 75, 1, 1, FailingReadMs + 2 * StartMs },
        { "five sectors 2 s in", 150, 5, ReadSectors, StartMs },
        { "five sectors 3 s in", 225, 5, 5 + 2, StartMs },
    };
    constexpr std::uint32_t PlaySectors = 8 * 75;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeScenario scenario;
        TFakeDriveSettings& drive = scenario.Drive();
        drive.ReadMs = 20;
        drive.BadReadMs = FailingReadMs;
        scenario.Disc().Tracks = { FakeAudio(PlaySectors + 75) };
        if (c.Sectors > 0)
            scenario.Disc().Bad = { { c.At, c.At + c.Sectors - 1 } };
        ASSERT_TRUE(scenario.Write(FScenarioPath));
        PelmoraFakeDriveUse(FScenarioPath.c_str(), nullptr);

        TSteppedLoop& loop = FLoop;
        TListenerSink* sink = nullptr;
        FDrive = std::make_unique<TCdioDrive>(
            loop, TCdioDrive::TKind::Device, "/dev/sr0", TTransportKind::Digital, [&] {
                auto made = std::make_unique<TListenerSink>(loop, 1, 0);
                sink = made.get();
                made->Open();
                return std::unique_ptr<TAudioSink>(std::move(made));
            });
        ASSERT_TRUE(loop.WaitUntil([&] { return FDrive->IsReady(); }));
        std::optional<TPlayEnd> end;
        const std::int64_t asked = loop.NowMs();
        ASSERT_EQ(FDrive->Play(LeadIn, LeadIn + PlaySectors, [&](TPlayEnd e) { end = e; }), 0u);
        ASSERT_TRUE(PlayOn(60000, [&] { return end.has_value(); }));
        EXPECT_EQ(end, TPlayEnd::Reached);
        ASSERT_NE(sink, nullptr);
        const TListenerSink::THeard heard = sink->Heard();
        EXPECT_EQ(heard.Underruns, 0) << "the longest " << heard.LongestUnderrunMs << " ms";
        EXPECT_GE(heard.SilentSectors, c.Sectors);
        EXPECT_LE(heard.SilentSectors, c.MostSilent);
        EXPECT_EQ(heard.WrongSectors, 0u);
        EXPECT_GE(heard.FirstSoundMs, asked);
        EXPECT_LE(heard.FirstSoundMs - asked, c.MostStartMs);
        // The play has ended: the player's threads end at once.
        FDrive.reset();
    }
}

} // namespace
