#pragma once
// Plays through the drive's own audio output (the cable to the sound card, or the headphone
// socket on the front), for drives wired for it. A worker thread sends the drive its commands
// and, while it plays, reads the subchannel four times a second for the position and the end
// of the play, so that the GUI thread never waits for the drive.
#include "platform/mci/cdio/Transport.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class TEventLoop;

class TAnalogueTransport : public TTransport {
public:
    static constexpr int POLL_MS = 250;

    explicit TAnalogueTransport(TEventLoop& loop);
    ~TAnalogueTransport() override;

    MCIERROR Play(std::shared_ptr<TCdioDisc> disc, std::uint32_t from, std::uint32_t to,
        TCdDrive::TPlayEnded onEnd) override;
    void Pause() override;
    void Stop() override;
    void Seek(std::uint32_t frame) override;
    void Reset(std::uint32_t frame) override;
    void DiscGone() override;
    TState State() const override { return FGui->State; }
    std::uint32_t PositionFrame() override;

private:
    enum class TCommandKind { Play, Resume, Pause, Stop };
    struct TCommand {
        TCommandKind Kind;
        std::uint64_t Generation;
        std::shared_ptr<TCdioDisc> Disc;
        std::uint32_t From = 0;
        std::uint32_t To = 0;
    };
    struct TGuiState : TPlayState {
        bool PausedPlay = false; // the drive holds a halted play that resume can continue
        std::shared_ptr<TCdioDisc> Disc;
    };

    // Shared with the worker, under Mutex. The worker holds it too, so that the transport going
    // away never waits for a drive that is slow to answer.
    struct TShared {
        TEventLoop* Loop;
        std::weak_ptr<TPlayState> Gui;
        std::mutex Mutex;
        std::condition_variable Wake;
        bool Quit = false;
        std::deque<TCommand> Commands;
        // The play the worker follows, and where the drive last said it was.
        std::uint64_t PositionGeneration = 0;
        std::uint32_t Position = 0;
    };

    void Send(TCommand command);
    void Halt(TCommandKind kind);
    // Worker, under the lock: the end of the play of that generation, unless the transport has gone.
    static void PostEnd(TShared& shared, std::uint64_t generation, std::uint32_t frame);
    static void WorkerLoop(std::shared_ptr<TShared> shared);

    TEventLoop& FLoop;
    std::shared_ptr<TGuiState> FGui;
    std::shared_ptr<TShared> FShared;
};
