// The digital player against sound outputs that fail or freeze, fed from a disc in memory whose
// samples tell where they came from: a failure ends the play as a device failure, reaches the
// command service and the engine as one, and never leaves a thread; nothing an output does holds
// up a stop or the player's end; a play with no output to be had is refused.
#include "SteppedLoop.h"
#include "WavFile.h"

#include "engine/Cdp.h"
#include "platform/audio/WavSink.h"
#include "platform/mci/MciService.h"
#include "platform/mci/cdio/DigitalPlayer.h"
#include "runtime/Application.h"
#include "runtime/MessageWindow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t SectorSamples = std::size_t(CdSamplesPerFrame) * CdChannels;

std::int16_t DiscSample(std::size_t index)
{
    return static_cast<std::int16_t>(index * 7 % 65521);
}

// The samples of sectors [from, to) of the disc.
std::vector<std::int16_t> DiscSamples(std::uint32_t from, std::uint32_t to)
{
    std::vector<std::int16_t> samples;
    for (std::size_t i = from * SectorSamples; i < to * SectorSamples; ++i)
        samples.push_back(DiscSample(i));
    return samples;
}

// A disc in memory; a read that reaches past its data fails, as an image's does once its file
// has shrunk.
class TMemoryDisc : public TSectorSource {
public:
    explicit TMemoryDisc(std::uint32_t sectors, bool spins = true)
        : FSectors(sectors)
        , FSpins(spins)
    {
    }
    bool Spins() const override { return FSpins; }
    bool ReadAudio(std::uint32_t lsn, std::uint32_t count, std::uint8_t* buffer) override
    {
        if (lsn + count > FSectors)
            return false;
        for (std::size_t i = 0; i < count * SectorSamples; ++i) {
            const auto v = static_cast<std::uint16_t>(DiscSample(lsn * SectorSamples + i));
            buffer[2 * i] = v & 0xFF;
            buffer[2 * i + 1] = v >> 8;
        }
        return true;
    }

private:
    const std::uint32_t FSectors;
    const bool FSpins;
};

// What the test's outputs do, shared by every sink they open; a player's thread that is left
// behind keeps its sink, and the sink keeps this.
struct TFaults {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool FailOpen = false;
    std::uint64_t FailWriteAt = UINT64_MAX; // frames taken in all before writes fail
    bool FailDelay = false;
    bool FailDrain = false;
    bool BlockWrite = false; // calls wait while these are set
    bool BlockDrain = false;
    int Blocked = 0; // calls waiting now
    int Opened = 0;
    int Destroyed = 0;
    std::vector<std::int16_t> Heard; // unpaced: written is heard
    // An output that asks for its audio (TPullSink): what it takes at a turn, whether it keeps
    // what it was given unsent, whether its Pull fails; frames given and not yet sent, turns of
    // its own thread that were given audio.
    std::uint64_t PullRoom = 10 * CdSamplesPerFrame;
    bool HoldSent = false;
    bool FailPull = false;
    std::uint64_t Held = 0;
    int FedOnItsThread = 0;

    template <typename TChange> void Set(TChange change)
    {
        std::lock_guard lock(Mutex);
        change(*this);
        Changed.notify_all();
    }
    template <typename T> T Read(T TFaults::* field)
    {
        std::lock_guard lock(Mutex);
        return this->*field;
    }
    template <typename TDone> bool WaitFor(TDone done)
    {
        std::unique_lock lock(Mutex);
        return Changed.wait_for(lock, 20s, [&] { return done(*this); });
    }
};

class TFaultSink : public TAudioSink {
public:
    explicit TFaultSink(std::shared_ptr<TFaults> faults)
        : F(std::move(faults))
    {
    }
    ~TFaultSink() override
    {
        F->Set([](TFaults& f) { ++f.Destroyed; });
    }
    std::string Name() const override { return "faults"; }

protected:
    void DoOpen() override
    {
        std::lock_guard lock(F->Mutex);
        if (F->FailOpen)
            throw EAudioError("the test's output is not there");
        ++F->Opened;
    }
    void DoClose() override { }
    void DoWrite(const std::int16_t* samples, std::size_t frames) override
    {
        std::unique_lock lock(F->Mutex);
        Hold(lock, &TFaults::BlockWrite);
        if (F->Heard.size() / CdChannels + frames > F->FailWriteAt)
            throw EAudioError("the test's output has gone");
        F->Heard.insert(F->Heard.end(), samples, samples + frames * CdChannels);
    }
    std::uint64_t DoDelay() override
    {
        std::lock_guard lock(F->Mutex);
        if (F->FailDelay)
            throw EAudioError("the test's output lost count");
        return 0;
    }
    void DoFlush() override { }
    void DoDrain() override
    {
        std::unique_lock lock(F->Mutex);
        Hold(lock, &TFaults::BlockDrain);
        if (F->FailDrain)
            throw EAudioError("the test's output went away at the end");
    }

private:
    void Hold(std::unique_lock<std::mutex>& lock, bool TFaults::* block)
    {
        if (!((*F).*block))
            return;
        ++F->Blocked;
        F->Changed.notify_all();
        F->Changed.wait(lock, [&] { return !((*F).*block); });
        --F->Blocked;
    }

