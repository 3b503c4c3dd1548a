/*
 * Computes the frames heard from the time since FBaseMs, capped at what was written. WaitForRoom
 * and Drain sleep until that figure has moved far enough; Reset, Flush and a dry buffer set a new
 * base.
 */
#include "platform/audio/PacedOutput.h"

#include "platform/audio/AudioSink.h"
#include "runtime/EventLoop.h"

#include <algorithm>

TPacedOutput::TPacedOutput(TEventLoop& loop, std::uint64_t bufferFrames)
    : FLoop(loop)
    , FBuffer(std::max<std::uint64_t>(bufferFrames, 1))
{
    Reset();
}

void TPacedOutput::Reset()
{
    FWritten = 0;
    FBaseHeard = 0;
    FBaseMs = FLoop.NowMs();
}

std::uint64_t TPacedOutput::Heard()
{
    const std::int64_t elapsed = std::max<std::int64_t>(FLoop.NowMs() - FBaseMs, 0);
    const std::uint64_t played = static_cast<std::uint64_t>(elapsed) * CdSampleRate / 1000;
    return std::min(FWritten, FBaseHeard + played);
}

void TPacedOutput::WaitForRoom(std::uint64_t frames)
{
    for (;;) {
        if (Heard() == FWritten) {
            // Ran dry (or never started): the clock starts again with the next frames.
            FBaseHeard = FWritten;
            // Without a new base, the idle time would count as playing time and the next frames
            // would be heard at once.
            FBaseMs = FLoop.NowMs();
        }
        const std::uint64_t queued = FWritten - Heard();
        if (queued + frames <= FBuffer)
            return;
        const std::uint64_t excess = queued + frames - FBuffer;
        // Rounded up, so that a wait is never 0 ms: an excess of 100 frames (2.27 ms) sleeps 3 ms.
        FLoop.Sleep(static_cast<int>((excess * 1000 + CdSampleRate - 1) / CdSampleRate));
    }
}

void TPacedOutput::Flush()
{
    FWritten = Heard();
    FBaseHeard = FWritten;
    FBaseMs = FLoop.NowMs();
}

void TPacedOutput::Drain()
{
    while (Heard() < FWritten) {
        const std::uint64_t left = FWritten - Heard();
        FLoop.Sleep(static_cast<int>((left * 1000 + CdSampleRate - 1) / CdSampleRate));
    }
}
