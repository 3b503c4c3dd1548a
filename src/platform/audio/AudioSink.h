#pragma once
// PCM output for CD audio: 44.1 kHz, 16-bit signed, two channels interleaved, host byte order.
// A sink is used by one thread at a time (the player's output thread); Write and Drain block
// that thread, so no sink call belongs on the GUI thread. Counts are in sample frames (one
// left and one right sample, 4 bytes), not in CD frames.
#include "runtime/Exceptions.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// A stretch of audio given to an output that reads it in place (see TAudioFeed): readable until
// Done is called, once, on the output's own thread or in Close.
struct TAudioStretch {
    const std::int16_t* Samples = nullptr;
    std::size_t Frames = 0;
    std::function<void()> Done;
};

// What an output that asks for its audio is given it by: called on the output's own thread,
// under a lock of the output's (so it must not call the output), whenever the output has room.
// room is how many frames it takes now, heard how many of all it has been given since Open the
// listener has heard; the answer is at most room frames in all.
using TAudioFeed = std::function<std::vector<TAudioStretch>(std::uint64_t room, std::uint64_t heard)>;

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
    // whenever Room may have grown, or the output has failed. It must not call the sink, and the
    // sink must not be called while a lock that handler takes is held.
    virtual void SetOnRoom(std::function<void()>) { }
    // An output that asks for its audio on a thread of its own takes feed (null: none) and answers
    // true: from then on it is not written to but calls feed whenever it has room, and Pull has it
    // do so at once. The sink must not be called while a lock that feed takes is held.
    virtual bool SetFeed(TAudioFeed) { return false; }
    // Throws EAudioError when the output has failed.
    void Pull() { DoPull(); }

protected:
    virtual void DoOpen() = 0;
    virtual void DoClose() = 0;
    virtual void DoWrite(const std::int16_t* samples, std::size_t frames) = 0;
    // Frames written but not yet heard.
    virtual std::uint64_t DoDelay() = 0;
    virtual void DoFlush() = 0;
    virtual void DoDrain() = 0;
    virtual void DoPull() { }
    // Frames heard of FramesWritten; an output that is given audio on its own thread answers it
    // under its own lock, so that the two agree.
    virtual std::uint64_t DoHeard();
    // What an output that asks for its audio has been given.
    void Given(std::size_t frames) { FWritten += frames; }

private:
    // NOTE: atomic: an output that asks for its audio counts what it is given on its own thread.
    std::atomic<std::uint64_t> FWritten = 0;
};

// Opens the output to use. PELMORA_AUDIO chooses one ("pulse", "alsa", "wav:<path>", "null");
// otherwise PulseAudio (also PipeWire's pulse server), then ALSA. Throws EAudioError, naming
// what was tried, when none can be had. Paced sinks keep time on the loop's clock; a WAV file
// that already holds CD audio is added to. Blocks while it connects, so call it from a worker
// thread.
std::unique_ptr<TAudioSink> OpenAudioSink(TEventLoop& loop);
// The same for an explicit choice in the syntax of PELMORA_AUDIO (empty: the automatic order).
std::unique_ptr<TAudioSink> OpenAudioSink(const std::string& choice, TEventLoop& loop);
