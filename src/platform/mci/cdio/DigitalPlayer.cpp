#include "platform/mci/cdio/DigitalPlayer.h"

#include "platform/mci/cdio/CdioDisc.h"
#include "platform/mci/cdio/DiscToc.h"
#include "runtime/EventLoop.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>

namespace {

constexpr std::uint32_t NO_END = UINT32_MAX;
constexpr int DRAIN_POLL_MS = 40;
constexpr int DRAIN_GRACE_MS = 100;

std::uint64_t SampleOf(std::uint32_t frame)
{
    return std::uint64_t(frame - CD_LEAD_IN_FRAMES) * CD_SAMPLES_PER_FRAME;
}

std::uint32_t FrameOf(std::uint64_t sample)
{
    return static_cast<std::uint32_t>(sample / CD_SAMPLES_PER_FRAME) + CD_LEAD_IN_FRAMES;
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

constexpr const char* PLAY_ENDS = "; the play ends";

constexpr std::size_t RING_BYTES = std::size_t(TDigitalPlayer::BUFFER_SECTORS) * CD_FRAME_BYTES;

} // namespace

// Straight from the system, so that it goes back to the system when let go of, and so that no
// page of it is resident before audio is read into it.
TDigitalPlayer::TRing TDigitalPlayer::AllocateRing()
{
    void* ring = mmap(nullptr, RING_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return TRing(ring == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(ring));
}

void TDigitalPlayer::TRingRelease::operator()(std::uint8_t* ring) const
{
    munmap(ring, RING_BYTES);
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

TDigitalPlayer::TDigitalPlayer(TEventLoop& loop, TSinkFactory sinks)
    : FLoop(loop)
    , FGui(std::make_shared<TGuiState>())
    , FShared(std::make_shared<TShared>())
{
    FShared->Loop = &loop;
    FShared->Gui = FGui;
    FShared->SinkFactory = std::move(sinks);
    FOutputThread = std::thread([shared = FShared] { OutputLoop(shared); });
    std::thread([shared = FShared] { ReadLoop(shared); }).detach();
}

TDigitalPlayer::~TDigitalPlayer()
{
    TShared& S = *FShared;
    std::unique_lock lock(S.Mutex);
    S.Quit = true;
    S.Wake.notify_all();
    S.ReadWake.notify_all();
    // NOTE: an output can block for ever (a sound server that froze), and the reader for
    // seconds (a scratched disc): neither is waited for longer than this. They end by
    // themselves and let go of the shared state then.
    const bool ended
        = S.Wake.wait_for(lock, std::chrono::milliseconds(QUIT_WAIT_MS), [&] { return S.OutputEnded; });
    lock.unlock();
    if (ended)
        FOutputThread.join();
    else
        FOutputThread.detach();
}

// --- GUI thread -------------------------------------------------------------------------------

void TDigitalPlayer::Request(TRequestKind kind, std::shared_ptr<TSectorSource> source,
    std::uint64_t startSample, std::uint32_t endLsn, std::uint64_t resumes)
{
    TShared& S = *FShared;
    const std::uint64_t generation = ++FGui->Generation;
    {
        std::lock_guard lock(S.Mutex);
        S.RequestGeneration = generation;
        S.RequestKind = kind;
        S.RequestSource = std::move(source);
        S.RequestStart = startSample;
        S.RequestEnd = endLsn;
        S.RequestResumes = resumes;
    }
    S.Wake.notify_all();
}

bool TDigitalPlayer::OpenOutput()
{
    TShared& S = *FShared;
    std::unique_lock lock(S.Mutex);
    if (S.SinkOpen)
        return true;
    if (S.OpenWanted != S.OpenAnswered) {
        std::fprintf(stderr, "pelmora: the sound output has not answered yet; cannot play\n");
        return false;
    }
    const std::uint64_t wanted = ++S.OpenWanted;
    S.Wake.notify_all();
    if (!S.Wake.wait_for(
            lock, std::chrono::milliseconds(OPEN_WAIT_MS), [&] { return S.OpenAnswered == wanted; })) {
        std::fprintf(
            stderr, "pelmora: the sound output did not answer within %d ms; cannot play\n", OPEN_WAIT_MS);
        return false;
    }
    return S.SinkOpen;
}

MCIERROR TDigitalPlayer::Play(
    std::shared_ptr<TCdioDisc> disc, std::uint32_t from, std::uint32_t to, TCdDrive::TPlayEnded onEnd)
{
    return PlaySource(std::move(disc), from, to, std::move(onEnd));
}

MCIERROR TDigitalPlayer::PlaySource(
    std::shared_ptr<TSectorSource> source, std::uint32_t from, std::uint32_t to, TCdDrive::TPlayEnded onEnd)
{
    if (!source)
        return MCIERR_DEVICE_NOT_READY;
    if (from < CD_LEAD_IN_FRAMES || to <= from)
        return MCIERR_OUTOFRANGE;
    TGuiState& gui = *FGui;
    if (!OpenOutput()) {
        // Nothing plays without an output: a play still counted as playing has died with it,
        // and its end is told now rather than dropped as superseded.
        if (gui.State == TState::Playing) {
            gui.RestFrame = PositionFrame();
            gui.State = TState::Stopped;
            PostPlayGone(FLoop, FGui, std::move(gui.OnEnd), TPlayEnd::Failed);
            gui.OnEnd = nullptr;
        }
        return MCIERR_HARDWARE;
    }
    const bool resume = gui.State == TState::Paused && gui.Source == source && from == gui.PauseFrame;
    Request(TRequestKind::Play, source, SampleOf(from), to - CD_LEAD_IN_FRAMES,
        resume ? gui.PausedGeneration : 0);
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
        Request(TRequestKind::Halt);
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
    if (gui.State == TState::Playing)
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
    TShared& S = *FShared;
    std::lock_guard lock(S.Mutex);
    S.Source = nullptr;
    S.Ring.reset();
    S.WindowStart = S.WindowEnd = 0;
    S.Bursting = false;
    ++S.Epoch;
}

void TDigitalPlayer::DiscGone()
{
    auto onEnd = FGui->State == TState::Playing ? std::move(FGui->OnEnd) : nullptr;
    Reset(0);
    PostPlayGone(FLoop, FGui, std::move(onEnd));
}

std::uint32_t TDigitalPlayer::PositionFrame()
{
    TShared& S = *FShared;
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
        std::lock_guard lock(S.Mutex);
        if (S.HeardGeneration != gui.Generation)
            return gui.PlayFrom;
        // The output measures what is heard once a write; in between the listener hears on at
        // the sample rate, no further than what the sink has taken.
        const std::int64_t since = std::max<std::int64_t>(FLoop.NowMs() - S.HeardAtMs, 0);
        heard = std::min(S.WrittenSample, S.HeardSample + std::uint64_t(since) * CD_SAMPLE_RATE / 1000);
    }
    if (gui.AnsweredGeneration == gui.Generation)
        heard = std::max(heard, gui.AnsweredSample);
    FGui->AnsweredGeneration = gui.Generation;
    FGui->AnsweredSample = heard;
    return std::clamp(FrameOf(heard), gui.PlayFrom, gui.PlayTo);
}

// --- output thread ----------------------------------------------------------------------------

void TDigitalPlayer::OpenSink(TShared& S, std::unique_lock<std::mutex>& lock)
{
    lock.unlock();
    std::unique_ptr<TAudioSink> sink;
    OutputCall("; cannot play", [&] {
        sink = S.SinkFactory();
        if (!sink)
            throw EAudioError("no sound output");
    });
    lock.lock();
    S.Sink = std::move(sink);
    S.SinkOpen = S.Sink != nullptr;
}

void TDigitalPlayer::DropSink(TShared& S, std::unique_lock<std::mutex>& lock)
{
    S.SinkOpen = false;
    lock.unlock();
    try {
        S.Sink->Close();
    } catch (...) {
        // A sink that has failed may fail again on its way out; it has had its say.
    }
    S.Sink.reset();
    lock.lock();
}

void TDigitalPlayer::OutputLoop(std::shared_ptr<TShared> shared)
{
    TShared& S = *shared;
    std::unique_lock lock(S.Mutex);
    std::uint64_t handled = 0;
    for (;;) {
        S.Wake.wait(
            lock, [&] { return S.Quit || S.RequestGeneration != handled || S.OpenWanted != S.OpenAnswered; });
        if (S.Quit)
            break;
        if (S.OpenWanted != S.OpenAnswered) {
            const std::uint64_t wanted = S.OpenWanted;
            if (!S.Sink)
                OpenSink(S, lock);
            S.OpenAnswered = wanted;
            S.Wake.notify_all();
            continue;
        }
        handled = S.RequestGeneration;
        if (S.RequestKind == TRequestKind::Play)
            RunPlay(S, lock, handled);
    }
    if (S.Sink) {
        lock.unlock();
        OutputCall("", [&] {
            S.Sink->Flush();
            S.Sink->Close();
        });
        S.Sink.reset();
        lock.lock();
    }
    S.OutputEnded = true;
    S.Wake.notify_all();
}

void TDigitalPlayer::RunPlay(TShared& S, std::unique_lock<std::mutex>& lock, std::uint64_t generation)
{
    // A resume starts at the exact sample its pause left off, a little past the paused frame.
    const bool resume = S.RequestResumes != 0 && S.RequestResumes == S.InterruptedGeneration;
    const std::uint64_t start = resume ? std::max(S.InterruptedSample, S.RequestStart) : S.RequestStart;
    const std::uint32_t startLsn = static_cast<std::uint32_t>(start / CD_SAMPLES_PER_FRAME);
    const std::uint64_t end = std::uint64_t(S.RequestEnd) * CD_SAMPLES_PER_FRAME;
    if (!S.Ring)
        S.Ring = AllocateRing();
    if (!S.Ring) {
        std::fprintf(stderr, "pelmora: no memory to read the disc ahead into; cannot play\n");
        if (!S.Quit)
            PostPlayEnd(*S.Loop, S.Gui, generation, FrameOf(start), TPlayEnd::Failed);
        return;
    }
    if (S.RequestSource != S.Source || startLsn < S.WindowStart || startLsn > S.WindowEnd) {
        S.Source = S.RequestSource;
        S.WindowStart = S.WindowEnd = startLsn;
        S.DataEnd = NO_END;
        S.BadCount = 0;
        S.Bursting = false;
    }
    // A read in flight was sized for the old play's place; it is dropped rather than let it
    // push out sectors this play needs.
    ++S.Epoch;
    S.ReadEnd = S.RequestEnd;
    S.Consumed = startLsn;
    S.HeardGeneration = generation;
    S.HeardSample = start;
    S.HeardAtMs = S.Loop->NowMs();
    S.WrittenSample = start;
    S.ReadWake.notify_all();

    // The output failed since the play was asked for (or between plays): a fresh one is tried.
    if (!S.Sink)
        OpenSink(S, lock);
    if (!S.Sink) {
        if (!S.Quit)
            PostPlayEnd(*S.Loop, S.Gui, generation, FrameOf(start), TPlayEnd::Failed);
        return;
    }
    TAudioSink& sink = *S.Sink;
    const std::uint64_t base = sink.FramesWritten();
    // What the listener has heard of this play, from the sink's count.
    auto heardNow = [&] {
        const std::uint64_t frames = sink.FramesHeard();
        return start + (frames > base ? frames - base : 0);
    };

    std::vector<std::int16_t> samples(std::size_t(WRITE_SECTORS) * CD_SAMPLES_PER_FRAME * CD_CHANNELS);
    std::uint64_t sample = start;
    bool finished = false;
    bool failed = false;

    while (!S.Quit && S.RequestGeneration == generation) {
        const std::uint64_t dataEnd = S.DataEnd == NO_END
            ? end
            : std::min<std::uint64_t>(end, std::uint64_t(S.DataEnd) * CD_SAMPLES_PER_FRAME);
        if (sample >= dataEnd) {
            finished = true;
            break;
        }
        const std::uint64_t available = std::uint64_t(S.WindowEnd) * CD_SAMPLES_PER_FRAME;
        if (available <= sample) {
            S.Wake.wait(lock);
            continue;
        }
        const std::size_t frames = static_cast<std::size_t>(std::min(
            { available - sample, dataEnd - sample, std::uint64_t(WRITE_SECTORS) * CD_SAMPLES_PER_FRAME }));
        // Copy out sector by sector: the ring wraps at sector boundaries.
        std::size_t done = 0;
        while (done < frames) {
            const std::uint64_t at = sample + done;
            const std::uint32_t lsn = static_cast<std::uint32_t>(at / CD_SAMPLES_PER_FRAME);
            const std::size_t offset = static_cast<std::size_t>(at % CD_SAMPLES_PER_FRAME);
            const std::size_t part = std::min<std::size_t>(CD_SAMPLES_PER_FRAME - offset, frames - done);
            const std::uint8_t* bytes = S.Ring.get() + std::size_t(lsn % BUFFER_SECTORS) * CD_FRAME_BYTES
                + offset * CD_SAMPLE_FRAME_BYTES;
            ConvertCdSamples(bytes, samples.data() + done * CD_CHANNELS, part * CD_CHANNELS);
            done += part;
        }
        sample += frames;
        S.Consumed = static_cast<std::uint32_t>(sample / CD_SAMPLES_PER_FRAME);
        // The reader sleeps through a burst's worth of writes, woken only once it has a read to make.
        std::uint32_t readFrom = 0;
        bool bursting = S.Bursting;
        if (NextRead(S, readFrom, bursting) > 0)
            S.ReadWake.notify_one();
        lock.unlock();
        std::uint64_t heard = 0;
        const bool written = OutputCall(PLAY_ENDS, [&] {
            sink.Write(samples.data(), frames);
            heard = heardNow();
        });
        lock.lock();
        if (!written) {
            failed = true;
            break;
        }
        S.HeardSample = heard;
        S.HeardAtMs = S.Loop->NowMs();
        S.WrittenSample = sample;
    }

    if (finished) {
        // Data that ends before the play does could not be read: what was read is heard, and
        // then the play has failed.
        const bool unreadable = S.DataEnd != NO_END && std::uint64_t(S.DataEnd) * CD_SAMPLES_PER_FRAME < end;
        if (unreadable)
            std::fprintf(stderr, "pelmora: sector %u of the disc cannot be read%s\n", S.DataEnd, PLAY_ENDS);
        // Wait until the listener has heard the end, still answering a later request at once.
        // NOTE: a sound server may go on reporting its own latency once the stream has run dry,
        // so the wait is bounded by what was pending when it began.
        const std::int64_t began = S.Loop->NowMs();
        std::int64_t budget = -1;
        for (;;) {
            lock.unlock();
            std::uint64_t heard = 0;
            const bool answered = OutputCall(PLAY_ENDS, [&] { heard = heardNow(); });
            const std::uint64_t left = sample - std::min(sample, heard);
            const auto leftMs
                = static_cast<std::int64_t>((left * 1000 + CD_SAMPLE_RATE - 1) / CD_SAMPLE_RATE);
            if (budget < 0)
                budget = leftMs + DRAIN_GRACE_MS;
            const bool done = !answered || left == 0 || S.Loop->NowMs() - began >= budget;
            if (!done)
                S.Loop->Sleep(static_cast<int>(std::min<std::int64_t>(DRAIN_POLL_MS, leftMs)));
            lock.lock();
            if (!answered) {
                failed = true;
                break;
            }
            S.HeardSample = heard;
            S.HeardAtMs = S.Loop->NowMs();
            if (done || S.Quit || S.RequestGeneration != generation)
                break;
        }
        if (!failed && !S.Quit && S.RequestGeneration == generation) {
            lock.unlock();
            const bool drained = OutputCall(PLAY_ENDS, [&] { sink.Drain(); });
            lock.lock();
            if (drained) {
                S.HeardSample = sample;
                S.HeardAtMs = S.Loop->NowMs();
                if (!S.Quit)
                    PostPlayEnd(*S.Loop, S.Gui, generation, FrameOf(sample),
                        unreadable ? TPlayEnd::Failed : TPlayEnd::Reached);
                return;
            }
            failed = true;
        }
    }

    if (failed) {
        // The output has failed for good: the play ends where it was last heard, and the next
        // play opens a fresh output.
        DropSink(S, lock);
        if (!S.Quit)
            PostPlayEnd(*S.Loop, S.Gui, generation, FrameOf(S.HeardSample), TPlayEnd::Failed);
        return;
    }
    // Cut short: what has not been heard is dropped, and the next play may resume right there.
    std::uint64_t heard = S.HeardSample;
    lock.unlock();
    const bool flushed = OutputCall("", [&] {
        sink.Flush();
        heard = std::min(heardNow(), sample);
    });
    lock.lock();
    if (!flushed)
        DropSink(S, lock);
    S.HeardSample = heard;
    S.HeardAtMs = S.Loop->NowMs();
    S.WrittenSample = heard;
    S.InterruptedGeneration = generation;
    S.InterruptedSample = heard;
}

// --- reader thread ----------------------------------------------------------------------------

std::uint32_t TDigitalPlayer::NextRead(const TShared& S, std::uint32_t& lsn, bool& bursting)
{
    if (!S.Source || S.DataEnd != NO_END)
        return 0;
    lsn = S.WindowEnd + S.BadCount;
    if (lsn >= S.ReadEnd)
        return 0;
    const std::uint32_t ahead = S.WindowEnd - std::min(S.WindowEnd, S.Consumed);
    if (!bursting && ahead >= LOW_WATER_SECTORS)
        return 0;
    const std::uint32_t droppable = S.Consumed > S.WindowStart + KEEP_BEHIND_SECTORS
        ? S.Consumed - KEEP_BEHIND_SECTORS - S.WindowStart
        : 0;
    const std::uint32_t used = S.WindowEnd - S.WindowStart + S.BadCount;
    const std::uint32_t room = BUFFER_SECTORS - std::min(BUFFER_SECTORS, used) + droppable;
    const std::uint32_t count = std::min({ READ_SECTORS, room, S.ReadEnd - lsn });
    bursting = count > 0;
    return count;
}

void TDigitalPlayer::ReadLoop(std::shared_ptr<TShared> shared)
{
    TShared& S = *shared;
    std::vector<std::uint8_t> chunk;
    std::vector<bool> good(READ_SECTORS);
    std::shared_ptr<TSectorSource> spedUp;
    std::unique_lock lock(S.Mutex);
    for (;;) {
        std::uint32_t lsn = 0;
        std::uint32_t count = 0;
        // A burst goes on until the ring is full, and the next begins below the low water.
        S.ReadWake.wait(lock, [&] {
            if (S.Quit)
                return true;
            count = NextRead(S, lsn, S.Bursting);
            return count > 0;
        });
        if (S.Quit)
            return;
        auto source = S.Source;
        const std::uint64_t epoch = S.Epoch;
        lock.unlock();

        if (chunk.empty())
            chunk.resize(std::size_t(READ_SECTORS) * CD_FRAME_BYTES);
        if (spedUp != source) {
            source->SetReadSpeed(READ_SPEED);
            spedUp = source;
        }
        bool all = false;
        for (int attempt = 0; attempt < READ_ATTEMPTS && !all; ++attempt)
            all = source->ReadAudio(lsn, count, chunk.data());
        if (all) {
            std::fill(good.begin(), good.begin() + count, true);
        } else {
            // Sector by sector, giving up on the rest of the request after three in a row fail.
            int failedInRow = 0;
            for (std::uint32_t i = 0; i < count; ++i) {
                good[i] = failedInRow < 3
                    && (source->ReadAudio(lsn + i, 1, chunk.data() + std::size_t(i) * CD_FRAME_BYTES)
                        || source->ReadAudio(lsn + i, 1, chunk.data() + std::size_t(i) * CD_FRAME_BYTES));
                failedInRow = good[i] ? 0 : failedInRow + 1;
            }
        }

        lock.lock();
        if (epoch != S.Epoch || S.Source != source)
            continue;
        auto append = [&](const std::uint8_t* sector) {
            if (S.WindowEnd - S.WindowStart >= BUFFER_SECTORS)
                ++S.WindowStart;
            std::uint8_t* to = S.Ring.get() + std::size_t(S.WindowEnd % BUFFER_SECTORS) * CD_FRAME_BYTES;
            if (sector)
                std::memcpy(to, sector, CD_FRAME_BYTES);
            else
                std::memset(to, 0, CD_FRAME_BYTES);
            ++S.WindowEnd;
        };
        for (std::uint32_t i = 0; i < count && S.DataEnd == NO_END; ++i) {
            if (good[i]) {
                // A short run of bad sectors between good ones plays as silence.
                for (; S.BadCount > 0; --S.BadCount)
                    append(nullptr);
                append(chunk.data() + std::size_t(i) * CD_FRAME_BYTES);
            } else {
                if (S.BadCount == 0)
                    S.BadStart = lsn + i;
                if (++S.BadCount >= GIVE_UP_SECTORS)
                    S.DataEnd = S.BadStart;
            }
        }
        if (S.BadCount > 0 && S.DataEnd == NO_END && S.WindowEnd + S.BadCount >= S.ReadEnd)
            S.DataEnd = S.BadStart;
        S.Wake.notify_all();
    }
}
