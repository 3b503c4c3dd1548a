#pragma once
// Sound through a PulseAudio server (PipeWire desktops answer through pipewire-pulse).
// The server holds PulseBufferMs ahead of the listener and asks for more only when
// PulseRefillMs of it has been played (the server wants at least twice that buffered), so that
// the client wakes about once a second: a feed (SetFeed) is then asked for the audio right there,
// on the client library's own thread, and its stretches are sent from where they lie; a writer
// instead waits for that through Room and OnRoom without blocking in Write. The audio goes over
// the socket, not through memory shared with the server. A flush drops what the server holds at
// once: a pause or a stop is silent however much was queued.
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
    bool SetFeed(TAudioFeed feed) override;

protected:
    void DoOpen() override;
    void DoClose() override;
    void DoWrite(const std::int16_t* samples, std::size_t frames) override;
    std::uint64_t DoDelay() override;
    void DoFlush() override;
    void DoDrain() override;
    void DoPull() override;
    std::uint64_t DoHeard() override;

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
    // Under the lock: the stream's timing asked for every few writes.
    void TimingNow();
    // Under the lock: what the listener has heard of FramesWritten; the last answer while the
    // server has not told the stream's timing (waited for only where wait).
    std::uint64_t HeardLocked(bool wait);
    // Under the lock: the feed asked for as much as the server has room for.
    void Feed();

    pa_threaded_mainloop* FLoop = nullptr;
    pa_context* FContext = nullptr;
    pa_stream* FStream = nullptr;
    // Called on the main loop's thread, with its lock held.
    std::function<void()> FOnRoom;
    TAudioFeed FFeed;
    unsigned FWritesSinceTiming = 0;
    // Under the lock: a write of what the feed gave was refused; the last heard count known.
    bool FFailed = false;
    std::uint64_t FHeard = 0;
};
