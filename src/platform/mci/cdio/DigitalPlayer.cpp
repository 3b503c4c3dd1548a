#include "platform/mci/cdio/DigitalPlayer.h"

#include "platform/mci/cdio/CdioDisc.h"
#include "platform/mci/cdio/DiscToc.h"
#include "platform/mci/cdio/ReadAheadStore.h"
#include "runtime/EventLoop.h"
#include "runtime/Log.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <sys/mman.h>
#include <utility>

namespace {

constexpr std::uint32_t NoEnd = UINT32_MAX;
constexpr int DrainPollMs = 40;
constexpr int DrainGraceMs = 100;

std::uint64_t SampleOf(std::uint32_t frame)
{
    return std::uint64_t(frame - CdLeadInFrames) * CdSamplesPerFrame;
}

std::uint32_t FrameOf(std::uint64_t sample)
{
    return static_cast<std::uint32_t>(sample / CdSamplesPerFrame) + CdLeadInFrames;
}

// Runs a call of the sound output; false, with one line on standard error, when it failed.
// Nothing an output throws may leave the player's threads.
template <typename TCall> bool OutputCall(const char* consequence, TCall&& call)
{
    try {
        call();
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelmora: %s%s\n", e.what(), consequence);
    } catch (...) {
        std::fprintf(stderr, "pelmora: the sound output failed%s\n", consequence);
    }
    return false;
}

constexpr const char* PlayEnds = "; the play ends";

// The loop's clock is looked at this often while the drive waits to be given back.
constexpr int ReleasePollMs = 100;

// Quiet listening: what lies less than QuietAheadSectors ahead of the listener in the play's
// order (its stretches of the disc from the listener on), which the read-ahead file keeps.
TReadAheadStore::TNeeded StillNeeded(const TDigitalPlayer::TFrameRanges& pieces)
{
    TReadAheadStore::TNeeded needed;
    std::uint32_t left = TDigitalPlayer::QuietAheadSectors;
    for (const auto& [from, to] : pieces) {
        const std::uint32_t part = std::min(to - from, left);
        if (part > 0)
            needed.emplace_back(from, from + part);
        left -= part;
    }
    return needed;
}

} // namespace

// Straight from the system, so that it goes back to the system when let go of, and so that no
// page of it is resident before audio is read into it.
TDigitalPlayer::TRing TDigitalPlayer::AllocateRing(std::uint32_t sectors)
{
    const std::size_t bytes = std::size_t(sectors) * CdFrameBytes;
    void* ring = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (ring == MAP_FAILED)
        return nullptr;
    return TRing(static_cast<std::uint8_t*>(ring), [bytes](std::uint8_t* at) { munmap(at, bytes); });
}

