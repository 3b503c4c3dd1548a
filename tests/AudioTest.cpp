// The sinks without a device of their own: the WAV file (what the desktop test and the player
// tests listen through), the pacing both share, and the choice of output.
#include "SteppedLoop.h"
#include "WavFile.h"

#include "platform/audio/AudioSink.h"
#include "platform/audio/NullSink.h"
#include "platform/audio/WavSink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

std::vector<std::int16_t> Ramp(std::size_t frames, int start = 0)
{
    std::vector<std::int16_t> s(frames * 2);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(static_cast<int>(i) * 7 + start - 30000);
    return s;
}

class AudioTest : public ::testing::Test {
protected:
    std::string TempPath(const char* name)
    {
        const auto dir
            = std::filesystem::temp_directory_path() / ("pelmora-audio-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        return (dir / name).string();
    }
    void TearDown() override
    {
        std::filesystem::remove_all(
            std::filesystem::temp_directory_path() / ("pelmora-audio-" + std::to_string(getpid())));
    }
};

TEST_F(AudioTest, UnpacedWavFileHoldsEveryWriteWithAValidHeaderAtEachStep)
{
    const std::string path = TempPath("out.wav");
    TWavSink sink(path, nullptr);
    sink.Open();
    EXPECT_TRUE(ReadWav(path).empty());
    const auto a = Ramp(1000);
    const auto b = Ramp(333, 5);
    sink.Write(a.data(), 1000);
    // Valid while it is still being written: header and size agree after each write.
    EXPECT_EQ(ReadWav(path), a);
    sink.Write(b.data(), 333);
    EXPECT_EQ(sink.FramesHeard(), 1333u);
    sink.Flush(); // nothing is pending when unpaced
    sink.Drain();
    sink.Close();
    auto expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(ReadWav(path), expected);
}

TEST_F(AudioTest, WavFileThatCannotBeCreatedIsAnAudioError)
{
    TWavSink sink("/nonexistent-dir/out.wav", nullptr);
    EXPECT_THROW(sink.Open(), EAudioError);
}

// A paced output hears frames at 44.1 kHz on the loop's clock; a writer blocks while its
// buffer (OutputBufferMs) is full, and Flush drops what has not been heard, so it never reaches the file.
TEST_F(AudioTest, PacedWavHearsOnTheClockAndFlushDropsOnlyWhatWasNotHeard)
{
    TSteppedLoop loop;
    const std::string path = TempPath("paced.wav");
    TWavSink sink(path, &loop);
    sink.Open();
    const auto samples = Ramp(44100); // one second
    std::atomic<bool> written { false };
    std::thread writer([&] {
        sink.Write(samples.data(), 44100);
        written = true;
    });
    // The writer fills the buffer and waits on the clock.
    ASSERT_TRUE(loop.WaitUntil([&] { return loop.Sleepers() == 1; }));
    EXPECT_FALSE(written);
    ASSERT_TRUE(loop.AdvanceInStep(1000, 10, 1, [&] { return written.load(); }));
    ASSERT_TRUE(written);
    writer.join();
    // A buffer's worth of it is still there, unheard.
    EXPECT_EQ(sink.FramesWritten(), 44100u);
    EXPECT_NEAR(static_cast<double>(sink.FramesHeard()), 44100.0 - 44.1 * OutputBufferMs, 441.0);
    loop.Advance(100);
    const std::uint64_t heard = sink.FramesHeard();
    sink.Flush();
    EXPECT_EQ(sink.FramesWritten(), heard);
    loop.Advance(1000);
    EXPECT_EQ(sink.FramesHeard(), heard);
    // What comes after the flush follows what was heard before it.
    const auto more = Ramp(441, 99);
    sink.Write(more.data(), 441);
    std::atomic<bool> drained { false };
    std::thread drainer([&] {
        sink.Drain();
        drained = true;
    });
    ASSERT_TRUE(loop.AdvanceInStep(100, 5, 1, [&] { return drained.load(); }));
    drainer.join();
    EXPECT_EQ(sink.FramesHeard(), heard + 441);
    sink.Close();
    auto expected = std::vector<std::int16_t>(samples.begin(), samples.begin() + heard * 2);
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(ReadWav(path), expected);
}

// Three seconds in writes of 3.3 ms while the clock moves in steps of 10 ms: every one of some
// three hundred sleeps has to be seen by the stepping, or the writer waits for a moment the test
// never brings; and the clock moves only once the writer waits, so the last frame is heard
// exactly three seconds on.
TEST_F(AudioTest, PacedWriterKeepsUpWithAClockMovedInSmallSteps)
{
    TSteppedLoop loop;
    const std::string path = TempPath("steps.wav");
    TWavSink sink(path, &loop);
    sink.Open();
    constexpr std::size_t total = 3 * 44100, part = 147;
    const auto samples = Ramp(total);
    std::atomic<bool> drained { false };
    std::thread writer([&] {
        for (std::size_t at = 0; at < total; at += part)
            sink.Write(samples.data() + at * CdChannels, part);
        sink.Drain();
        drained = true;
    });
    const bool kept = loop.AdvanceInStep(6000, 10, 1, [&] { return drained.load(); });
    const std::int64_t took = loop.NowMs();
    loop.Release();
    writer.join();
    ASSERT_TRUE(kept) << "stalled at " << took << " ms";
    EXPECT_EQ(took, 3000);
    EXPECT_EQ(ReadWav(path), samples);
}

TEST_F(AudioTest, PacedNullSinkDrainsWhenTheClockReachesTheEnd)
{
    TSteppedLoop loop;
    TNullSink sink(loop);
    sink.Open();
    const auto samples = Ramp(4410); // 100 ms: fits the buffer, Write returns at once
    sink.Write(samples.data(), 4410);
    EXPECT_EQ(sink.FramesHeard(), 0u);
    std::atomic<bool> drained { false };
    std::thread drainer([&] {
        sink.Drain();
        drained = true;
    });
    ASSERT_TRUE(loop.WaitUntil([&] { return loop.Sleepers() == 1; }));
    loop.Advance(50);
    EXPECT_EQ(sink.FramesHeard(), 2205u);
    EXPECT_FALSE(drained);
    loop.Advance(50);
    ASSERT_TRUE(loop.WaitUntil([&] { return drained.load(); }));
    drainer.join();
    EXPECT_EQ(sink.FramesHeard(), 4410u);
    // After a pause in the writing the clock starts again with the next frames.
    loop.Advance(5000);
    sink.Write(samples.data(), 441);
    EXPECT_EQ(sink.FramesHeard(), 4410u);
    loop.Advance(10);
    EXPECT_EQ(sink.FramesHeard(), 4851u);
}

// A WAV file the program writes to is added to by every later open, even once the sink that
// wrote it is gone, and what it holds is never cut: only a failed write's torn end is dropped,
// and a file that holds something else is left alone.
TEST_F(AudioTest, ReopenedWavFileKeepsWhatItHolds)
{
    const std::string path = TempPath("kept.wav");
    const auto a = Ramp(300), b = Ramp(200, 3), c = Ramp(100, 9);
    std::vector<std::int16_t> expected;
    // One sink, opened once for each part, which it writes.
    auto write = [&](TWavSink::TMode mode, std::initializer_list<const std::vector<std::int16_t>*> parts) {
        TWavSink sink(path, nullptr, mode);
        for (const auto* part : parts) {
            sink.Open();
            sink.Write(part->data(), part->size() / CdChannels);
            sink.Close();
            expected.insert(expected.end(), part->begin(), part->end());
        }
    };
    write(TWavSink::TMode::Keep, { &a });
    write(TWavSink::TMode::Keep, { &b, &c });
    EXPECT_EQ(ReadWav(path), expected);

    // The torn end of a write that failed half way (past what the header counts) is dropped.
    std::ofstream(path, std::ios::binary | std::ios::app) << "torn";
    write(TWavSink::TMode::Keep, { &a });
    EXPECT_EQ(ReadWav(path), expected);

    // Fresh starts the file anew at its first open only.
    expected.clear();
    write(TWavSink::TMode::Fresh, { &c, &b });
    EXPECT_EQ(ReadWav(path), expected);

    const std::string other = TempPath("notes.txt");
    std::ofstream(other) << "not audio at all, and longer than a header of forty-four bytes\n";
    const auto before = std::filesystem::file_size(other);
    TWavSink refused(other, nullptr, TWavSink::TMode::Keep);
    EXPECT_THROW(refused.Open(), EAudioError);
    EXPECT_EQ(std::filesystem::file_size(other), before);
}

// Every output that cannot be had is an error that names what was tried; nothing falls back to
// silence, and nothing but the caller speaks on standard error.
TEST_F(AudioTest, OutputChoice)
{
    TSteppedLoop loop;
    // WORKAROUND: keeps libpulse from finding a server or spawning one on a developer's desktop,
    // and ALSA from finding a sound card.
    setenv("PULSE_SERVER", "unix:/nonexistent/pelmora-test", 1);
    setenv("PULSE_NO_SPAWN", "1", 1);
    const std::string noCards = TempPath("alsa.conf");
    std::ofstream(noCards) << "\n";
    setenv("ALSA_CONFIG_PATH", noCards.c_str(), 1);
    const std::string wav = TempPath("choice.wav");
    struct {
        std::string Choice;
        std::string Name; // of the sink, or empty for an error
        std::vector<std::string> Named; // in the error
    } const cases[] = {
        { "null", "null", {} },
        { "wav:" + wav, "wav", {} },
        { "wav:/nonexistent-dir/x.wav", "", { "/nonexistent-dir/x.wav" } },
        { "wav:/dev/full", "", { "/dev/full" } },
        { "speakers", "", { "speakers" } },
        { "pulse", "", { "PulseAudio" } },
        { "alsa", "", { "ALSA" } },
        { "", "", { "PulseAudio", "ALSA" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Choice);
        setenv("PELMORA_AUDIO", c.Choice.c_str(), 1);
        testing::internal::CaptureStderr();
        std::unique_ptr<TAudioSink> sink;
        std::string error;
        try {
            sink = OpenAudioSink(loop);
        } catch (const EAudioError& e) {
            error = e.Message();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(sink ? sink->Name() : "", c.Name) << error;
        for (const auto& name : c.Named)
            EXPECT_NE(error.find(name), std::string::npos) << error;
    }
    unsetenv("PELMORA_AUDIO");
    unsetenv("ALSA_CONFIG_PATH");
    EXPECT_TRUE(std::filesystem::exists(wav));
}

} // namespace