    std::shared_ptr<TFaults> F;
};

// An output that asks for its audio as PulseAudio's does: a thread of its own takes what the
// player's feed gives while it has room, and sends each stretch (reads it from where the player
// keeps it, into Heard) a turn later, or when it drains or closes.
class TPullSink : public TAudioSink {
public:
    explicit TPullSink(std::shared_ptr<TFaults> faults)
        : F(std::move(faults))
    {
    }
    ~TPullSink() override
    {
        DoClose();
        F->Set([](TFaults& f) { ++f.Destroyed; });
    }
    std::string Name() const override { return "pulls"; }
    bool SetFeed(TAudioFeed feed) override
    {
        std::lock_guard lock(FLock);
        FFeed = std::move(feed);
        return true;
    }

protected:
    void DoOpen() override
    {
        F->Set([](TFaults& f) {
            if (f.FailOpen)
                throw EAudioError("the test's output is not there");
            ++f.Opened;
        });
        FStop = false;
        FThread = std::thread([this] { Run(); });
    }
    void DoClose() override
    {
        {
            std::lock_guard lock(FLock);
            FStop = true;
        }
        if (FThread.joinable())
            FThread.join();
        std::lock_guard lock(FLock);
        Send(true);
    }
    void DoWrite(const std::int16_t*, std::size_t) override { ADD_FAILURE() << "written to"; }
    std::uint64_t DoDelay() override { return 0; }
    // Under FLock, as PulseAudio's is: what it was given counts once the feed call is over.
    std::uint64_t DoHeard() override
    {
        std::lock_guard lock(FLock);
        return FramesWritten();
    }
    void DoFlush() override { }
    void DoDrain() override
    {
        std::lock_guard lock(FLock);
        Send(true);
    }
    void DoPull() override
    {
        std::lock_guard lock(FLock);
        if (F->Read(&TFaults::FailPull))
            throw EAudioError("the test's output has gone");
        Feed();
    }

private:
    void Run()
    {
        std::unique_lock lock(FLock);
        while (!FStop) {
            Send(false);
            if (Feed())
                F->Set([](TFaults& f) { ++f.FedOnItsThread; });
            lock.unlock();
            std::this_thread::sleep_for(1ms);
            lock.lock();
        }
    }
    // Under FLock, as PulseAudio calls the feed and Done under its lock.
    bool Feed()
    {
        const std::uint64_t room
            = F->Read(&TFaults::PullRoom) - std::min(F->Read(&TFaults::PullRoom), FHeldFrames);
        if (!FFeed || room == 0)
            return false;
        const std::vector<TAudioStretch> given = FFeed(room, FramesWritten());
        for (const TAudioStretch& stretch : given) {
            EXPECT_LE(stretch.Frames, room);
            Given(stretch.Frames);
            FHeldFrames += stretch.Frames;
            FHeld.push_back(stretch);
        }
        F->Set([&](TFaults& f) { f.Held = FHeldFrames; });
        return !given.empty();
    }
    void Send(bool all)
    {
        if (!all && F->Read(&TFaults::HoldSent))
            return;
        for (TAudioStretch& stretch : FHeld) {
            F->Set([&](TFaults& f) {
                f.Heard.insert(f.Heard.end(), stretch.Samples, stretch.Samples + stretch.Frames * CdChannels);
            });
            stretch.Done();
        }
        FHeld.clear();
        FHeldFrames = 0;
        F->Set([](TFaults& f) { f.Held = 0; });
    }

