#pragma once
// Disc images as drives on images generated in a folder of the test's own, and the digital
// player on them: a three-track counting disc in the discs folder, opened through the provider,
// heard through the WAV sink.
// Worker threads are real; the tests wait for them on conditions, and paced output keeps time
// on a clock that only the test moves.
#include "DiscImage.h"
#include "SteppedLoop.h"
#include "WavFile.h"

#include "engine/Cdp.h"
#include "platform/audio/WavSink.h"
#include "platform/mci/MciService.h"
#include "platform/mci/cdio/AnalogueTransport.h"
#include "platform/mci/cdio/CdioDisc.h"
#include "platform/mci/cdio/CdioDrive.h"
#include "platform/mci/cdio/CdioDriveProvider.h"
#include "platform/mci/cdio/CueImage.h"
#include "platform/mci/cdio/DigitalPlayer.h"
#include "platform/mci/cdio/DiscToc.h"
#include "platform/mci/cdio/DriveMonitor.h"
#include "platform/mci/cdio/PlaybackSettings.h"
#include "runtime/Application.h"
#include "runtime/MessageWindow.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

inline constexpr std::uint32_t T1 = 225, T2 = 150, T3 = 300; // sectors: 3 s, 2 s, 4 s

inline std::vector<std::int16_t> Slice(
    const std::vector<std::int16_t>& all, std::uint32_t fromLsn, std::uint32_t toLsn)
{
    return { all.begin() + std::size_t(fromLsn) * IMAGE_SECTOR_SAMPLES,
        all.begin() + std::size_t(toLsn) * IMAGE_SECTOR_SAMPLES };
}

class CdioDriveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("PELMORA_FIXTURE_DIR");
        FDir = fs::path(root ? root : fs::temp_directory_path().string())
            / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(FDir);
        fs::create_directories(FDir / "data" / "pelmora" / "discs");
        fs::create_directories(FDir / "config" / "pelmora");
        setenv("XDG_DATA_HOME", (FDir / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (FDir / "config").c_str(), 1);
        FWav = (FDir / "out.wav").string();
        FProvider = std::make_shared<TCdioDriveProvider>(FLoop, [this] { return OpenSink(); });

        TImageDisc audio;
        audio.Title = "Counting";
        audio.Tracks = { AudioTrack(CountingSamples(T1, 1), "One"), AudioTrack(CountingSamples(T2, 2), "Two"),
            AudioTrack(CountingSamples(T3, 3), "Three") };
        for (const auto& track : audio.Tracks)
            FSamples.insert(FSamples.end(), track.Samples.begin(), track.Samples.end());
        WriteBinCue(Disc("counting"), audio);
    }

    void TearDown() override
    {
        // Sleepers on the clock wake for good, so the workers can be joined.
        FLoop.Release();
        FDrive.reset();
        FProvider.reset();
        fs::remove_all(FDir);
    }

    std::string Disc(const std::string& name) const
    {
        return (FDir / "data" / "pelmora" / "discs" / (name + ".cue")).string();
    }

    std::unique_ptr<TAudioSink> OpenSink()
    {
        auto sink = std::make_unique<TWavSink>(FWav, FPaced ? &FLoop : nullptr);
        sink->Open();
        return sink;
    }

    TCdioDrive& OpenDrive(const std::string& name)
    {
        FDrive.reset();
        MCIERROR error = 1;
        auto drive = FProvider->Open(name + ".cue", error);
        EXPECT_EQ(error, 0u);
        FDrive.reset(static_cast<TCdioDrive*>(drive.release()));
        EXPECT_TRUE(FLoop.WaitUntil([&] { return FDrive->IsReady(); }));
        return *FDrive;
    }

    std::uint32_t Start(int track)
    {
        TTrackInfo info;
        EXPECT_TRUE(FDrive->Track(track, info));
        return info.StartFrame;
    }

    // Plays and waits for the end callback; answers how many callbacks came.
    int PlayToEnd(std::uint32_t from, std::uint32_t to)
    {
        int ends = 0;
        EXPECT_EQ(FDrive->Play(from, to, [&] { ++ends; }), 0u);
        EXPECT_EQ(ends, 0) << "called before Play returned";
        EXPECT_TRUE(FLoop.WaitUntil([&] { return ends > 0; }));
        FLoop.ProcessMessages();
        return ends;
    }

    // Paced output: moves the clock in 20 ms steps, letting the player's threads keep up.
    bool AdvanceUntil(const std::function<bool()>& done, std::int64_t limitMs = 60000)
    {
        return FLoop.AdvanceInStep(limitMs, 20, 1, done) && done();
    }

    fs::path FDir;
    std::string FWav;
    bool FPaced = false;
    std::vector<std::int16_t> FSamples;
    TSteppedLoop FLoop;
    std::shared_ptr<TCdioDriveProvider> FProvider;
    std::unique_ptr<TCdioDrive> FDrive;
};
