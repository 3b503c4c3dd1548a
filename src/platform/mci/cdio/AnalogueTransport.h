#pragma once
// Plays through the drive's own audio output (the cable to the sound card, or the headphone
// socket on the front), for drives wired for it. A worker thread sends the drive its commands;
// while a play goes on, a timer of the loop has it read the subchannel four times a second for
// the position and the end of the play, so that the GUI thread never waits for the drive. A
// subchannel that cannot be read is asked again at the next poll: only the drive saying that the
// play has ended, or PollFailureMs without an answer, ends the play (the latter as failed, with
// a stop sent to the drive). A stop always reaches the drive, whatever the transport thought.
#include "platform/mci/cdio/Transport.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class TEventLoop;

class TAnalogueTransport : public TTransport {
public:
    static constexpr int PollMs = 250;
    static constexpr int PollFailureMs = 2000;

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
    enum class TCommandKind { Play, Resume, Pause, Stop, Poll };
    struct TCommand {
        TCommandKind Kind;
        std::uint64_t Generation;
        std::shared_ptr<TCdioDisc> Disc;
        std::uint32_t From = 0;
        std::uint32_t To = 0;
    };
    // What a subchannel read found.
    struct TPollAnswer {
        std::uint64_t Generation = 0;
        bool Read = false;
        int AudioStatus = 0;
        std::uint32_t Position = 0;
    };

    // Shared with the worker, under Mutex. The worker holds it too, so that the transport going
    // away never waits for a drive that is slow to answer.
    struct TShared {
        TEventLoop* Loop;
        std::mutex Mutex;
        std::condition_variable Wake;
        bool Quit = false;
        std::deque<TCommand> Commands;
    };

    // The GUI thread's own, held weakly by what the worker posts back.
    struct TGuiState : TPlayState {
        bool PausedPlay = false; // the drive holds a halted play that resume can continue
        std::shared_ptr<TCdioDisc> Disc;
        // The play followed: where the drive last said it was, whether it has said it plays, when
        // it last answered, and whether a poll is out.
        std::uint32_t Position = 0;
        bool SeenPlaying = false;
        std::int64_t AnsweredAtMs = 0;
        bool PollOut = false;
        int PollTimer = 0;
        std::weak_ptr<TShared> Shared;
    };

    static void Send(TShared& shared, TCommand command);
    void Halt(TCommandKind kind);
    void Follow();
    void StopFollowing();
    // GUI thread: a poll's answer, or the worker's word that the drive refused a play.
    static void Answered(TEventLoop& loop, const std::shared_ptr<TGuiState>& gui, const TPollAnswer& answer);
    static void Refused(
        TEventLoop& loop, std::weak_ptr<TGuiState> gui, std::uint64_t generation, std::uint32_t frame);
    static void WorkerLoop(std::shared_ptr<TShared> shared, std::weak_ptr<TGuiState> gui);

    TEventLoop& FLoop;
    std::shared_ptr<TGuiState> FGui;
    std::shared_ptr<TShared> FShared;
};