    std::shared_ptr<TFaults> F;
    std::mutex FLock;
    TAudioFeed FFeed;
    std::vector<TAudioStretch> FHeld;
    std::uint64_t FHeldFrames = 0;
    bool FStop = false;
    std::thread FThread;
};

TDigitalPlayer::TSinkFactory PullSinks(std::shared_ptr<TFaults> faults)
{
    return [faults] {
        auto sink = std::make_unique<TPullSink>(faults);
        sink->Open();
        return sink;
    };
}

TDigitalPlayer::TSinkFactory FaultSinks(std::shared_ptr<TFaults> faults)
{
    return [faults] {
        auto sink = std::make_unique<TFaultSink>(faults);
        sink->Open();
        return sink;
    };
}

int Lines(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class DigitalPlayerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        FLoop.Release();
        fs::remove_all(Dir());
    }

    static fs::path Dir()
    {
        const auto dir = fs::temp_directory_path() / ("pelmora-player-" + std::to_string(getpid()));
        fs::create_directories(dir);
        return dir;
    }

    // Plays [from, to) and waits for its end, which the callback tells exactly once.
    std::vector<TPlayEnd> PlayToEnd(TDigitalPlayer& player, std::uint32_t from, std::uint32_t to)
    {
        std::vector<TPlayEnd> ends;
        EXPECT_EQ(player.PlaySource(FDisc, from, to, [&](TPlayEnd end) { ends.push_back(end); }), 0u);
        EXPECT_TRUE(FLoop.WaitUntil([&] { return !ends.empty(); }));
        FLoop.ProcessMessages();
        return ends;
    }

    TSteppedLoop FLoop;
    std::shared_ptr<TMemoryDisc> FDisc = std::make_shared<TMemoryDisc>(300);
};

// --- outputs that fail ----------------------------------------------------------------------

TEST_F(DigitalPlayerTest, AnOutputThatFailsEndsThePlayAsFailedAndTheNextPlayOpensAFreshOne)
{
    struct {
        const char* Name;
        void (*Fault)(TFaults&);
        std::uint32_t PositionSectors; // into the first play when it has ended
    } const cases[] = {
        { "write fails mid-play", [](TFaults& f) { f.FailWriteAt = 20 * CdSamplesPerFrame; }, 20 },
        // The first write went out, but the output could not say how much of it was heard.
        { "the count of what is heard fails", [](TFaults& f) { f.FailDelay = true; }, 0 },
        { "drain fails at the end", [](TFaults& f) { f.FailDrain = true; }, 100 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto faults = std::make_shared<TFaults>();
        c.Fault(*faults);
        TDigitalPlayer player(FLoop, FaultSinks(faults));
        testing::internal::CaptureStderr();
        EXPECT_EQ(PlayToEnd(player, 150, 250), std::vector { TPlayEnd::Failed });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Lines(err), 1) << err;
        EXPECT_NE(err.find("the test's output"), std::string::npos) << err;
        EXPECT_EQ(player.State(), TTransport::TState::Stopped);
        EXPECT_EQ(player.PositionFrame(), 150 + c.PositionSectors);
        const std::size_t heard = faults->Read(&TFaults::Heard).size() / SectorSamples;
        EXPECT_GE(heard, c.PositionSectors);
        EXPECT_EQ(faults->Read(&TFaults::Heard), DiscSamples(0, static_cast<std::uint32_t>(heard)));
        EXPECT_EQ(faults->Read(&TFaults::Destroyed), 1) << "the failed output is let go of";

        // A restarted sound server is picked up by the next play.
        faults->Set([](TFaults& f) {
            f.FailWriteAt = UINT64_MAX;
            f.FailDelay = f.FailDrain = false;
            f.Heard.clear();
        });
        EXPECT_EQ(PlayToEnd(player, 200, 210), std::vector { TPlayEnd::Reached });
        EXPECT_EQ(faults->Opened, 2);
        EXPECT_EQ(faults->Heard, DiscSamples(50, 60));
        EXPECT_EQ(player.PositionFrame(), 210u);
    }
}

// Files this process writes can grow only to limit bytes, as on a disk that is full there.
class TFileSizeLimit {
public:
    explicit TFileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &FOld);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lower = FOld;
        lower.rlim_cur = limit;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lower), 0);
    }
    ~TFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }

private:
    rlimit FOld {};
    void (*FOldHandler)(int) = nullptr;
};

