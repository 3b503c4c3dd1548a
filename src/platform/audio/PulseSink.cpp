#include "platform/audio/PulseSink.h"

#include "platform/audio/PulseLibrary.h"

#include <algorithm>
#include <memory>

namespace {

constexpr std::uint32_t BytesOf(unsigned ms)
{
    return CdSampleRate * CdSampleFrameBytes / 1000 * ms;
}

// Writes between two questions about the stream's timing.
constexpr unsigned TimingEveryWrites = 5;

// Playback starts with this much in the server, not with the whole buffer: a play begins as soon
// as the first audio is read, and goes on filling the buffer while it plays.
constexpr unsigned StartMs = 200;

const TPulseLibrary& Pulse()
{
    return *PulseLibrary();
}

void Signal(pa_threaded_mainloop* loop)
{
    Pulse().pa_threaded_mainloop_signal(loop, 0);
}

// An operation's answer, for the thread that waits for it.
struct TAnswer {
    pa_threaded_mainloop* Loop;
    int Success = 1;
};

void Answered(pa_stream*, int success, void* answer)
{
    static_cast<TAnswer*>(answer)->Success = success;
    Signal(static_cast<TAnswer*>(answer)->Loop);
}

// The end of a stretch the server was sent from where it lies: the feed's Done, once.
void StretchSent(void* done)
{
    const std::unique_ptr<std::function<void()>> sent(static_cast<std::function<void()>*>(done));
    if (*sent)
        (*sent)();
}

// Holds the main loop's lock for a scope.
class TLocked {
public:
    explicit TLocked(pa_threaded_mainloop* loop)
        : FLoop(loop)
    {
        Pulse().pa_threaded_mainloop_lock(FLoop);
    }
    ~TLocked() { Pulse().pa_threaded_mainloop_unlock(FLoop); }
    TLocked(const TLocked&) = delete;
    TLocked& operator=(const TLocked&) = delete;

private:
    pa_threaded_mainloop* FLoop;
};

} // namespace

TPulseSink::~TPulseSink()
{
    DoClose();
}

void TPulseSink::Fail()
{
    const TPulseLibrary* pa = PulseLibrary();
    if (!pa)
        throw EAudioError(Format("PulseAudio: the library (%s) is not installed", PulseLibraryName));
    const int error = FContext ? pa->pa_context_errno(FContext) : PA_ERR_INTERNAL;
    throw EAudioError(Format("PulseAudio: %s", pa->pa_strerror(error)));
}

void TPulseSink::CheckAlive()
{
    const TPulseLibrary& pa = Pulse();
    if (!PA_CONTEXT_IS_GOOD(pa.pa_context_get_state(FContext))
        || !PA_STREAM_IS_GOOD(pa.pa_stream_get_state(FStream)))
        Fail();
}

void TPulseSink::WaitFor(pa_operation* operation)
{
    const TPulseLibrary& pa = Pulse();
    if (!operation)
        Fail();
    while (pa.pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (!PA_CONTEXT_IS_GOOD(pa.pa_context_get_state(FContext))
            || !PA_STREAM_IS_GOOD(pa.pa_stream_get_state(FStream))) {
            pa.pa_operation_cancel(operation);
            pa.pa_operation_unref(operation);
            Fail();
        }
        pa.pa_threaded_mainloop_wait(FLoop);
    }
    pa.pa_operation_unref(operation);
}

