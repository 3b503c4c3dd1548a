/*
 * Plays through one blocking PCM handle, FPcm, which is null whenever the output is closed. DoOpen
 * sets it up for CD audio, DoWrite feeds it and recovers from underruns, and DoDelay reports what
 * is still queued. DoFlush and DoDrain stop the stream, then make it ready for the next write.
 */
#include "platform/audio/AlsaSink.h"

#include <alsa/asoundlib.h>

namespace {

constexpr unsigned TargetLatencyUs = OutputBufferMs * 1000;

// The library would print its own lines for every step of a failed open; the one line the
// player prints names the failure already.
void Quiet(const char*, int, const char*, int, const char*, ...) { }

} // namespace

TAlsaSink::~TAlsaSink()
{
    if (FPcm)
        snd_pcm_close(FPcm);
}

void TAlsaSink::DoOpen()
{
    if (FPcm)
        DoClose();
    snd_lib_error_set_handler(Quiet);
    int err = snd_pcm_open(&FPcm, FDevice.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) {
        // Null again, so that neither DoClose nor the destructor closes a handle that was never
        // opened.
        FPcm = nullptr;
        throw EAudioError(Format("ALSA %s: %s", FDevice.c_str(), snd_strerror(err)));
    }
    const snd_pcm_format_t format
        = SND_PCM_FORMAT_S16 == SND_PCM_FORMAT_S16_LE ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_S16_BE;
    // The 1 lets ALSA resample for a device that cannot run at 44.1 kHz.
    err = snd_pcm_set_params(
        FPcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, CdChannels, CdSampleRate, 1, TargetLatencyUs);
    if (err < 0) {
        snd_pcm_close(FPcm);
        FPcm = nullptr;
        throw EAudioError(Format("ALSA %s: %s", FDevice.c_str(), snd_strerror(err)));
    }
}

void TAlsaSink::DoClose()
{
    if (!FPcm)
        return;
    snd_pcm_close(FPcm);
    FPcm = nullptr;
}

void TAlsaSink::DoWrite(const std::int16_t* samples, std::size_t frames)
{
    if (!FPcm)
        throw EAudioError("The ALSA output is not open");
    while (frames > 0) {
        snd_pcm_sframes_t n = snd_pcm_writei(FPcm, samples, frames);
        if (n < 0) {
            // An underrun between plays is normal; recover and go on.
            if (snd_pcm_recover(FPcm, static_cast<int>(n), 1) < 0)
                throw EAudioError(Format("ALSA %s: %s", FDevice.c_str(), snd_strerror(static_cast<int>(n))));
            // Neither samples nor frames has moved, so the same audio is tried again.
            continue;
        }
        // ALSA counts frames and the pointer counts samples: 100 frames taken move it by 200.
        samples += static_cast<std::size_t>(n) * CdChannels;
        frames -= static_cast<std::size_t>(n);
    }
}

std::uint64_t TAlsaSink::DoDelay()
{
    snd_pcm_sframes_t delay = 0;
    // An error or a negative delay counts as nothing queued, as a cast would make it huge.
    if (!FPcm || snd_pcm_delay(FPcm, &delay) < 0 || delay < 0)
        return 0;
    return static_cast<std::uint64_t>(delay);
}

void TAlsaSink::DoFlush()
{
    if (!FPcm)
        return;
    // A dropped stream takes no writes until it is prepared again.
    snd_pcm_drop(FPcm);
    snd_pcm_prepare(FPcm);
}

void TAlsaSink::DoDrain()
{
    if (!FPcm)
        return;
    snd_pcm_drain(FPcm);
    snd_pcm_prepare(FPcm);
}