// The program's WAV output, paced, on a disk that fills during a play: the play ends as failed
// where the file ends, the file stays valid, and the next play adds to it.
TEST_F(DigitalPlayerTest, FullDiskEndsThePlayAndTheReopenedWavFileKeepsWhatItHeld)
{
    const std::string path = (Dir() / "out.wav").string();
    TDigitalPlayer player(FLoop, [this, path] { return OpenAudioSink("wav:" + path, FLoop); });
    std::vector<TPlayEnd> ends;
    constexpr std::uint32_t Fits = 60; // sectors the disk has room for
    {
        TFileSizeLimit full(44 + Fits * CdFrameBytes + 1000);
        ASSERT_EQ(player.PlaySource(FDisc, 150, 250, [&](TPlayEnd end) { ends.push_back(end); }), 0u);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(FLoop.AdvanceInStep(5000, 20, 1, [&] { return !ends.empty(); }));
        FLoop.ProcessMessages();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Lines(err), 1) << err;
        EXPECT_NE(err.find(path), std::string::npos) << err;
    }
    EXPECT_EQ(ends, std::vector { TPlayEnd::Failed });
    EXPECT_EQ(player.State(), TTransport::TState::Stopped);
    const auto held = ReadWav(path);
    // All that was heard up to the last commit before the one that failed, at most a write earlier.
    ASSERT_GT(held.size(), (Fits - TDigitalPlayer::WriteSectors - 1) * SectorSamples);
    ASSERT_LE(held.size(), Fits * SectorSamples);
    auto written = DiscSamples(0, Fits);
    written.resize(held.size());
    EXPECT_EQ(held, written);
    // The position is no later than what reached the file.
    EXPECT_GE(player.PositionFrame(), 150u);
    EXPECT_LE((player.PositionFrame() - 150) * SectorSamples, held.size());

    ends.clear();
    ASSERT_EQ(player.PlaySource(FDisc, 200, 210, [&](TPlayEnd end) { ends.push_back(end); }), 0u);
    ASSERT_TRUE(FLoop.AdvanceInStep(5000, 20, 1, [&] { return !ends.empty(); }));
    FLoop.ProcessMessages();
    EXPECT_EQ(ends, std::vector { TPlayEnd::Reached });
    auto expected = held;
    const auto more = DiscSamples(50, 60);
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(ReadWav(path), expected);
}

TEST_F(DigitalPlayerTest, ReadingPastTheDataEndsThePlayAsFailedAfterWhatWasRead)
{
    auto faults = std::make_shared<TFaults>();
    TDigitalPlayer player(FLoop, FaultSinks(faults));
    FDisc = std::make_shared<TMemoryDisc>(50);
    testing::internal::CaptureStderr();
    EXPECT_EQ(PlayToEnd(player, 150 + 10, 150 + 100), std::vector { TPlayEnd::Failed });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Lines(err), 1) << err;
    EXPECT_EQ(faults->Heard, DiscSamples(10, 50));
    EXPECT_EQ(player.PositionFrame(), 150u + 50);
    // Up to the end of the data is a play like any other.
    EXPECT_EQ(PlayToEnd(player, 150 + 40, 150 + 50), std::vector { TPlayEnd::Reached });
}

// --- no output to be had --------------------------------------------------------------------

