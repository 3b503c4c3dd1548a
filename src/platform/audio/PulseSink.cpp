#include "platform/audio/PulseSink.h"

#include <pulse/error.h>
#include <pulse/simple.h>

namespace {

// The player keeps seconds of audio in memory, so the server never waits for the drive.
constexpr unsigned TARGET_LATENCY_MS = OUTPUT_BUFFER_MS;

} // namespace

TPulseSink::~TPulseSink()
{
    if (FStream)
        pa_simple_free(FStream);
}

void TPulseSink::DoOpen()
{
    if (FStream)
        DoClose();
    pa_sample_spec format {};
    format.format = PA_SAMPLE_S16NE;
    format.rate = CD_SAMPLE_RATE;
    format.channels = CD_CHANNELS;
    pa_buffer_attr attr {};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = CD_SAMPLE_RATE * CD_SAMPLE_FRAME_BYTES * TARGET_LATENCY_MS / 1000;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    FStream = pa_simple_new(
        nullptr, "Pelmora", PA_STREAM_PLAYBACK, nullptr, "Audio CD", &format, nullptr, &attr, &error);
    if (!FStream)
        throw EAudioError(Format("PulseAudio: %s", pa_strerror(error)));
}

void TPulseSink::DoClose()
{
    if (!FStream)
        return;
    pa_simple_free(FStream);
    FStream = nullptr;
}

void TPulseSink::DoWrite(const std::int16_t* samples, std::size_t frames)
{
    int error = 0;
    if (!FStream || pa_simple_write(FStream, samples, frames * CD_SAMPLE_FRAME_BYTES, &error) < 0)
        throw EAudioError(Format("PulseAudio: %s", pa_strerror(error)));
}

std::uint64_t TPulseSink::DoDelay()
{
    if (!FStream)
        return 0;
    int error = 0;
    const pa_usec_t latency = pa_simple_get_latency(FStream, &error);
    if (latency == static_cast<pa_usec_t>(-1))
        return 0;
    return latency * CD_SAMPLE_RATE / 1000000;
}

void TPulseSink::DoFlush()
{
    int error = 0;
    if (FStream)
        pa_simple_flush(FStream, &error);
}

void TPulseSink::DoDrain()
{
    int error = 0;
    if (FStream && pa_simple_drain(FStream, &error) < 0)
        throw EAudioError(Format("PulseAudio: %s", pa_strerror(error)));
}
