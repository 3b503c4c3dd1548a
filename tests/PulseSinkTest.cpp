// The PulseAudio output against a real server of the test's own (pulseaudio with a null sink, on
// a socket in a temporary folder; never the desktop's): what it holds ahead, how seldom it asks
// for more, and that a flush drops all of it at once. The server plays in real time, so the test
// waits for what it answers, each wait bounded.
#include "SteppedLoop.h"

#include "platform/audio/AudioSink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t FramesOf(std::chrono::milliseconds ms)
{
    return CdSampleRate * static_cast<std::uint64_t>(ms.count()) / 1000;
}

class PulseSinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0)
            return;
        Folder = fs::temp_directory_path() / ("pelmora-pulse-" + std::to_string(getpid()));
        fs::create_directories(Folder);
        const std::string socket = (Folder / "native").string();
        setenv("HOME", Folder.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", Folder.c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pelmora-test", 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/pelmora-test", 1);
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        setenv("PULSE_NO_SPAWN", "1", 1);
        const std::string protocol = "module-native-protocol-unix socket=" + socket + " auth-anonymous=1";
        const char* args[]
            = { "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                  "--realtime=no", "--high-priority=no", "--log-target=stderr", "--log-level=error", "-L",
                  protocol.c_str(), "-L", "module-null-sink sink_name=test rate=44100", nullptr };
        if (posix_spawnp(&Server, "pulseaudio", nullptr, nullptr, const_cast<char**>(args), environ) != 0)
            Server = 0;
    }

    static void TearDownTestSuite()
    {
        if (Server > 0) {
            kill(Server, SIGTERM);
            waitpid(Server, nullptr, 0);
        }
        if (!Folder.empty())
            fs::remove_all(Folder);
    }

    void SetUp() override
    {
        if (Server <= 0)
            GTEST_SKIP() << "no pulseaudio to play to";
        setenv("PELMORA_AUDIO", "pulse", 1);
        // The server takes a moment to listen.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            try {
                Sink = OpenAudioSink(Loop);
                break;
            } catch (const EAudioError& e) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << e.Message();
                std::this_thread::sleep_for(20ms);
            }
        }
        Sink->SetOnRoom([this] {
            {
                std::lock_guard lock(Lock);
                ++Rooms;
            }
            Changed.notify_all();
        });
    }

    void TearDown() override
    {
        if (Sink)
            Sink->SetOnRoom(nullptr);
        Sink.reset();
        unsetenv("PELMORA_AUDIO");
    }

    // Waits for the output to say that its room may have grown, then answers its room.
    std::uint64_t RoomOnceAsked()
    {
        std::unique_lock lock(Lock);
        const int before = Rooms;
        EXPECT_TRUE(Changed.wait_for(lock, 20s, [&] { return Rooms > before; }));
        lock.unlock();
        return Sink->Room();
    }

    void Write(std::uint64_t frames)
    {
        const std::vector<std::int16_t> silence(frames * CdChannels);
        Sink->Write(silence.data(), frames);
    }

    static inline fs::path Folder;
    static inline pid_t Server = 0;
    TSteppedLoop Loop;
    std::unique_ptr<TAudioSink> Sink;
    std::mutex Lock;
    std::condition_variable Changed;
    int Rooms = 0;
};

TEST_F(PulseSinkTest, HoldsTwoSecondsAsksForMoreSeldomAndFlushesAtOnce)
{
    EXPECT_EQ(Sink->Name(), "pulse");
    // Room for the whole buffer at the start, none once it is written.
    const std::uint64_t buffer = Sink->Room();
    EXPECT_GE(buffer, FramesOf(1900ms));
    EXPECT_LE(buffer, FramesOf(2100ms));
    Write(buffer);
    EXPECT_EQ(Sink->Room(), 0u);

    // Asked again only once most of it has been heard, for that much at once.
    std::uint64_t room = 0;
    while (room == 0)
        room = RoomOnceAsked();
    EXPECT_GE(room, FramesOf(900ms));
    EXPECT_GE(Sink->FramesHeard(), FramesOf(900ms));

    // A flush leaves nothing queued: what was written and not heard is dropped, not played out.
    Write(room);
    EXPECT_GE(Sink->FramesWritten() - Sink->FramesHeard(), FramesOf(1500ms));
    Sink->Flush();
    EXPECT_LE(Sink->FramesWritten() - Sink->FramesHeard(), FramesOf(100ms));

    // And it plays on after a flush, to the end of what is written.
    Write(FramesOf(300ms));
    Sink->Drain();
}

// Fed rather than written to: asked for its audio on the client library's own thread when the
// server has room, each stretch read from where it lies and let go of once sent.
TEST_F(PulseSinkTest, AFeedIsAskedWhereTheServerAsksAndLetsGoOfWhatItGave)
{
    const std::vector<std::int16_t> silence(FramesOf(2500ms) * CdChannels);
    struct TAsk {
        std::uint64_t Room, Heard;
        std::thread::id Thread;
    };
    std::vector<TAsk> asks;
    std::uint64_t given = 0;
    int sent = 0;
    ASSERT_TRUE(Sink->SetFeed([&](std::uint64_t room, std::uint64_t heard) {
        std::lock_guard lock(Lock);
        asks.push_back({ room, heard, std::this_thread::get_id() });
        const std::uint64_t frames = std::min<std::uint64_t>(room, silence.size() / CdChannels);
        given += frames;
        Changed.notify_all();
        return std::vector<TAudioStretch> { { silence.data(), static_cast<std::size_t>(frames), [&] {
                                                 std::lock_guard sentLock(Lock);
                                                 ++sent;
                                                 Changed.notify_all();
                                             } } };
    }));
    // The first ask comes at once, for the whole buffer.
    Sink->Pull();
    std::unique_lock lock(Lock);
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_GE(asks[0].Room, FramesOf(1900ms));
    EXPECT_LE(asks[0].Room, FramesOf(2100ms));
    EXPECT_EQ(asks[0].Thread, std::this_thread::get_id());
    // The next once most of it has been heard, on the library's thread, for that much at once.
    ASSERT_TRUE(Changed.wait_for(lock, 20s, [&] { return asks.size() >= 2 && sent >= 1; }));
    EXPECT_GE(asks[1].Room, FramesOf(900ms));
    EXPECT_GE(asks[1].Heard, FramesOf(900ms));
    EXPECT_NE(asks[1].Thread, std::this_thread::get_id());
    ASSERT_TRUE(Changed.wait_for(lock, 20s, [&] { return sent == static_cast<int>(asks.size()); }));
    EXPECT_EQ(Sink->FramesWritten(), given);
    lock.unlock();

    // Fed no more, it plays out what it was given.
    Sink->SetFeed(nullptr);
    Sink->Flush();
    EXPECT_LE(Sink->FramesWritten() - Sink->FramesHeard(), FramesOf(100ms));
}

} // namespace
