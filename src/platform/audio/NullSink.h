#pragma once
// Plays to nowhere at the pace of a real output (OutputBufferMs of buffer), so that playback,
// position and end of play behave as they would with sound.
#include "platform/audio/AudioSink.h"
#include "platform/audio/PacedOutput.h"

class TNullSink : public TAudioSink {
public:
    explicit TNullSink(TEventLoop& loop);
    std::string Name() const override { return "null"; }

protected:
    void DoOpen() override { FPace.Reset(); }
    void DoClose() override { }
    void DoWrite(const std::int16_t*, std::size_t frames) override
    {
        FPace.Write(frames, [](std::uint64_t) { });
    }
    std::uint64_t DoDelay() override { return FPace.Delay(); }
    void DoFlush() override { FPace.Flush(); }
    void DoDrain() override { FPace.Drain(); }

private:
    TPacedOutput FPace;
};