void TPulseSink::DoOpen()
{
    DoClose();
    const TPulseLibrary* library = PulseLibrary();
    if (!library)
        Fail();
    const TPulseLibrary& pa = *library;
    FFailed = false;
    FHeard = 0;
    FLoop = pa.pa_threaded_mainloop_new();
    if (!FLoop)
        Fail();
    // NOTE: memory shared with the server would stay resident (its pool, half a megabyte) and
    // bring a wakeup for each block the server gives back; a second of audio a second goes over
    // the socket as cheaply, from where it lies.
    pa_proplist* properties = pa.pa_proplist_new();
    if (properties)
        pa.pa_proplist_sets(properties, "context.force.disable.shm", "yes");
    FContext = pa.pa_context_new_with_proplist(pa.pa_threaded_mainloop_get_api(FLoop), "Pelmora", properties);
    if (properties)
        pa.pa_proplist_free(properties);
    if (!FContext || pa.pa_threaded_mainloop_start(FLoop) < 0) {
        DoClose();
        throw EAudioError("PulseAudio: cannot start the client");
    }
    try {
        TLocked locked(FLoop);
        pa.pa_context_set_state_callback(
            FContext, [](pa_context*, void* loop) { Signal(static_cast<pa_threaded_mainloop*>(loop)); },
            FLoop);
        if (pa.pa_context_connect(FContext, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
            Fail();
        for (;;) {
            const pa_context_state_t state = pa.pa_context_get_state(FContext);
            if (state == PA_CONTEXT_READY)
                break;
            if (!PA_CONTEXT_IS_GOOD(state))
                Fail();
            pa.pa_threaded_mainloop_wait(FLoop);
        }

        pa_sample_spec format {};
        format.format = PA_SAMPLE_S16NE;
        format.rate = CdSampleRate;
        format.channels = CdChannels;
        FStream = pa.pa_stream_new(FContext, "Audio CD", &format, nullptr);
        if (!FStream)
            Fail();
        pa.pa_stream_set_state_callback(
            FStream,
            [](pa_stream*, void* self) {
                auto& sink = *static_cast<TPulseSink*>(self);
                Signal(sink.FLoop);
                // A stream that has failed has room for the write that finds out.
                if (sink.FOnRoom)
                    sink.FOnRoom();
            },
            this);
        pa.pa_stream_set_write_callback(
            FStream,
            [](pa_stream*, size_t, void* self) {
                auto& sink = *static_cast<TPulseSink*>(self);
                Signal(sink.FLoop);
                if (sink.FFeed)
                    sink.Feed();
                else if (sink.FOnRoom)
                    sink.FOnRoom();
            },
            this);
        // The interpolated position holds only while the stream keeps playing as it was when last
        // asked: asked afresh whenever it starts (after the first audio, or after running dry) or
        // runs dry.
        const auto askTiming = [](pa_stream* stream, void*) {
            if (pa_operation* update = Pulse().pa_stream_update_timing_info(stream, nullptr, nullptr))
                Pulse().pa_operation_unref(update);
        };
        pa.pa_stream_set_started_callback(FStream, askTiming, nullptr);
        pa.pa_stream_set_underflow_callback(FStream, askTiming, nullptr);
        pa_buffer_attr attr {};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = BytesOf(PulseBufferMs);
        attr.prebuf = BytesOf(StartMs);
        attr.minreq = BytesOf(PulseRefillMs);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        // NOTE: no PA_STREAM_ADJUST_LATENCY: it would have the server run the device's own buffer as
        // short as this stream's margin allows, and wake the whole desktop's sound that often. No
        // automatic timing updates either: each write asks for one, which is often enough for the
        // position between writes.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING);
        if (pa.pa_stream_connect_playback(FStream, nullptr, &attr, flags, nullptr, nullptr) < 0)
            Fail();
        for (;;) {
            const pa_stream_state_t state = pa.pa_stream_get_state(FStream);
            if (state == PA_STREAM_READY)
                break;
            if (!PA_STREAM_IS_GOOD(state))
                Fail();
            pa.pa_threaded_mainloop_wait(FLoop);
        }
        UpdateTiming();
    } catch (...) {
        DoClose();
        throw;
    }
}

void TPulseSink::DoClose()
{
    if (!FLoop)
        return;
    const TPulseLibrary& pa = Pulse();
    {
        TLocked locked(FLoop);
        if (FStream) {
            pa.pa_stream_set_state_callback(FStream, nullptr, nullptr);
            pa.pa_stream_set_write_callback(FStream, nullptr, nullptr);
            pa.pa_stream_set_started_callback(FStream, nullptr, nullptr);
            pa.pa_stream_set_underflow_callback(FStream, nullptr, nullptr);
            pa.pa_stream_disconnect(FStream);
        }
        if (FContext) {
            pa.pa_context_set_state_callback(FContext, nullptr, nullptr);
            pa.pa_context_disconnect(FContext);
        }
    }
    pa.pa_threaded_mainloop_stop(FLoop);
    if (FStream)
        pa.pa_stream_unref(FStream);
    if (FContext)
        pa.pa_context_unref(FContext);
    pa.pa_threaded_mainloop_free(FLoop);
    FStream = nullptr;
    FContext = nullptr;
    FLoop = nullptr;
}

std::uint64_t TPulseSink::Room()
{
    if (!FStream)
        return NoRoomLimit;
    const TPulseLibrary& pa = Pulse();
    TLocked locked(FLoop);
    if (!PA_CONTEXT_IS_GOOD(pa.pa_context_get_state(FContext))
        || !PA_STREAM_IS_GOOD(pa.pa_stream_get_state(FStream)))
        return NoRoomLimit;
    return pa.pa_stream_writable_size(FStream) / CdSampleFrameBytes;
}

void TPulseSink::SetOnRoom(std::function<void()> handler)
{
    if (!FLoop) {
        FOnRoom = std::move(handler);
        return;
    }
    TLocked locked(FLoop);
    FOnRoom = std::move(handler);
}

bool TPulseSink::SetFeed(TAudioFeed feed)
{
    if (!FLoop) {
        FFeed = std::move(feed);
        return true;
    }
    TLocked locked(FLoop);
    FFeed = std::move(feed);
    return true;
}

void TPulseSink::Feed()
{
    const TPulseLibrary& pa = Pulse();
    if (!FFeed || FFailed || !PA_STREAM_IS_GOOD(pa.pa_stream_get_state(FStream)))
        return;
    const std::size_t writable = pa.pa_stream_writable_size(FStream);
    if (writable == static_cast<std::size_t>(-1) || writable < CdSampleFrameBytes)
        return;
    std::vector<TAudioStretch> stretches = FFeed(writable / CdSampleFrameBytes, HeardLocked(false));
    for (TAudioStretch& stretch : stretches) {
        auto* done = new std::function<void()>(std::move(stretch.Done));
        if (FFailed
            || pa.pa_stream_write_ext_free(FStream, stretch.Samples, stretch.Frames * CdSampleFrameBytes,
                   StretchSent, done, 0, PA_SEEK_RELATIVE)
                < 0) {
            // Refused, so not taken: done with at once. The output has failed; the feed hears so.
            FFailed = true;
            StretchSent(done);
            continue;
        }
        Given(stretch.Frames);
    }
    if (FFailed) {
        if (FOnRoom)
            FOnRoom();
    } else if (!stretches.empty()) {
        TimingNow();
    }
}

void TPulseSink::DoPull()
{
    if (!FStream)
        throw EAudioError("PulseAudio: the output is not open");
    TLocked locked(FLoop);
    CheckAlive();
    Feed();
    if (FFailed)
        Fail();
}
void TPulseSink::DoWrite(const std::int16_t* samples, std::size_t frames)
{
    if (!FStream)
        throw EAudioError("PulseAudio: the output is not open");
    const TPulseLibrary& pa = Pulse();
    TLocked locked(FLoop);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples);
    std::size_t left = frames * CdSampleFrameBytes;
    while (left > 0) {
        CheckAlive();
        const std::size_t room = pa.pa_stream_writable_size(FStream);
        if (room == 0) {
            pa.pa_threaded_mainloop_wait(FLoop);
            continue;
        }
        const std::size_t part = std::min(room, left);
        if (pa.pa_stream_write(FStream, bytes, part, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            Fail();
        bytes += part;
        left -= part;
    }
    TimingNow();
}

void TPulseSink::TimingNow()
{
    // Every few writes, against the drift of the device's clock from ours.
    if (FWritesSinceTiming++ % TimingEveryWrites == 0) {
        if (pa_operation* update = Pulse().pa_stream_update_timing_info(FStream, nullptr, nullptr))
            Pulse().pa_operation_unref(update);
    }
}

std::uint64_t TPulseSink::HeardLocked(bool wait)
{
    const TPulseLibrary& pa = Pulse();
    const std::uint64_t written = FramesWritten();
    pa_usec_t latency = 0;
    int negative = 0;
    while (pa.pa_stream_get_latency(FStream, &latency, &negative) < 0) {
        // No timing known yet (after a flush, say): asked for and waited for where there is time.
        if (pa.pa_context_errno(FContext) != PA_ERR_NODATA
            || !PA_STREAM_IS_GOOD(pa.pa_stream_get_state(FStream)))
            return written;
        if (!wait)
            return std::min(FHeard, written);
        TAnswer answer { FLoop };
        WaitFor(pa.pa_stream_update_timing_info(FStream, Answered, &answer));
        if (!answer.Success)
            return written;
    }
    const std::uint64_t delay = negative ? 0 : latency * CdSampleRate / 1000000;
    FHeard = written - std::min(delay, written);
    return FHeard;
}

std::uint64_t TPulseSink::DoHeard()
{
    if (!FStream)
        return FramesWritten();
    TLocked locked(FLoop);
    return HeardLocked(true);
}

std::uint64_t TPulseSink::DoDelay()
{
    const std::uint64_t written = FramesWritten();
    return written - std::min(DoHeard(), written);
}

void TPulseSink::DoFlush()
{
    if (!FStream)
        return;
    const TPulseLibrary& pa = Pulse();
    TLocked locked(FLoop);
    if (!PA_STREAM_IS_GOOD(pa.pa_stream_get_state(FStream)))
        return;
    TAnswer answer { FLoop };
    WaitFor(pa.pa_stream_flush(FStream, Answered, &answer));
    UpdateTiming();
}

void TPulseSink::UpdateTiming()
{
    FWritesSinceTiming = 0;
    // NOTE: the interpolation goes on from the last answer, which may have found the stream not
    // yet (or no longer) playing: asked afresh where the stream has just changed.
    TAnswer answer { FLoop };
    WaitFor(Pulse().pa_stream_update_timing_info(FStream, Answered, &answer));
}

void TPulseSink::DoDrain()
{
    if (!FStream)
        throw EAudioError("PulseAudio: the output is not open");
    const TPulseLibrary& pa = Pulse();
    TLocked locked(FLoop);
    TAnswer answer { FLoop };
    WaitFor(pa.pa_stream_drain(FStream, Answered, &answer));
    if (!answer.Success)
        Fail();
    UpdateTiming();
}