TEST_F(DigitalPlayerTest, APlayWithNoOutputToBeHadIsRefusedWithOneLineSayingWhy)
{
    auto faults = std::make_shared<TFaults>();
    faults->FailOpen = true;
    const std::string missing = (Dir() / "no-such-folder" / "out.wav").string();
    struct {
        const char* Name;
        TDigitalPlayer::TSinkFactory Sinks;
        std::string Named; // in the line
    } const cases[] = {
        { "the output cannot be opened", FaultSinks(faults), "the test's output is not there" },
        { "no output at all", [] { return std::unique_ptr<TAudioSink>(); }, "no sound output" },
        { "a full device", [this] { return OpenAudioSink("wav:/dev/full", FLoop); }, "/dev/full" },
        { "a folder that is not there", [&] { return OpenAudioSink("wav:" + missing, FLoop); }, missing },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDigitalPlayer player(FLoop, c.Sinks);
        player.Seek(170);
        int ends = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(player.PlaySource(FDisc, 150, 250, [&] { ++ends; }), MCIERR_HARDWARE);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(Lines(err), 1) << err;
        EXPECT_NE(err.find(c.Named), std::string::npos) << err;
        // As it was: stopped where it rested, and no end to come.
        EXPECT_EQ(player.State(), TTransport::TState::Stopped);
        EXPECT_EQ(player.PositionFrame(), 170u);
        FLoop.ProcessMessages();
        EXPECT_EQ(ends, 0);
    }

    // Once the output is there, the same player plays.
    TDigitalPlayer player(FLoop, FaultSinks(faults));
    testing::internal::CaptureStderr();
    EXPECT_EQ(player.PlaySource(FDisc, 150, 250, [] { }), MCIERR_HARDWARE);
    testing::internal::GetCapturedStderr();
    faults->Set([](TFaults& f) { f.FailOpen = false; });
    EXPECT_EQ(PlayToEnd(player, 150, 160), std::vector { TPlayEnd::Reached });

    // The output dies mid-play and cannot be had again before that play's end has been told:
    // the play is told it failed, once, and the player reads as stopped at once.
    const std::size_t before = faults->Read(&TFaults::Heard).size();
    faults->Set([&](TFaults& f) { f.FailWriteAt = before / CdChannels + 20 * CdSamplesPerFrame; });
    const int destroyed = faults->Read(&TFaults::Destroyed);
    std::vector<TPlayEnd> ends;
    testing::internal::CaptureStderr();
    ASSERT_EQ(player.PlaySource(FDisc, 150, 250, [&](TPlayEnd end) { ends.push_back(end); }), 0u);
    ASSERT_TRUE(faults->WaitFor([&](TFaults& f) { return f.Destroyed == destroyed + 1; }));
    faults->Set([](TFaults& f) { f.FailOpen = true; });
    EXPECT_EQ(player.PlaySource(FDisc, 200, 250, [] { }), MCIERR_HARDWARE);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(player.State(), TTransport::TState::Stopped);
    EXPECT_EQ(player.PositionFrame(), 150 + (faults->Read(&TFaults::Heard).size() - before) / SectorSamples);
    FLoop.ProcessMessages();
    EXPECT_EQ(ends, std::vector { TPlayEnd::Failed });
}

// --- outputs that ask for their audio -------------------------------------------------------

TEST_F(DigitalPlayerTest, AnOutputThatAsksForItsAudioHearsEverySampleOnceAndInOrder)
{
    struct {
        const char* Name;
        std::uint32_t Sectors; // of the disc, more than the ring holds
        bool Spins;
        std::uint64_t Room; // what the output takes at a turn
    } const cases[] = {
        { "a drive", 2 * TDigitalPlayer::BufferSectors + 10, true, 75 * CdSamplesPerFrame },
        { "an image", 3 * TDigitalPlayer::ImageBufferSectors + 10, false, 75 * CdSamplesPerFrame },
        { "an image, in parts of a sector", 3 * TDigitalPlayer::ImageBufferSectors + 10, false, 333 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto faults = std::make_shared<TFaults>();
        faults->PullRoom = c.Room;
        FDisc = std::make_shared<TMemoryDisc>(c.Sectors, c.Spins);
        TDigitalPlayer player(FLoop, PullSinks(faults));
        EXPECT_EQ(PlayToEnd(player, 150, 150 + c.Sectors), std::vector { TPlayEnd::Reached });
        EXPECT_EQ(faults->Read(&TFaults::Heard), DiscSamples(0, c.Sectors));
        EXPECT_EQ(player.PositionFrame(), 150 + c.Sectors);
        EXPECT_GT(faults->Read(&TFaults::FedOnItsThread), 0) << "fed where the output asked";
        // A later play from what is still read ahead, gapless from its first sample.
        faults->Set([](TFaults& f) { f.Heard.clear(); });
        EXPECT_EQ(
            PlayToEnd(player, 150 + c.Sectors - 20, 150 + c.Sectors), std::vector { TPlayEnd::Reached });
        EXPECT_EQ(faults->Read(&TFaults::Heard), DiscSamples(c.Sectors - 20, c.Sectors));
        EXPECT_EQ(faults->Opened, 1);
    }
}

TEST_F(DigitalPlayerTest, AnOutputThatAsksForItsAudioAndFailsEndsThePlayAsFailed)
{
    auto faults = std::make_shared<TFaults>();
    faults->FailPull = true;
    TDigitalPlayer player(FLoop, PullSinks(faults));
    testing::internal::CaptureStderr();
    EXPECT_EQ(PlayToEnd(player, 150, 250), std::vector { TPlayEnd::Failed });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Lines(err), 1) << err;
    EXPECT_NE(err.find("the test's output has gone"), std::string::npos) << err;
    EXPECT_EQ(player.State(), TTransport::TState::Stopped);
    EXPECT_TRUE(faults->WaitFor([](TFaults& f) { return f.Destroyed == 1; })) << "let go of";

    faults->Set([](TFaults& f) {
        f.FailPull = false;
        f.Heard.clear();
    });
    EXPECT_EQ(PlayToEnd(player, 200, 210), std::vector { TPlayEnd::Reached });
    EXPECT_EQ(faults->Opened, 2);
    EXPECT_EQ(faults->Read(&TFaults::Heard), DiscSamples(50, 60));
}

