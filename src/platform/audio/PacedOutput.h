#pragma once
// A model of a sound card's buffer on the event loop's clock, for the sinks that have no device
// of their own: frames are heard at 44.1 kHz from the moment they are written, and writing
// blocks while the buffer is full. When the buffer runs dry the clock stops with it, as a
// device's does on an underrun.
#include <cstdint>

class TEventLoop;

class TPacedOutput {
public:
    TPacedOutput(TEventLoop& loop, std::uint64_t bufferFrames);

    void Reset();
    // Blocks until frames more fit in the buffer; frames may exceed the buffer's size.
    // accept(n) is called for each part that goes in, oldest first.
    template <typename TAccept> void Write(std::uint64_t frames, TAccept&& accept);
    // Total frames heard since Reset.
    std::uint64_t Heard();
    std::uint64_t Delay() { return FWritten - Heard(); }
    // Forgets the frames not yet heard.
    void Flush();
    void Drain();

private:
    void WaitForRoom(std::uint64_t frames);

    TEventLoop& FLoop;
    std::uint64_t FBuffer;
    std::uint64_t FWritten = 0;
    // The clock runs from FBaseMs, at which FBaseHeard frames had been heard.
    std::int64_t FBaseMs = 0;
    std::uint64_t FBaseHeard = 0;
};

template <typename TAccept> void TPacedOutput::Write(std::uint64_t frames, TAccept&& accept)
{
    while (frames > 0) {
        const std::uint64_t part = frames < FBuffer ? frames : FBuffer;
        WaitForRoom(part);
        FWritten += part;
        accept(part);
        frames -= part;
    }
}