void ConvertCdSamples(const std::uint8_t* bytes, std::int16_t* samples, std::size_t count)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(samples, bytes, count * 2);
    } else {
        for (std::size_t i = 0; i < count; ++i)
            samples[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
}

TDigitalPlayer::TDigitalPlayer(TEventLoop& loop, TSinkFactory sinks, std::string quietFolder)
    : FLoop(loop)
    , FGui(std::make_shared<TGuiState>())
    , FShared(std::make_shared<TShared>())
{
    FShared->Loop = &loop;
    FShared->QuietFolder = std::move(quietFolder);
    FShared->Gui = FGui;
    FShared->SinkFactory = std::move(sinks);
    FOutputThread = std::thread([shared = FShared] { OutputLoop(shared); });
    std::thread([shared = FShared] { ReadLoop(shared); }).detach();
}

TDigitalPlayer::~TDigitalPlayer()
{
    TShared& state = *FShared;
    std::unique_lock lock(state.Mutex);
    state.Quit = true;
    state.Wake.notify_all();
    state.ReadWake.notify_all();
    // NOTE: an output can block for ever (a sound server that froze), and the reader for
    // seconds (a scratched disc): neither is waited for longer than this. They end by
    // themselves and let go of the shared state then.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(QuitWaitMs);
    // The reader gives the drive its speed back on its way out, at once unless a read holds it.
    state.Wake.wait_until(lock, deadline, [&] { return state.ReaderEnded || state.ReaderReading; });
    const bool ended = state.Wake.wait_until(lock, deadline, [&] { return state.OutputEnded; });
    lock.unlock();
    if (ended)
        FOutputThread.join();
    else
        FOutputThread.detach();
}

// --- GUI thread -------------------------------------------------------------------------------

void TDigitalPlayer::Request(TRequestKind kind, std::shared_ptr<TSectorSource> source,
    std::uint64_t startSample, std::uint32_t endLsn, std::uint64_t resumes, TFrameRanges after)
{
    TShared& state = *FShared;
    const std::uint64_t generation = ++FGui->Generation;
    {
        std::lock_guard lock(state.Mutex);
        state.RequestGeneration = generation;
        state.RequestKind = kind;
        state.RequestSource = std::move(source);
        state.RequestStart = startSample;
        state.RequestEnd = endLsn;
        state.RequestResumes = resumes;
        state.RequestAfter = std::move(after);
        if (kind == TRequestKind::Halt)
            state.EndedAtMs = FLoop.NowMs();
    }
    state.Wake.notify_all();
    state.ReadWake.notify_all();
}

bool TDigitalPlayer::OpenOutput()
{
    TShared& state = *FShared;
    std::unique_lock lock(state.Mutex);
    if (state.SinkOpen)
        return true;
    if (state.OpenWanted != state.OpenAnswered) {
        std::fprintf(stderr, "pelmora: the sound output has not answered yet; cannot play\n");
        return false;
    }
    const std::uint64_t wanted = ++state.OpenWanted;
    state.Wake.notify_all();
    if (!state.Wake.wait_for(
            lock, std::chrono::milliseconds(OpenWaitMs), [&] { return state.OpenAnswered == wanted; })) {
        std::fprintf(
            stderr, "pelmora: the sound output did not answer within %d ms; cannot play\n", OpenWaitMs);
        return false;
    }
    return state.SinkOpen;
}

MCIERROR TDigitalPlayer::Play(
    std::shared_ptr<TCdioDisc> disc, std::uint32_t from, std::uint32_t to, TCdDrive::TPlayEnded onEnd)
{
    return PlaySource(std::move(disc), from, to, std::move(onEnd));
}

MCIERROR TDigitalPlayer::PlaySource(
    std::shared_ptr<TSectorSource> source, std::uint32_t from, std::uint32_t to, TCdDrive::TPlayEnded onEnd)
{
    TFrameRanges after;
    for (const auto& [first, last] : std::exchange(FPlayAfter, {}))
        if (first >= CdLeadInFrames && last > first)
            after.emplace_back(first - CdLeadInFrames, last - CdLeadInFrames);
    if (!source)
        return MCIERR_DEVICE_NOT_READY;
    if (from < CdLeadInFrames || to <= from)
        return MCIERR_OUTOFRANGE;
    TGuiState& gui = *FGui;
    if (!OpenOutput()) {
        // Nothing plays without an output: a play still counted as playing has died with it,
        // and its end is told now rather than dropped as superseded.
        if (gui.State == TState::Playing) {
            gui.RestFrame = PositionFrame();
            gui.State = TState::Stopped;
            PostPlayGone(FLoop, FGui, std::move(gui.OnEnd));
            gui.OnEnd = nullptr;
        }
        return MCIERR_HARDWARE;
    }
    const bool resume = gui.State == TState::Paused && gui.Source == source && from == gui.PauseFrame;
    Request(TRequestKind::Play, source, SampleOf(from), to - CdLeadInFrames,
        resume ? gui.PausedGeneration : 0, std::move(after));
    gui.State = TState::Playing;
    gui.PlayFrom = from;
    gui.PlayTo = to;
    gui.Source = std::move(source);
    gui.OnEnd = std::move(onEnd);
    return 0;
}

void TDigitalPlayer::Pause()
{
    TGuiState& gui = *FGui;
    if (gui.State == TState::Playing) {
        gui.PauseFrame = PositionFrame();
        gui.PausedGeneration = gui.Generation;
        Request(TRequestKind::Pause);
    } else if (gui.State == TState::Stopped) {
        // Nothing was halted: a play from here starts afresh.
        gui.PauseFrame = gui.RestFrame;
        gui.PausedGeneration = 0;
    }
    gui.OnEnd = nullptr;
    gui.State = TState::Paused;
}

void TDigitalPlayer::Stop()
{
    Seek(PositionFrame());
}

void TDigitalPlayer::Seek(std::uint32_t frame)
{
    TGuiState& gui = *FGui;
    // A pause ends here too: the reader is told, as it gives the drive back after a play's end.
    if (gui.State != TState::Stopped)
        Request(TRequestKind::Halt);
    else
        ++gui.Generation;
    gui.State = TState::Stopped;
    gui.RestFrame = frame;
    gui.PausedGeneration = 0;
    gui.OnEnd = nullptr;
}

void TDigitalPlayer::Reset(std::uint32_t frame)
{
    Seek(frame);
    FGui->Source = nullptr;
    // What was read ahead belongs to a disc that has gone. The output thread looks at the play's
    // generation, and the reader at the epoch, before they touch the ring again.
    TShared& state = *FShared;
    std::lock_guard lock(state.Mutex);
    state.Source = nullptr;
    state.Ring.reset();
    state.WindowStart = state.WindowEnd = 0;
    state.Pending = 0;
    state.Bursting = false;
    ++state.Epoch;
    state.ReadWake.notify_all();
}

void TDigitalPlayer::DiscGone()
{
    auto onEnd = FGui->State == TState::Playing ? std::move(FGui->OnEnd) : nullptr;
    Reset(0);
    PostPlayGone(FLoop, FGui, std::move(onEnd));
}

std::uint32_t TDigitalPlayer::PositionFrame()
{
    TShared& state = *FShared;
    const TGuiState& gui = *FGui;
    switch (gui.State) {
    case TState::Paused:
        return gui.PauseFrame;
    case TState::Stopped:
        return gui.RestFrame;
    case TState::Playing:
        break;
    }
    std::uint64_t heard;
    {
        std::lock_guard lock(state.Mutex);
        if (state.HeardGeneration != gui.Generation)
            return gui.PlayFrom;
        // The output measures what is heard once a write; in between the listener hears on at
        // the sample rate, no further than what the sink has taken.
        const std::int64_t since = std::max<std::int64_t>(FLoop.NowMs() - state.HeardAtMs, 0);
        heard = std::min(state.WrittenSample, state.HeardSample + std::uint64_t(since) * CdSampleRate / 1000);
    }
    if (gui.AnsweredGeneration == gui.Generation)
        heard = std::max(heard, gui.AnsweredSample);
    FGui->AnsweredGeneration = gui.Generation;
    FGui->AnsweredSample = heard;
    return std::clamp(FrameOf(heard), gui.PlayFrom, gui.PlayTo);
}

// --- output thread ----------------------------------------------------------------------------

void TDigitalPlayer::OpenSink(TShared& state, std::unique_lock<std::mutex>& lock)
{
    lock.unlock();
    std::unique_ptr<TAudioSink> sink;
    OutputCall("; cannot play", [&] {
        sink = state.SinkFactory();
        if (!sink)
            throw EAudioError("no sound output");
    });
    bool feeds = false;
    if (sink) {
        // NOTE: called on the sink's own thread, which may hold a lock of the sink's: the output
        // thread calls the sink only with Mutex let go of.
        sink->SetOnRoom([&state] {
            {
                std::lock_guard grown(state.Mutex);
                state.RoomGrown = true;
            }
            state.Wake.notify_all();
        });
        // The ring's bytes are the samples on a little-endian host: an output that asks for its
        // audio takes it from where it lies.
        if constexpr (std::endian::native == std::endian::little)
            feeds = sink->SetFeed(
                [&state](std::uint64_t room, std::uint64_t heard) { return Feed(state, room, heard); });
    }
    lock.lock();
    state.Sink = std::move(sink);
    state.SinkOpen = state.Sink != nullptr;
    state.Feeds = feeds;
}

void TDigitalPlayer::DropSink(TShared& state, std::unique_lock<std::mutex>& lock)
{
    state.SinkOpen = false;
    lock.unlock();
    try {
        state.Sink->SetOnRoom(nullptr);
        state.Sink->SetFeed(nullptr);
        state.Sink->Close();
    } catch (...) {
        // A sink that has failed may fail again on its way out; it has had its say.
    }
    state.Sink.reset();
    lock.lock();
}

void TDigitalPlayer::OutputLoop(std::shared_ptr<TShared> shared)
{
    TShared& state = *shared;
    std::unique_lock lock(state.Mutex);
    std::uint64_t handled = 0;
    for (;;) {
        state.Wake.wait(lock, [&] {
            return state.Quit || state.RequestGeneration != handled || state.OpenWanted != state.OpenAnswered;
        });
        if (state.Quit)
            break;
        if (state.OpenWanted != state.OpenAnswered) {
            const std::uint64_t wanted = state.OpenWanted;
            if (!state.Sink)
                OpenSink(state, lock);
            state.OpenAnswered = wanted;
            state.Wake.notify_all();
            continue;
        }
        handled = state.RequestGeneration;
        if (state.RequestKind == TRequestKind::Play) {
            state.OutputPlaying = true;
            RunPlay(state, lock, handled);
            state.OutputPlaying = false;
            state.EndedAtMs = state.Loop->NowMs();
            state.ReadWake.notify_all();
        }
    }
    if (state.Sink) {
        lock.unlock();
        OutputCall("", [&] {
            state.Sink->SetOnRoom(nullptr);
            state.Sink->SetFeed(nullptr);
            state.Sink->Flush();
            state.Sink->Close();
        });
        state.Sink.reset();
        lock.lock();
    }
    state.OutputEnded = true;
    state.Wake.notify_all();
}

void TDigitalPlayer::RunPlay(TShared& state, std::unique_lock<std::mutex>& lock, std::uint64_t generation)
{
    // A resume starts at the exact sample its pause left off, a little past the paused frame.
    const bool resume = state.RequestResumes != 0 && state.RequestResumes == state.InterruptedGeneration;
    const std::uint64_t start
        = resume ? std::max(state.InterruptedSample, state.RequestStart) : state.RequestStart;
    const std::uint32_t startLsn = static_cast<std::uint32_t>(start / CdSamplesPerFrame);
    const std::uint64_t end = std::uint64_t(state.RequestEnd) * CdSamplesPerFrame;
    const bool spins = !state.RequestSource || state.RequestSource->Spins();
    const std::uint32_t sectors = spins ? BufferSectors : ImageBufferSectors;
    if (!state.Ring || state.RingSectors != sectors) {
        state.Ring = AllocateRing(sectors);
        state.RingState.assign(sectors, static_cast<std::uint8_t>(TSectorState::Read));
        state.RingSectors = sectors;
        state.LowWater = spins ? LowWaterSectors : ImageLowWaterSectors;
        state.KeepBehind = spins ? KeepBehindSectors : ImageKeepBehindSectors;
        // What the old ring held is gone with it.
        state.Source = nullptr;
        state.WindowStart = state.WindowEnd = 0;
    }
    if (!state.Ring) {
        std::fprintf(stderr, "pelmora: no memory to read the disc ahead into; cannot play\n");
        if (!state.Quit)
            PostPlayEnd(*state.Loop, state.Gui, generation, FrameOf(start), TPlayEnd::Failed);
        return;
    }
    if (state.RequestSource != state.Source || startLsn < state.WindowStart || startLsn > state.WindowEnd) {
        state.Source = state.RequestSource;
        state.WindowStart = state.WindowEnd = startLsn;
        state.DataEnd = NoEnd;
        state.Bursting = false;
    }
    // A read in flight was sized for the old play's place; it is dropped rather than let it
    // push out sectors this play needs, and what the reader was narrowing down is read afresh.
    ++state.Epoch;
    state.Pending = 0;
    state.ReadEnd = state.RequestEnd;
    state.After = state.RequestAfter;
    state.Consumed = startLsn;
    state.HeardGeneration = generation;
    state.HeardSample = start;
    state.HeardAtMs = state.Loop->NowMs();
    state.WrittenSample = start;
    // A drive's play is heard once it has audio enough ahead to outlast a read that fails.
    state.PreRollSinceMs = state.HeardAtMs;
    state.PreRolling = spins && !PreRolled(state);
    state.ReadWake.notify_all();

    // The output failed since the play was asked for (or between plays): a fresh one is tried.
    if (!state.Sink)
        OpenSink(state, lock);
    if (!state.Sink) {
        if (!state.Quit)
            PostPlayEnd(*state.Loop, state.Gui, generation, FrameOf(start), TPlayEnd::Failed);
        return;
    }
    TAudioSink& sink = *state.Sink;
    const std::uint64_t base = sink.FramesWritten();
    // What the listener has heard of this play, from the sink's count.
    auto heardNow = [&] {
        const std::uint64_t frames = sink.FramesHeard();
        return start + (frames > base ? frames - base : 0);
    };

    std::uint64_t sample = start;
    bool finished = false;
    bool failed = false;
    state.Silent = {};
    state.Writing = 0;
    if (state.Feeds) {
        // The output takes its audio on its own thread as it has room (Feed); this one only starts
        // it, starts it again once the reader has caught up, and hears of the end or a failure.
        state.Feeding = { generation, true, start, end, base, start, false };
        bool pull = true;
        while (!state.Quit && state.RequestGeneration == generation && !state.Feeding.Finished) {
            bool ended = false;
            const bool more = Stretch(state, state.Feeding.Sample, end, 1, ended) > 0;
            if (ended) {
                state.Feeding.Finished = true;
                break;
            }
            if (pull || state.RoomGrown || (state.WantsData && more)) {
                pull = state.RoomGrown = state.WantsData = false;
                lock.unlock();
                const bool pulled = OutputCall(PlayEnds, [&] { sink.Pull(); });
                LogSilentRuns(state);
                lock.lock();
                if (!pulled) {
                    failed = true;
                    break;
                }
                continue;
            }
            state.Wake.wait(lock);
        }
        finished = state.Feeding.Finished;
        sample = state.Feeding.Sample;
        state.Feeding.Active = false;
    } else {
        WriteLoop(state, lock, generation, sample, end, base, finished, failed);
    }

    CloseSilentRun(state);
    lock.unlock();
    LogSilentRuns(state);
    lock.lock();
    if (finished) {
        // Data that ends before the play does could not be read: what was read is heard, and
        // then the play has failed.
        const bool unreadable
            = state.DataEnd != NoEnd && std::uint64_t(state.DataEnd) * CdSamplesPerFrame < end;
        if (unreadable)
            std::fprintf(
                stderr, "pelmora: sector %u of the disc cannot be read%s\n", state.DataEnd, PlayEnds);
        // Wait until the listener has heard the end, still answering a later request at once.
        // NOTE: a sound server may go on reporting its own latency once the stream has run dry,
        // so the wait is bounded by what was pending when it began.
        const std::int64_t began = state.Loop->NowMs();
        std::int64_t budget = -1;
        for (;;) {
            lock.unlock();
            std::uint64_t heard = 0;
            const bool answered = OutputCall(PlayEnds, [&] { heard = heardNow(); });
            const std::uint64_t left = sample - std::min(sample, heard);
            const auto leftMs = static_cast<std::int64_t>((left * 1000 + CdSampleRate - 1) / CdSampleRate);
            if (budget < 0)
                budget = leftMs + DrainGraceMs;
            const bool done = !answered || left == 0 || state.Loop->NowMs() - began >= budget;
            if (!done)
                state.Loop->Sleep(static_cast<int>(std::min<std::int64_t>(DrainPollMs, leftMs)));
            lock.lock();
            if (!answered) {
                failed = true;
                break;
            }
            state.HeardSample = heard;
            state.HeardAtMs = state.Loop->NowMs();
            if (done || state.Quit || state.RequestGeneration != generation)
                break;
        }
        if (!failed && !state.Quit && state.RequestGeneration == generation) {
            lock.unlock();
            const bool drained = OutputCall(PlayEnds, [&] { sink.Drain(); });
            lock.lock();
            if (drained) {
                state.HeardSample = sample;
                state.HeardAtMs = state.Loop->NowMs();
                if (!state.Quit)
                    PostPlayEnd(*state.Loop, state.Gui, generation, FrameOf(sample),
                        unreadable ? TPlayEnd::Failed : TPlayEnd::Reached);
                return;
            }
            failed = true;
        }
    }

    if (failed) {
        // The output has failed for good: the play ends where it was last heard, and the next
        // play opens a fresh output.
        DropSink(state, lock);
        if (!state.Quit)
            PostPlayEnd(*state.Loop, state.Gui, generation, FrameOf(state.HeardSample), TPlayEnd::Failed);
        return;
    }
    // Cut short: what has not been heard is dropped, and the next play may resume right there.
    std::uint64_t heard = state.HeardSample;
    lock.unlock();
    const bool flushed = OutputCall("", [&] {
        sink.Flush();
        heard = std::min(heardNow(), sample);
    });
    lock.lock();
    if (!flushed)
        DropSink(state, lock);
    state.HeardSample = heard;
    state.HeardAtMs = state.Loop->NowMs();
    state.WrittenSample = heard;
    state.InterruptedGeneration = generation;
    state.InterruptedSample = heard;
}

std::size_t TDigitalPlayer::Stretch(
    const TShared& state, std::uint64_t sample, std::uint64_t end, std::uint64_t limit, bool& finished)
{
    const std::uint64_t dataEnd = state.DataEnd == NoEnd
        ? end
        : std::min<std::uint64_t>(end, std::uint64_t(state.DataEnd) * CdSamplesPerFrame);
    if (sample >= dataEnd) {
        finished = true;
        return 0;
    }
    if (state.PreRolling)
        return 0;
    const std::uint64_t available = std::uint64_t(state.WindowEnd) * CdSamplesPerFrame;
    if (available <= sample || !state.Ring)
        return 0;
    // The ring wraps at a sector boundary.
    const std::uint64_t lsn = sample / CdSamplesPerFrame;
    const std::uint64_t toWrap
        = (state.RingSectors - lsn % state.RingSectors) * CdSamplesPerFrame - sample % CdSamplesPerFrame;
    return static_cast<std::size_t>(std::min({ available - sample, dataEnd - sample, toWrap, limit }));
}

const std::uint8_t* TDigitalPlayer::RingAt(const TShared& state, std::uint64_t sample)
{
    const std::uint64_t lsn = sample / CdSamplesPerFrame;
    return state.Ring.get() + std::size_t(lsn % state.RingSectors) * CdFrameBytes
        + std::size_t(sample % CdSamplesPerFrame) * CdSampleFrameBytes;
}

void TDigitalPlayer::NoteSectors(TShared& state, std::uint64_t sample, std::size_t frames)
{
    TSilentRun& run = state.Silent;
    const auto first = static_cast<std::uint32_t>(sample / CdSamplesPerFrame);
    const auto last = static_cast<std::uint32_t>((sample + frames - 1) / CdSamplesPerFrame);
    for (std::uint32_t at = first; at <= last; ++at) {
        if (at == run.LastSeen)
            continue;
        run.LastSeen = at;
        const auto kind = static_cast<TSectorState>(state.RingState[at % state.RingSectors]);
        if (kind == TSectorState::Read) {
            CloseSilentRun(state);
        } else {
            if (!run.Open)
                run = { true, at, at, 0, 0, at };
            run.To = at;
            ++(kind == TSectorState::Unreadable ? run.Unreadable : run.Unread);
        }
    }
    // NOTE: Consumed moves past these sectors only once the output is done with them, and a sector
    // the reader reads again is not put into them meanwhile, so that nothing fills them anew while
    // the output reads them.
    state.Writing = std::max(state.Writing, last + 1);
}

void TDigitalPlayer::CloseSilentRun(TShared& state)
{
    TSilentRun& run = state.Silent;
    if (!run.Open)
        return;
    run.Open = false;
    std::string detail;
    if (run.Unreadable)
        detail = std::to_string(run.Unreadable) + " unreadable";
    if (run.Unread)
        detail += (detail.empty() ? "" : ", ") + std::to_string(run.Unread) + " passed over unread";
    const std::uint32_t sectors = run.To - run.From + 1;
    state.SilentLines.push_back("sectors " + std::to_string(run.From) + "-" + std::to_string(run.To)
        + " of the disc could not be read (" + detail + "): heard as "
        + std::to_string((sectors * 1000 + CdFramesPerSecond / 2) / CdFramesPerSecond) + " ms of silence");
}

void TDigitalPlayer::LogSilentRuns(TShared& state)
{
    std::vector<std::string> lines;
    {
        std::lock_guard lock(state.Mutex);
        lines.swap(state.SilentLines);
    }
    for (const std::string& line : lines)
        LogLine(TLogCategory::Cdio, line);
}

void TDigitalPlayer::Written(TShared& state, std::uint64_t sample)
{
    state.Consumed = std::max(state.Consumed, static_cast<std::uint32_t>(sample / CdSamplesPerFrame));
    // The reader sleeps through a burst's worth of writes, woken only once it has a read to make.
    std::uint32_t readFrom = 0;
    bool bursting = state.Bursting;
    if (NextRead(state, readFrom, bursting) > 0 || state.Consumed >= state.ReadAgainAt)
        state.ReadWake.notify_one();
}

void TDigitalPlayer::WriteLoop(TShared& state, std::unique_lock<std::mutex>& lock, std::uint64_t generation,
    std::uint64_t& sample, std::uint64_t end, std::uint64_t base, bool& finished, bool& failed)
{
    TAudioSink& sink = *state.Sink;
    const std::uint64_t start = sample;
    // An output that blocks in Write is written in parts of WriteSectors; one that tells its
    // room, as much as it has room for, once it says it has.
    lock.unlock();
    const bool tellsRoom = sink.Room() != NoRoomLimit;
    lock.lock();
    std::uint64_t room = 0;
    // The ring's bytes are the samples on a little-endian host: written from where they lie.
    std::vector<std::int16_t> samples;
    if constexpr (std::endian::native != std::endian::little)
        samples.resize(std::size_t(WriteSectors) * CdSamplesPerFrame * CdChannels);
    while (!state.Quit && state.RequestGeneration == generation) {
        if (tellsRoom && room == 0) {
            state.RoomGrown = false;
            lock.unlock();
            bool asked = OutputCall(PlayEnds, [&] { room = sink.Room(); });
            lock.lock();
            if (!asked) {
                failed = true;
                break;
            }
            if (room == 0) {
                state.Wake.wait(lock,
                    [&] { return state.RoomGrown || state.Quit || state.RequestGeneration != generation; });
                continue;
            }
        }
        std::uint64_t limit = tellsRoom ? room : std::uint64_t(WriteSectors) * CdSamplesPerFrame;
        if (!samples.empty())
            limit = std::min<std::uint64_t>(limit, samples.size() / CdChannels);
        const std::size_t frames = Stretch(state, sample, end, limit, finished);
        if (finished)
            break;
        if (frames == 0) {
            state.WantsData = true;
            state.Wake.wait(lock);
            state.WantsData = false;
            continue;
        }
        // NOTE: held through the write: the disc may go meanwhile, and the ring with it.
        const TRing ring = state.Ring;
        const std::uint8_t* bytes = RingAt(state, sample);
        const std::int16_t* out = reinterpret_cast<const std::int16_t*>(bytes);
        if (!samples.empty()) {
            ConvertCdSamples(bytes, samples.data(), frames * CdChannels);
            out = samples.data();
        }
        NoteSectors(state, sample, frames);
        lock.unlock();
        LogSilentRuns(state);
        std::uint64_t heard = 0;
        const bool written = OutputCall(PlayEnds, [&] {
            sink.Write(out, frames);
            const std::uint64_t heardFrames = sink.FramesHeard();
            heard = start + (heardFrames > base ? heardFrames - base : 0);
        });
        lock.lock();
        if (!written) {
            failed = true;
            break;
        }
        sample += frames;
        room -= std::min<std::uint64_t>(room, frames);
        Written(state, sample);
        state.HeardSample = heard;
        state.HeardAtMs = state.Loop->NowMs();
        state.WrittenSample = sample;
    }
}

std::vector<TAudioStretch> TDigitalPlayer::Feed(TShared& state, std::uint64_t room, std::uint64_t heard)
{
    std::vector<TAudioStretch> stretches;
    std::unique_lock lock(state.Mutex);
    auto& play = state.Feeding;
    if (state.Quit || !play.Active || play.Generation != state.RequestGeneration || play.Finished)
        return stretches;
    state.HeardSample = play.Start + (heard > play.Base ? heard - play.Base : 0);
    state.HeardAtMs = state.Loop->NowMs();
    // NOTE: held until the output is done with the stretch: the disc may go meanwhile, and the
    // ring with it.
    const TRing ring = state.Ring;
    while (room > 0) {
        const std::size_t frames = Stretch(state, play.Sample, play.End, room, play.Finished);
        if (frames == 0)
            break;
        NoteSectors(state, play.Sample, frames);
        const std::uint64_t after = play.Sample + frames;
        stretches.push_back({ reinterpret_cast<const std::int16_t*>(RingAt(state, play.Sample)), frames,
            // NOTE: the output, which calls this, goes before the shared state.
            [&state, ring, generation = play.Generation, after] {
                std::lock_guard sent(state.Mutex);
                if (state.Feeding.Generation == generation)
                    Written(state, after);
            } });
        play.Sample = after;
        room -= frames;
    }
    state.WrittenSample = play.Sample;
    if (play.Finished)
        state.Wake.notify_all();
    else if (room > 0)
        // Short of audio: the output thread has the output ask again once the reader has caught up.
        state.WantsData = true;
    const bool lines = !state.SilentLines.empty();
    lock.unlock();
    if (lines)
        LogSilentRuns(state);
    return stretches;
}

// --- reader thread ----------------------------------------------------------------------------

bool TDigitalPlayer::PreRolled(const TShared& state)
{
    const std::uint32_t ahead = state.WindowEnd - std::min(state.WindowEnd, state.Consumed);
    return std::int64_t(ahead) * 1000
        >= std::max<std::int64_t>(state.FailingReadMs, FailGuessMs) * CdFramesPerSecond
        || state.WindowEnd >= state.ReadEnd || state.DataEnd != NoEnd;
}

std::uint32_t TDigitalPlayer::Room(const TShared& state)
{
    const std::uint32_t droppable = state.Consumed > state.WindowStart + state.KeepBehind
        ? state.Consumed - state.KeepBehind - state.WindowStart
        : 0;
    const std::uint32_t used = state.WindowEnd - state.WindowStart + state.Pending;
    return state.RingSectors - std::min(state.RingSectors, used) + droppable;
}

std::uint32_t TDigitalPlayer::NextRead(const TShared& state, std::uint32_t& lsn, bool& bursting)
{
    if (!state.Source || state.DataEnd != NoEnd)
        return 0;
    lsn = state.WindowEnd + state.Pending;
    if (lsn >= state.ReadEnd)
        return 0;
    const std::uint32_t ahead = state.WindowEnd - std::min(state.WindowEnd, state.Consumed);
    if (!bursting && ahead >= state.LowWater)
        return 0;
    const std::uint32_t count = std::min({ ReadSectors, Room(state), state.ReadEnd - lsn });
    bursting = count > 0;
    return count;
}

bool TDigitalPlayer::StillReading(const TShared& state, const std::shared_ptr<TSectorSource>& source)
{
    return source == state.Source && state.RequestKind == TRequestKind::Play && state.DataEnd == NoEnd
        && state.WindowEnd + state.Pending < state.ReadEnd;
}

void TDigitalPlayer::Append(TShared& state, const std::uint8_t* sector, TSectorState kind)
{
    if (state.WindowEnd - state.WindowStart >= state.RingSectors)
        ++state.WindowStart;
    const std::size_t slot = state.WindowEnd % state.RingSectors;
    std::uint8_t* to = state.Ring.get() + slot * CdFrameBytes;
    if (sector)
        std::memcpy(to, sector, CdFrameBytes);
    else
        std::memset(to, 0, CdFrameBytes);
    state.RingState[slot] = static_cast<std::uint8_t>(kind);
    ++state.WindowEnd;
}

void TDigitalPlayer::ReadLoop(std::shared_ptr<TShared> shared)
{
    TShared& state = *shared;
    std::vector<std::uint8_t> buffer(std::size_t(ReadSectors) * CdFrameBytes);
    // The source the drive was asked to read at ReadSpeed, until it gets its own speed back.
    std::shared_ptr<TSectorSource> spedUp;

    // What the reader knows of the play it reads (by epoch): the longest a failing read of its
    // source has taken, one past the last sector read, since when the drive has not been ready,
    // and the sectors passed over unread that may still be tried again, in disc order.
    struct THole {
        std::uint32_t From, To;
        bool Tried; // failed as a whole: by halves from now on
    };
    std::uint64_t epoch = 0;
    std::shared_ptr<TSectorSource> known;
    std::int64_t slowestFailMs = 0;
    std::int64_t slowestReadMs = 0; // of the reads that read
    // Reads that failed while the play waited to be heard.
    int preRollFailures = 0;
    std::uint32_t lastRead = 0;
    std::int64_t notReadySince = -1;
    std::deque<THole> holes;
    std::size_t repair = 0; // the hole the repair in flight is for
    // One past the last sector a failing read began at, for the rule of GiveUpSectors.
    std::uint32_t lastFailed = 0;

    // Quiet listening: the read-ahead file and the source its sectors are of (once the file
    // failed, the player reads as without it); sectors read to be put into it once the lock is let
    // go of; whether a read ahead goes on, and the sector where one failed, past which none is
    // made until the ring has reached it; the source the drive was last read from, and the one
    // whose motor was stopped.
    TReadAheadStore store(state.QuietFolder, QuietStoreSectors);
    const bool quietWanted = !state.QuietFolder.empty();
    bool storeFailed = false;
    std::shared_ptr<TSectorSource> storeSource;
    struct TPut {
        std::uint32_t Lsn, Count;
        const std::uint8_t* Sectors;
    };
    std::vector<TPut> puts;
    bool lookingAhead = false;
    std::uint32_t blockedAt = NoEnd;
    std::shared_ptr<TSectorSource> driven, rested;
    const auto quiet = [&] { return store.IsOpen() && !storeFailed; };

    // A failed read being narrowed down: the pending sectors [WindowEnd, To). Good sectors are
    // read one by one from the left; after the first bad one, the longest good tail is searched
    // for by halves (it is read whole, and kept in Tail), and what lies between the two is tried
    // sector by sector only when there is time for all of it. Past the end of the data: sector by
    // sector up to where it ends.
    enum class TPhase { Left, Tail, Between, NoData };
    struct {
        TPhase Phase = TPhase::Left;
        std::uint32_t To = 0;
        std::uint32_t Lo = 0, Hi = 0; // the good tail starts in [Lo, Hi]; [Hi, To) is read
        std::uint32_t BetweenEnd = 0; // Between: tried up to here, then the bad sector before Hi
        std::vector<std::uint8_t> Tail;
    } narrow;

    enum class TTask { None, Fresh, Narrow, Repair, Feed, Ahead };
    std::unique_lock lock(state.Mutex);
    auto giveSpeedBack = [&] {
        lock.unlock();
        spedUp->SetReadSpeed(0);
        spedUp = nullptr;
        lock.lock();
    };
    // Only an output waiting for audio is woken: one waiting for room in the sink sleeps on.
    auto wakeOutput = [&] {
        if (state.WantsData)
            state.Wake.notify_all();
    };
    auto aheadMs = [&] {
        return std::int64_t(state.WindowEnd - std::min(state.WindowEnd, state.Consumed)) * 1000
            / CdFramesPerSecond;
    };
    auto sectorsOf
        = [](std::int64_t ms) { return static_cast<std::uint32_t>((ms * CdFramesPerSecond + 999) / 1000); };
    auto failedIn = [&](std::int64_t ms) {
        slowestFailMs = std::max(slowestFailMs, ms);
        state.FailingReadMs = slowestFailMs;
    };
    // Another read that may fail is made only while what is read ahead outlasts two of them (a
    // drive slower than that cannot be kept up with: it is given all there is).
    auto required = [&] {
        return std::min<std::int64_t>(
            2 * slowestFailMs, std::int64_t(state.LowWater) * 1000 / CdFramesPerSecond);
    };
    // While the play waits to be heard a failing read delays it instead, for PreRollMaxMs at most.
    auto affordable = [&](std::uint32_t failures = 1) {
        return aheadMs() >= required() + std::int64_t(failures - 1) * slowestFailMs
            || (state.PreRolling
                && state.Loop->NowMs() - state.PreRollSinceMs + std::int64_t(failures) * slowestFailMs
                    <= PreRollMaxMs);
    };
    // A drive that has read nothing for GiveUpSectors of audio: the play ends where the silence
    // begins, unless the listener is already past it.
    auto judge = [&] {
        if (state.DataEnd != NoEnd || lastFailed < lastRead + GiveUpSectors)
            return;
        state.DataEnd = std::max(lastRead, state.Consumed);
        state.Pending = 0;
        holes.clear();
        LogLine(TLogCategory::Cdio,
            "the drive has read nothing from sector " + std::to_string(lastRead) + " for "
                + std::to_string(GiveUpSectors / CdFramesPerSecond) + " s of audio; the play ends");
    };
    auto appendRead = [&](const std::uint8_t* sectors, std::uint32_t count, bool fromStore = false) {
        if (quiet() && !fromStore && count > 0)
            puts.push_back({ state.WindowEnd, count, sectors });
        for (std::uint32_t i = 0; i < count; ++i)
            Append(state, sectors + std::size_t(i) * CdFrameBytes, TSectorState::Read);
        if (count > 0)
            lastRead = state.WindowEnd;
    };
    // Pending sectors up to end passed over for now, as silence; tried again further on if there
    // is time.
    auto passOver = [&](std::uint32_t end, bool tried) {
        if (end <= state.WindowEnd)
            return;
        holes.push_back({ state.WindowEnd, end, tried });
        while (state.WindowEnd < end)
            Append(state, nullptr, TSectorState::Unread);
    };
    // Pending sectors resolved up to the good tail: what is left between is passed over, then the
    // bad sector before the tail, then the tail.
    auto finishNarrowing = [&] {
        if (narrow.Phase == TPhase::Between || narrow.Phase == TPhase::Tail) {
            const bool badBefore = narrow.Phase == TPhase::Between && narrow.BetweenEnd < narrow.Hi;
            passOver(badBefore ? narrow.Hi - 1 : narrow.Hi, true);
            if (badBefore)
                Append(state, nullptr, TSectorState::Unreadable);
            appendRead(narrow.Tail.data(), narrow.To - narrow.Hi);
        }
        state.Pending = 0;
    };

    // Quiet listening, under the lock: the play's order from the listener on, as stretches of the
    // disc (the rest of the play, then what the play list plays after it).
    auto order = [&] {
        TFrameRanges pieces;
        pieces.emplace_back(std::min(state.Consumed, state.ReadEnd), state.ReadEnd);
        pieces.insert(pieces.end(), state.After.begin(), state.After.end());
        return pieces;
    };
    // The first sector past what the ring holds that the file lacks, in the play's order; how many
    // follow it unread, and how far ahead of the listener it lies. False when everything is read,
    // up to a sector a read ahead could not read.
    auto unread = [&](std::uint32_t& lsn, std::uint32_t& count, std::uint32_t& ahead) {
        std::uint32_t offset = 0;
        bool first = true;
        for (const auto& [from, to] : order()) {
            std::uint32_t at = first ? std::clamp(state.WindowEnd + state.Pending, from, to) : from;
            first = false;
            const std::uint32_t end = blockedAt >= at && blockedAt < to ? blockedAt : to;
            at += store.Held(at, end - at);
            if (at < end) {
                lsn = at;
                count = store.Unheld(at, end - at);
                ahead = offset + (at - from);
                return true;
            }
            if (end == blockedAt)
                return false;
            offset += to - from;
        }
        return false;
    };
    // Read ahead past the ring: from below QuietLowWaterSectors ahead of the listener, up to
    // QuietAheadSectors, while the file has room.
    auto lookAhead = [&](std::uint32_t& lsn, std::uint32_t& count) {
        std::uint32_t ahead = 0;
        const bool unreadLeft = quiet() && state.Source == storeSource && state.DataEnd == NoEnd
            && (state.RequestKind == TRequestKind::Play || state.RequestKind == TRequestKind::Pause)
            && unread(lsn, count, ahead);
        lookingAhead = unreadLeft && ahead < QuietAheadSectors
            && (lookingAhead || ahead < QuietLowWaterSectors) && store.Room(StillNeeded(order()));
        // Resting: the output wakes the reader once the listener has come that close.
        state.ReadAgainAt = unreadLeft && !lookingAhead && ahead >= QuietLowWaterSectors
            ? state.Consumed + (ahead - QuietLowWaterSectors) + 1
            : NoEnd;
        if (lookingAhead)
            count = std::min({ count, ReadSectors, QuietAheadSectors - ahead });
        return lookingAhead;
    };
    // The drive still has something to read for the play, now or later.
    auto readingOn = [&](const std::shared_ptr<TSectorSource>& source) {
        if (!quiet() || source != storeSource)
            return StillReading(state, source);
        std::uint32_t lsn = 0, count = 0, ahead = 0;
        return source == state.Source && state.RequestKind == TRequestKind::Play && state.DataEnd == NoEnd
            && unread(lsn, count, ahead);
    };
    // Lets go of the lock to put what was read into the file.
    auto flushPuts = [&] {
        const auto needed = StillNeeded(order());
        const auto todo = std::exchange(puts, {});
        lock.unlock();
        bool put = true;
        for (const TPut& p : todo)
            put = put && store.Put(p.Lsn, p.Count, p.Sectors, needed);
        lock.lock();
        if (!put) {
            storeFailed = true;
            std::fprintf(stderr, "pelmora: %s; the drive is read as without Quiet\n", store.Error().c_str());
        }
    };

    // Under the lock: the next read to make, doing on the way what needs no drive.
    auto plan = [&](std::uint32_t& lsn, std::uint32_t& count) {
        if (state.Epoch != epoch) {
            epoch = state.Epoch;
            if (known != state.Source) {
                slowestFailMs = slowestReadMs = 0;
                state.FailingReadMs = 0;
            }
            known = state.Source;
            lastRead = state.WindowEnd;
            lastFailed = 0;
            notReadySince = -1;
            holes.clear();
            preRollFailures = 0;
        }
        // What a read ahead could not read is the ring's now.
        if (blockedAt >= state.WindowStart && blockedAt < state.WindowEnd)
            blockedAt = NoEnd;
        if (!state.Source || state.DataEnd != NoEnd)
            return TTask::None;
        if (state.Pending > 0) {
            switch (narrow.Phase) {
            case TPhase::NoData:
                lsn = state.WindowEnd;
                count = 1;
                return TTask::Narrow;
            case TPhase::Left:
                if (affordable()) {
                    lsn = state.WindowEnd;
                    count = 1;
                    return TTask::Narrow;
                }
                // The bad sector is among those left: they fail as a whole.
                passOver(narrow.To, true);
                state.Pending = 0;
                break;
            case TPhase::Tail:
                if (narrow.Lo < narrow.Hi && affordable()) {
                    lsn = (narrow.Lo + narrow.Hi) / 2;
                    count = narrow.To - lsn;
                    return TTask::Narrow;
                }
                if (narrow.Lo == narrow.Hi && narrow.Hi - 1 > state.WindowEnd
                    && affordable(narrow.Hi - 1 - state.WindowEnd)) {
                    // Between the first bad sector and the one before the tail: time for all.
                    narrow.Phase = TPhase::Between;
                    narrow.BetweenEnd = narrow.Hi - 1;
                    lsn = state.WindowEnd;
                    count = 1;
                    return TTask::Narrow;
                }
                if (narrow.Lo == narrow.Hi) {
                    // Found: the sector before the tail is bad, those between passed over.
                    narrow.Phase = TPhase::Between;
                    narrow.BetweenEnd = state.WindowEnd;
                }
                finishNarrowing();
                break;
            case TPhase::Between:
                if (state.WindowEnd < narrow.BetweenEnd && affordable()) {
                    lsn = state.WindowEnd;
                    count = 1;
                    return TTask::Narrow;
                }
                narrow.BetweenEnd = state.WindowEnd;
                finishNarrowing();
                break;
            }
            judge();
            wakeOutput();
            if (state.DataEnd != NoEnd)
                return TTask::None;
        }
        if (affordable() && !holes.empty()) {
            // Sectors passed over untried first, as they are likelier to be read, and in whole
            // requests (those followed by read audio before those followed by more silence, likely
            // the inside of a long scratch); then those that failed as a whole by halves from their
            // far end, where a short scratch that began in them has ended. Each only where the
            // listener will not have got to once a read that reads is done: one that fails there
            // gains nothing, and there is audio enough to outlast it. Nothing is taken while the
            // play waits to be heard.
            const std::uint32_t from = std::max(state.Consumed, state.Writing)
                + (state.PreRolling ? 0 : sectorsOf(slowestReadMs + RepairMarginMs));
            for (auto h = holes.begin(); h != holes.end();) {
                h->From = std::max(h->From, from);
                h = h->From < h->To ? h + 1 : holes.erase(h);
            }
            if (!holes.empty()) {
                const auto followedByAudio = [&](const THole& h) {
                    return h.To >= state.WindowEnd
                        || static_cast<TSectorState>(state.RingState[h.To % state.RingSectors])
                        == TSectorState::Read;
                };
                auto hole = std::find_if(holes.begin(), holes.end(),
                    [&](const THole& h) { return !h.Tried && followedByAudio(h); });
                if (hole == holes.end())
                    hole = std::find_if(holes.begin(), holes.end(), [](const THole& h) { return !h.Tried; });
                if (hole == holes.end())
                    hole = holes.begin();
                repair = static_cast<std::size_t>(hole - holes.begin());
                lsn = hole->Tried ? hole->From + (hole->To - hole->From) / 2 : hole->From;
                count = std::min(ReadSectors, hole->To - lsn);
                return TTask::Repair;
            }
        }
        // Quiet listening: what the file holds goes into the ring from there, and the drive is
        // read for what it lacks only.
        const auto fromFile = [&] {
            if (!quiet())
                return false;
            if (const std::uint32_t held = store.Held(lsn, count)) {
                count = held;
                return true;
            }
            count = store.Unheld(lsn, count);
            return false;
        };
        count = NextRead(state, lsn, state.Bursting);
        if (count > 0 && fromFile())
            return TTask::Feed;
        if (count > 0 && state.WindowEnd > lastRead && !affordable()) {
            // Deep in a run of failures with little read ahead: pass over enough to outlast two
            // failing reads before the next try.
            passOver(state.WindowEnd
                    + std::min({ std::max(ReadSectors, sectorsOf(required())), Room(state),
                        state.ReadEnd - state.WindowEnd }),
                false);
            judge();
            wakeOutput();
            if (state.DataEnd != NoEnd)
                return TTask::None;
            count = NextRead(state, lsn, state.Bursting);
            if (count > 0 && fromFile())
                return TTask::Feed;
        }
        if (count > 0)
            return TTask::Fresh;
        return lookAhead(lsn, count) ? TTask::Ahead : TTask::None;
    };

    while (!state.Quit) {
        // Quiet listening: the file is of one disc, made when a play first needs it.
        if (store.IsOpen() && (storeFailed || storeSource != state.Source)) {
            puts.clear();
            lock.unlock();
            store.Close();
            lock.lock();
            blockedAt = NoEnd;
            lookingAhead = false;
            state.ReadAgainAt = NoEnd;
            continue;
        }
        if (quietWanted && !storeFailed && !store.IsOpen() && state.Source
            && state.RequestKind == TRequestKind::Play) {
            auto source = state.Source;
            lock.unlock();
            const bool opened = store.Open();
            if (!opened)
                std::fprintf(
                    stderr, "pelmora: %s; the drive is read as without Quiet\n", store.Error().c_str());
            lock.lock();
            storeFailed = !opened;
            storeSource = std::move(source);
            continue;
        }
        // What was read goes into the file before the next read is planned (it is then held), and
        // before the buffers it lies in are read into again.
        if (!puts.empty()) {
            flushPuts();
            continue;
        }
        std::uint32_t lsn = 0;
        std::uint32_t count = 0;
        const TTask task = plan(lsn, count);
        if (!puts.empty()) {
            // Only a play elsewhere (or another disc) undoes what plan did, in an epoch of its own.
            const std::uint64_t planned = state.Epoch;
            flushPuts();
            if (state.Epoch != planned || storeFailed)
                continue;
        }
        if (state.PreRolling) {
            // A play whose first seconds failed a read waits on for the sectors passed over untried,
            // likely read at once, that it would otherwise take as silence the moment it starts;
            // but not through a second failure.
            const bool untried = preRollFailures == 1
                && std::any_of(holes.begin(), holes.end(), [](const THole& h) { return !h.Tried; });
            const bool waited
                = preRollFailures == 0 && state.Loop->NowMs() - state.PreRollSinceMs >= PreRollMaxMs;
            if (task == TTask::None || (!untried && (PreRolled(state) || waited))) {
                // Heard from now on: a read under way that fails finds audio enough for it.
                state.PreRolling = false;
                state.Wake.notify_all();
            }
        }
        if (driven && driven != state.Source)
            driven = nullptr;
        if (task == TTask::None) {
            if (spedUp && !readingOn(spedUp)) {
                giveSpeedBack();
                continue;
            }
            const bool playing = state.OutputPlaying || state.RequestKind == TRequestKind::Pause;
            if (quiet() && driven && playing) {
                // Nothing to read for a while: the motor rests.
                auto source = std::exchange(driven, nullptr);
                lock.unlock();
                source->StopMotor();
                lock.lock();
                rested = std::move(source);
                continue;
            }
            if (rested) {
                // Given back once the disc has gone, or a while after the last play ended; it may
                // spin from then on, until a play rests it again.
                if (rested != state.Source
                    || (!playing && state.Loop->NowMs() - state.EndedAtMs >= ReleaseMs)) {
                    auto source = std::exchange(rested, nullptr);
                    lock.unlock();
                    source->ReleaseMotor();
                    lock.lock();
                    driven = std::move(source);
                    continue;
                }
                if (!playing) {
                    state.ReadWake.wait_for(lock, std::chrono::milliseconds(ReleasePollMs));
                    continue;
                }
            }
            state.ReadWake.wait(lock);
            continue;
        }
        auto source = state.Source;
        const std::uint64_t readEpoch = state.Epoch;
        if (task == TTask::Feed) {
            lock.unlock();
            const bool fed = store.Read(lsn, count, buffer.data());
            lock.lock();
            if (!fed) {
                storeFailed = true;
                std::fprintf(stderr,
                    "pelmora: the read-ahead file could not be read back; the drive is read as without "
                    "Quiet\n");
            } else if (readEpoch == state.Epoch && state.Source == source && state.WindowEnd == lsn
                && state.Pending == 0) {
                appendRead(buffer.data(), count, true);
                wakeOutput();
            }
            continue;
        }
        state.ReaderReading = true;
        lock.unlock();

        if (spedUp != source) {
            if (spedUp)
                spedUp->SetReadSpeed(0);
            if (quiet())
                source->SetQuietReadSpeed(ReadSpeed);
            else
                source->SetReadSpeed(ReadSpeed);
            spedUp = source;
        }
        const std::int64_t began = state.Loop->NowMs();
        TSectorRead result = source->Read(lsn, count, buffer.data());
        const std::int64_t now = state.Loop->NowMs();
        if (result == TSectorRead::NotReady) {
            if (notReadySince < 0)
                notReadySince = began;
            if (now - notReadySince < NotReadyGiveUpMs) {
                // Spinning up: asked again in a moment, as the same read.
                state.Loop->Sleep(NotReadyRetryMs);
                lock.lock();
                state.ReaderReading = false;
                continue;
            }
            result = TSectorRead::NoData;
        }
        notReadySince = -1;

        lock.lock();
        state.ReaderReading = false;
        // The read has started the motor if it rested.
        driven = source;
        if (rested == source)
            rested = nullptr;
        if (task == TTask::Ahead) {
            if (state.Source == source && quiet()) {
                if (result == TSectorRead::Read) {
                    puts.push_back({ lsn, count, buffer.data() });
                } else {
                    // Left to the ring, with the rules for a scratch, once the listener nears it.
                    blockedAt = lsn;
                    lookingAhead = false;
                    if (result == TSectorRead::Unreadable)
                        failedIn(now - began);
                }
            }
            continue;
        }
        if (readEpoch != state.Epoch || state.Source != source) {
            // Read for a play that has gone on elsewhere: still the disc's audio.
            if (quiet() && result == TSectorRead::Read && state.Source == source)
                puts.push_back({ lsn, count, buffer.data() });
            continue;
        }
        if (result == TSectorRead::Read)
            slowestReadMs = std::max(slowestReadMs, now - began);
        if (result == TSectorRead::Unreadable) {
            failedIn(now - began);
            if (state.PreRolling)
                ++preRollFailures;
            // Nothing read up to here at least (the sectors passed over unread count once a read
            // beyond them fails too).
            lastFailed = std::max(lastFailed, lsn + 1);
        }
        const bool read = result == TSectorRead::Read;
        switch (task) {
        case TTask::Fresh:
            if (read) {
                appendRead(buffer.data(), count);
            } else if (count > 1) {
                // Narrowed down from here, so that every sector the drive can read is heard.
                state.Pending = count;
                narrow.Phase = result == TSectorRead::NoData ? TPhase::NoData : TPhase::Left;
                narrow.To = lsn + count;
            } else if (result == TSectorRead::Unreadable) {
                Append(state, nullptr, TSectorState::Unreadable);
            } else {
                state.DataEnd = lsn;
            }
            break;
        case TTask::Narrow:
            if (narrow.Phase == TPhase::Tail) {
                if (read) {
                    narrow.Hi = lsn;
                    narrow.Tail.assign(buffer.begin(), buffer.begin() + std::ptrdiff_t(count) * CdFrameBytes);
                } else {
                    narrow.Lo = lsn + 1;
                }
                break;
            }
            if (result == TSectorRead::NoData) {
                state.DataEnd = lsn;
                state.Pending = 0;
                break;
            }
            --state.Pending;
            if (read) {
                appendRead(buffer.data(), 1);
            } else {
                Append(state, nullptr, TSectorState::Unreadable);
                if (narrow.Phase == TPhase::Left && state.WindowEnd < narrow.To) {
                    narrow.Phase = TPhase::Tail;
                    narrow.Lo = state.WindowEnd;
                    narrow.Hi = narrow.To;
                    narrow.Tail.clear();
                }
            }
            break;
        case TTask::Repair: {
            if (result == TSectorRead::NoData) {
                holes.clear();
                break;
            }
            // The hole becomes what is still in doubt: before the read (failing as a whole still
            // when the read ones lie past the bad sector), what the read failed as a whole, and
            // after it.
            const THole hole = holes[repair];
            holes.erase(holes.begin() + std::ptrdiff_t(repair));
            const THole parts[] = {
                { hole.From, lsn, read && hole.Tried },
                { lsn, !read && count > 1 ? lsn + count : lsn, true },
                { lsn + count, hole.To, false },
            };
            std::size_t place = repair;
            for (const THole& part : parts)
                if (part.From < part.To)
                    holes.insert(holes.begin() + std::ptrdiff_t(place++), part);
            if (!read && count > 1)
                break;
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t at = lsn + i;
                // The listener may have got there meanwhile (the sink may be reading it); then
                // it stays silence.
                if (at < std::max({ state.WindowStart, state.Consumed, state.Writing })
                    || at >= state.WindowEnd)
                    continue;
                const std::size_t slot = at % state.RingSectors;
                if (read)
                    std::memcpy(state.Ring.get() + slot * CdFrameBytes,
                        buffer.data() + std::size_t(i) * CdFrameBytes, CdFrameBytes);
                state.RingState[slot]
                    = static_cast<std::uint8_t>(read ? TSectorState::Read : TSectorState::Unreadable);
            }
            if (read) {
                lastRead = std::max(lastRead, lsn + count);
                if (quiet())
                    puts.push_back({ lsn, count, buffer.data() });
            }
            break;
        }
        case TTask::None:
        case TTask::Feed:
        case TTask::Ahead:
            break;
        }
        judge();
        wakeOutput();
    }
    if (spedUp)
        giveSpeedBack();
    lock.unlock();
    if (rested)
        rested->ReleaseMotor();
    // The read-ahead goes before the player is taken for gone.
    store.Close();
    lock.lock();
    state.ReaderEnded = true;
    state.Wake.notify_all();
}