// The output sends what it was given only later, as a sound server does: a pause, a resume and
// the disc's going in between lose no sample and read none from memory let go of.
TEST_F(DigitalPlayerTest, WhatAnOutputThatAsksForItsAudioStillHoldsStaysReadable)
{
    auto faults = std::make_shared<TFaults>();
    faults->PullRoom = 30 * CdSamplesPerFrame;
    faults->HoldSent = true;
    FDisc = std::make_shared<TMemoryDisc>(3 * TDigitalPlayer::ImageBufferSectors, false);
    TDigitalPlayer player(FLoop, PullSinks(faults));
    std::vector<TPlayEnd> ends;
    auto full = [&] { return faults->Read(&TFaults::Held) == 30 * CdSamplesPerFrame; };

    // Paused with a turn's audio unsent, resumed: it goes on right after that.
    ASSERT_EQ(player.PlaySource(FDisc, 150, 450, [&](TPlayEnd end) { ends.push_back(end); }), 0u);
    ASSERT_TRUE(FLoop.WaitUntil(full));
    player.Pause();
    const std::uint32_t paused = player.PositionFrame();
    EXPECT_LE(paused, 150u + 30);
    ASSERT_EQ(player.PlaySource(FDisc, paused, 450, [&](TPlayEnd end) { ends.push_back(end); }), 0u);
    faults->Set([](TFaults& f) { f.HoldSent = false; });
    ASSERT_TRUE(FLoop.WaitUntil([&] { return faults->Read(&TFaults::Heard).size() >= 60 * SectorSamples; }));

    // The disc goes while a turn is unsent: the output still reads it whole.
    faults->Set([](TFaults& f) { f.HoldSent = true; });
    ASSERT_TRUE(FLoop.WaitUntil(full));
    player.DiscGone();
    const std::size_t given = faults->Read(&TFaults::Heard).size() / SectorSamples + 30;
    faults->Set([](TFaults& f) { f.HoldSent = false; });
    ASSERT_TRUE(FLoop.WaitUntil([&] { return faults->Read(&TFaults::Held) == 0; }));
    EXPECT_EQ(faults->Read(&TFaults::Heard), DiscSamples(0, static_cast<std::uint32_t>(given)));
    FLoop.ProcessMessages();
    EXPECT_EQ(ends.size(), 1u);
}

// --- outputs that freeze --------------------------------------------------------------------

TEST_F(DigitalPlayerTest, AFrozenOutputHoldsUpNeitherAStopNorThePlayersEnd)
{
    for (bool TFaults::* freeze : { &TFaults::BlockWrite, &TFaults::BlockDrain }) {
        SCOPED_TRACE(freeze == &TFaults::BlockWrite ? "write" : "drain");
        auto faults = std::make_shared<TFaults>();
        (*faults).*freeze = true;
        auto player = std::make_unique<TDigitalPlayer>(FLoop, FaultSinks(faults));
        int ends = 0;
        ASSERT_EQ(player->PlaySource(FDisc, 150, 160, [&] { ++ends; }), 0u);
        ASSERT_TRUE(faults->WaitFor([](TFaults& f) { return f.Blocked == 1; }));
        player->Stop();
        EXPECT_EQ(player->State(), TTransport::TState::Stopped);

        const auto begin = std::chrono::steady_clock::now();
        player.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
        // The thread left behind still holds its output, and lets go of it once it comes back.
        EXPECT_EQ(faults->Read(&TFaults::Destroyed), 0);
        faults->Set([&](TFaults& f) { f.*freeze = false; });
        EXPECT_TRUE(faults->WaitFor([](TFaults& f) { return f.Destroyed == 1; }));
        FLoop.ProcessMessages();
        EXPECT_EQ(ends, 0);
    }
}

