/*
 * Declares an audio sink that owns one PulseAudio stream, freed by DoClose or the destructor;
 * pa_simple is only forward-declared, so that includers need no PulseAudio headers.
 */
#pragma once
// Sound through a PulseAudio server (PipeWire desktops answer through pipewire-pulse).
#include "platform/audio/AudioSink.h"

struct pa_simple;

class TPulseSink : public TAudioSink {
public:
    TPulseSink() = default;
    ~TPulseSink() override;
    std::string Name() const override { return "pulse"; }

protected:
    void DoOpen() override;
    void DoClose() override;
    void DoWrite(const std::int16_t* samples, std::size_t frames) override;
    std::uint64_t DoDelay() override;
    void DoFlush() override;
    void DoDrain() override;

private:
    pa_simple* FStream = nullptr;
};
