#pragma once
// Sound through a PulseAudio server (PipeWire desktops answer through pipewire-pulse).
// The server holds PulseBufferMs ahead of the listener and asks for more only when
// PulseRefillMs of it has been played (the server wants at least twice that buffered), so that
// the player wakes about once a second
// to write; Room and OnRoom let it wait for that without blocking in Write. A flush drops what
// the server holds at once: a pause or a stop is silent however much was queued.
#include "platform/audio/AudioSink.h"

struct pa_context;
struct pa_operation;
struct pa_stream;
struct pa_threaded_mainloop;

constexpr unsigned PulseBufferMs = 2000;
constexpr unsigned PulseRefillMs = 1000;

class TPulseSink : public TAudioSink {
public:
    TPulseSink() = default;
    ~TPulseSink() override;
    std::string Name() const override { return "pulse"; }
    std::uint64_t Room() override;
    void SetOnRoom(std::function<void()> handler) override;

protected:
    void DoOpen() override;
    void DoClose() override;
    void DoWrite(const std::int16_t* samples, std::size_t frames) override;
    std::uint64_t DoDelay() override;
    void DoFlush() override;
    void DoDrain() override;

private:
    // Under the main loop's lock: throws EAudioError when the server or the stream has gone.
    void CheckAlive();
    // Throws EAudioError with the server's last error.
    [[noreturn]] void Fail();
    // Under the lock: until the operation has ended (unreferenced then), or throws when the
    // stream has gone.
    void WaitFor(pa_operation* operation);
    // Under the lock: the stream's timing asked for and waited for.
    void UpdateTiming();

    pa_threaded_mainloop* FLoop = nullptr;
    pa_context* FContext = nullptr;
    pa_stream* FStream = nullptr;
    // Called on the main loop's thread, with its lock held.
    std::function<void()> FOnRoom;
    unsigned FWritesSinceTiming = 0;
};