// --- through the command service and the engine ---------------------------------------------

constexpr std::uint32_t TrackSectors = 75;

// A disc of three one-second tracks in memory, played by the digital player.
class TMemoryDrive : public TCdDrive {
public:
    TMemoryDrive(TEventLoop& loop, TDigitalPlayer::TSinkFactory sinks, int& plays)
        : FPlayer(loop, std::move(sinks))
        , FPlays(plays)
    {
        FPlayer.Reset(CdLeadInFrames);
    }
    bool IsReady() override { return true; }
    // The tests here never pause.
    DWORD Mode() override
    {
        return FPlayer.State() == TTransport::TState::Playing ? MCI_MODE_PLAY : MCI_MODE_STOP;
    }
    int TrackCount() override { return 3; }
    bool Track(int number, TTrackInfo& info) override
    {
        if (number < 1 || number > 3)
            return false;
        info = { number, CdLeadInFrames + std::uint32_t(number - 1) * TrackSectors, TrackSectors, true };
        return true;
    }
    std::uint32_t PositionFrame() override { return FPlayer.PositionFrame(); }
    std::string MediaIdentity() override { return "1"; }
    MCIERROR Play(std::uint32_t from, std::uint32_t to, TPlayEnded onEnd) override
    {
        return FPlayer.PlaySource(FDisc, from, to, std::move(onEnd));
    }
    MCIERROR Seek(std::uint32_t frame) override
    {
        FPlayer.Seek(frame);
        return 0;
    }
    MCIERROR Stop() override
    {
        FPlayer.Stop();
        return 0;
    }
    MCIERROR Pause() override
    {
        FPlayer.Pause();
        return 0;
    }
    MCIERROR SetDoor(bool) override { return MCIERR_UNSUPPORTED_FUNCTION; }
    MCIERROR Inspect(const TMciCommand& command) override
    {
        FPlays += command.Message == MCI_PLAY;
        return 0;
    }

private:
    std::shared_ptr<TMemoryDisc> FDisc = std::make_shared<TMemoryDisc>(3 * TrackSectors);
    TDigitalPlayer FPlayer;
    int& FPlays;
};

class TMemoryDriveProvider : public TDriveProvider {
public:
    TMemoryDriveProvider(TEventLoop& loop, std::shared_ptr<TFaults> faults)
        : FLoop(loop)
        , FFaults(std::move(faults))
    {
    }
    std::vector<std::string> DriveNames() override { return { "M:" }; }
    std::unique_ptr<TCdDrive> Open(const std::string& name, MCIERROR& error) override
    {
        error = name == "M:" ? 0 : MCIERR_INVALID_DEVICE_NAME;
        return error ? nullptr : std::make_unique<TMemoryDrive>(FLoop, FaultSinks(FFaults), Plays);
    }
    bool VolumeLabel(const std::string&, std::string&) override { return false; }

    int Plays = 0; // play commands the drives were sent

private:
    TEventLoop& FLoop;
    std::shared_ptr<TFaults> FFaults;
};

class DigitalPlayerServiceTest : public DigitalPlayerTest {
protected:
    void SetUp() override
    {
        Application().SetLoop(&FLoop);
        TMciService::Instance().Reset();
        TMciService::Instance().RegisterProvider(FProvider);
    }
    void TearDown() override
    {
        TMciService::Instance().Reset();
        Application().SetLoop(nullptr);
        DigitalPlayerTest::TearDown();
    }

    std::shared_ptr<TFaults> FFaults = std::make_shared<TFaults>();
    std::shared_ptr<TMemoryDriveProvider> FProvider = std::make_shared<TMemoryDriveProvider>(FLoop, FFaults);
};

