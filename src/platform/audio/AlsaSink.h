#pragma once
// Sound straight to an ALSA device ("default" unless told otherwise), for systems without a
// sound server.
#include "platform/audio/AudioSink.h"

typedef struct _snd_pcm snd_pcm_t;

class TAlsaSink : public TAudioSink {
public:
    explicit TAlsaSink(std::string device = "default")
        : FDevice(std::move(device))
    {
    }
    ~TAlsaSink() override;
    std::string Name() const override { return "alsa"; }

protected:
    void DoOpen() override;
    void DoClose() override;
    void DoWrite(const std::int16_t* samples, std::size_t frames) override;
    std::uint64_t DoDelay() override;
    void DoFlush() override;
    void DoDrain() override;

private:
    std::string FDevice;
    snd_pcm_t* FPcm = nullptr;
};
