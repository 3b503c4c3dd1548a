#pragma once
// Writes what the listener would hear into a RIFF/WAVE file (PCM, 44.1 kHz, 16-bit, stereo).
// The header is brought up to date after every write, and a write that fails is taken back, so
// the file is valid at any moment. Paced, it keeps the time of a real output (OutputBufferMs of
// buffer) and writes frames to the file only as they are heard, so that frames dropped by Flush
// never reach it. Unpaced, every write goes straight to the file and nothing is ever pending.
#include "platform/audio/AudioSink.h"
#include "platform/audio/PacedOutput.h"

#include <optional>
#include <vector>

class TWavSink : public TAudioSink {
public:
    // Fresh: the first Open starts the file empty. Keep: a file that already holds CD audio in
    // this form is added to, never cut short, and one that holds anything else is refused.
    // Either way a sink opened again adds to what it wrote before.
    enum class TMode { Fresh, Keep };

    // loop null: unpaced.
    TWavSink(std::string path, TEventLoop* loop, TMode mode = TMode::Fresh);
    ~TWavSink() override;
    std::string Name() const override { return "wav"; }
    const std::string& Path() const { return FPath; }

protected:
    void DoOpen() override;
    void DoClose() override;
    void DoWrite(const std::int16_t* samples, std::size_t frames) override;
    std::uint64_t DoDelay() override;
    void DoFlush() override;
    void DoDrain() override;

private:
    // The audio the open file already holds, in bytes.
    std::uint64_t KeptBytes();
    // Moves the frames heard by now from FPending into the file.
    void Commit();
    void Append(const std::int16_t* samples, std::size_t frames);
    void UpdateHeader();
    [[noreturn]] void Fail(int error);

    std::string FPath;
    std::optional<TPacedOutput> FPace;
    TMode FMode;
    bool FOpenedBefore = false;
    int FFd = -1;
    std::uint64_t FDataBytes = 0;
    // Paced: frames written and not yet heard, and the count of frames heard at their start.
    std::vector<std::int16_t> FPending;
    std::uint64_t FPendingStart = 0;
};