TEST_F(DigitalPlayerServiceTest, TheCommandServiceNotifiesAFailedPlayAndClosesPastAFrozenOutput)
{
    std::vector<DWORD> notes;
    HWND window = AllocateHWnd([&](TMessage& m) {
        if (m.Msg == MM_MCINOTIFY)
            notes.push_back(static_cast<DWORD>(m.WParam));
    });
    MCI_OPEN_PARMS open {};
    open.lpstrDeviceType = MCI_DEVTYPE_CD_AUDIO;
    open.lpstrElementName = "M:";
    ASSERT_EQ(
        mciSendCommand(0, MCI_OPEN, MCI_WAIT | MCI_OPEN_ELEMENT | MCI_OPEN_TYPE_ID | MCI_OPEN_TYPE, &open),
        0u);
    const MCIDEVICEID id = open.wDeviceID;
    auto status = [&](DWORD item) {
        MCI_STATUS_PARMS parms {};
        parms.dwItem = item;
        mciSendCommand(id, MCI_STATUS, MCI_STATUS_ITEM, &parms);
        return parms.dwReturn;
    };
    MCI_PLAY_PARMS play {};
    play.dwCallback = reinterpret_cast<DWORD_PTR>(window);
    play.dwFrom = MCI_MAKE_MSF(0, 2, 0);

    // No output: the play answers a device error, and nothing is notified.
    FFaults->FailOpen = true;
    testing::internal::CaptureStderr();
    EXPECT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY | MCI_FROM, &play), MCIERR_HARDWARE);
    EXPECT_EQ(Lines(testing::internal::GetCapturedStderr()), 1);
    EXPECT_EQ(status(MCI_STATUS_MODE), MCI_MODE_STOP);

    // An output that dies mid-play: the failure notification, and a drive stopped where it was.
    FFaults->Set([](TFaults& f) {
        f.FailOpen = false;
        f.FailWriteAt = 20 * CdSamplesPerFrame;
    });
    testing::internal::CaptureStderr();
    ASSERT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY | MCI_FROM, &play), 0u);
    ASSERT_TRUE(FLoop.WaitUntil([&] { return !notes.empty(); }));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(notes, std::vector<DWORD> { MCI_NOTIFY_FAILURE });
    EXPECT_EQ(status(MCI_STATUS_MODE), MCI_MODE_STOP);
    EXPECT_EQ(status(MCI_STATUS_POSITION), MCI_MAKE_MSF(0, 2, 20));

    // A frozen output: stop and close come back at once.
    FFaults->Set([](TFaults& f) {
        f.FailWriteAt = UINT64_MAX;
        f.BlockWrite = true;
    });
    notes.clear();
    ASSERT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY | MCI_FROM, &play), 0u);
    ASSERT_TRUE(FFaults->WaitFor([](TFaults& f) { return f.Blocked == 1; }));
    const int destroyed = FFaults->Read(&TFaults::Destroyed);
    EXPECT_EQ(mciSendCommand(id, MCI_STOP, 0, nullptr), 0u);
    EXPECT_EQ(status(MCI_STATUS_MODE), MCI_MODE_STOP);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_WAIT, nullptr), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    FLoop.ProcessMessages();
    EXPECT_EQ(notes, std::vector<DWORD> { MCI_NOTIFY_ABORTED });
    FFaults->Set([](TFaults& f) { f.BlockWrite = false; });
    EXPECT_TRUE(FFaults->WaitFor([&](TFaults& f) { return f.Destroyed == destroyed + 1; }));
    DeallocateHWnd(window);
}

// The engine moves on when a play reaches its end, and stays where the play stopped when it
// failed.
TEST_F(DigitalPlayerServiceTest, TheEngineTakesAFailedPlayForAnEndWithoutMovingOn)
{
    for (const bool fail : { false, true }) {
        SCOPED_TRACE(fail ? "failed" : "reached");
        FFaults->Set([&](TFaults& f) {
            f.Heard.clear();
            f.FailWriteAt = fail ? 20 * CdSamplesPerFrame : UINT64_MAX;
        });
        FProvider->Plays = 0;
        TCDP cdp(nullptr);
        cdp.Open(0);
        FLoop.Advance(1200);
        ASSERT_TRUE(cdp.DiscPresent());
        // Track 1 alone, then track 3 to the end of the disc, then back to the start.
        TStringList list;
        list.Add("1");
        list.Add("3");
        cdp.SetPlayList(list);
        testing::internal::CaptureStderr();
        cdp.PlayEntry(0);
        ASSERT_TRUE(FLoop.WaitUntil([&] { return cdp.GetMode() == cdmStopped; }));
        testing::internal::GetCapturedStderr();
        FLoop.ProcessMessages();
        EXPECT_EQ(FProvider->Plays, fail ? 1 : 2);
        EXPECT_EQ(cdp.PlayIndex(), 0);
        EXPECT_EQ(FFaults->Read(&TFaults::Heard).size() / SectorSamples, fail ? 20 : 2 * TrackSectors);
        cdp.Close();
    }
}

} // namespace
