/*
 * Wraps each backend's Do methods with the count of frames written, from which the frames heard
 * are derived.
 */
#include "platform/audio/AudioSink.h"

#include <algorithm>

void TAudioSink::Open()
{
    FWritten = 0;
    DoOpen();
}

void TAudioSink::Close()
{
    DoClose();
    FWritten = 0;
}

void TAudioSink::Write(const std::int16_t* samples, std::size_t frames)
{
    if (frames == 0)
        return;
    DoWrite(samples, frames);
    FWritten += frames;
}

std::uint64_t TAudioSink::FramesHeard()
{
    return DoHeard();
}

std::uint64_t TAudioSink::DoHeard()
{
    const std::uint64_t written = FWritten;
    return written - std::min(DoDelay(), written);
}

void TAudioSink::Flush()
{
    // Read before DoFlush, because dropping the queue also changes the delay it rests on.
    FWritten = FramesHeard();
    DoFlush();
}

void TAudioSink::Drain()
{
    DoDrain();
}
