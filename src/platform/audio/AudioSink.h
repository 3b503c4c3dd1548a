#pragma once
// PCM output for CD audio: 44.1 kHz, 16-bit signed, two channels interleaved, host byte order.
// A sink is used by one thread at a time (the player's output thread); Write and Drain block
// that thread, so no sink call belongs on the GUI thread. Counts are in sample frames (one
// left and one right sample, 4 bytes), not in CD frames.
#include "runtime/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TEventLoop;

constexpr unsigned CdSampleRate = 44100;
constexpr unsigned CdChannels = 2;
constexpr unsigned CdSampleFrameBytes = 4;
// What an output that blocks its writer holds ahead of the listener. The player writes two thirds
// of it at a time, so it wakes to write about four times a second; pause, stop and the position
// follow what is heard, not what was written, and a cut-short play drops the rest. (An output that
// tells its room, PulseAudio's, holds more and is written when it asks.)
constexpr unsigned OutputBufferMs = 400;
// Room of an output that paces its writer by blocking in Write.
constexpr std::uint64_t NoRoomLimit = UINT64_MAX;

// The output could not be opened or has failed for good.
class EAudioError : public Exception {
public:
    using Exception::Exception;
};

class TAudioSink {
public:
    virtual ~TAudioSink() = default;

    // "pulse", "alsa", "wav", "null": which backend this is.
    virtual std::string Name() const = 0;

    // Throws EAudioError when the output cannot be had. Counters start at 0.
    void Open();
    void Close();
    // Blocks until the output has taken every frame. Throws EAudioError when it has failed.
    void Write(const std::int16_t* samples, std::size_t frames);
    // Frames written since Open that the listener has heard (written minus the output's latency).
    std::uint64_t FramesHeard();
    // Frames written since Open and not dropped by Flush.
    std::uint64_t FramesWritten() const { return FWritten; }
    // Drops whatever has been written and not yet heard; afterwards FramesWritten equals
    // FramesHeard.
    void Flush();
    // Blocks until everything written has been heard.
    void Drain();

    // Frames that Write takes now without waiting for the listener; NoRoomLimit for an output
    // that tells nothing ahead and blocks in Write instead.
    virtual std::uint64_t Room() { return NoRoomLimit; }
    // For an output whose Room has a limit: handler is called on a thread of the output's own
    // whenever Room may have grown. It must not call the sink, and the sink must not be called
    // while a lock that handler takes is held.
    virtual void SetOnRoom(std::function<void()>) { }

protected:
    virtual void DoOpen() = 0;
    virtual void DoClose() = 0;
    virtual void DoWrite(const std::int16_t* samples, std::size_t frames) = 0;
    // Frames written but not yet heard.
    virtual std::uint64_t DoDelay() = 0;
    virtual void DoFlush() = 0;
    virtual void DoDrain() = 0;

private:
    std::uint64_t FWritten = 0;
};

// Opens the output to use. PELMORA_AUDIO chooses one ("pulse", "alsa", "wav:<path>", "null");
// otherwise PulseAudio (also PipeWire's pulse server), then ALSA. Throws EAudioError, naming
// what was tried, when none can be had. Paced sinks keep time on the loop's clock; a WAV file
// that already holds CD audio is added to. Blocks while it connects, so call it from a worker
// thread.
std::unique_ptr<TAudioSink> OpenAudioSink(TEventLoop& loop);
// The same for an explicit choice in the syntax of PELMORA_AUDIO (empty: the automatic order).
std::unique_ptr<TAudioSink> OpenAudioSink(const std::string& choice, TEventLoop& loop);
