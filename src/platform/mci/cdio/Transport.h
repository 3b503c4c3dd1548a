#pragma once
// How a drive plays: digitally through the computer's sound output, or through the drive's own
// analogue output. Every call comes on the GUI thread and returns at once; the end callback
// follows the rules of TCdDrive::Play.
#include "platform/mci/CdDrive.h"

#include <cstdint>
#include <memory>

class TCdioDisc;
class TEventLoop;

class TTransport {
public:
    enum class TState { Stopped, Playing, Paused };

    virtual ~TTransport() = default;

    // Plays [from, to) of the disc; to lies within its audio.
    virtual MCIERROR Play(
        std::shared_ptr<TCdioDisc> disc, std::uint32_t from, std::uint32_t to, TCdDrive::TPlayEnded onEnd)
        = 0;
    virtual void Pause() = 0;
    // Halts where it is.
    virtual void Stop() = 0;
    // Halts and rests at frame.
    virtual void Seek(std::uint32_t frame) = 0;
    // A new disc (or none): halts without a callback and rests at frame.
    virtual void Reset(std::uint32_t frame) = 0;
    // The disc has gone while playing: the play ends for good (its callback follows, as failed).
    virtual void DiscGone() = 0;

    virtual TState State() const = 0;
    virtual std::uint32_t PositionFrame() = 0;
};

// What the GUI thread knows of a transport's play; the transports add their own fields. Posted
// callbacks hold it weakly, so that none outlives its transport.
struct TPlayState {
    // Grows with every command: a posted callback of an older one is dropped.
    std::uint64_t Generation = 0;
    TTransport::TState State = TTransport::TState::Stopped;
    std::uint32_t PlayFrom = 0;
    std::uint32_t PlayTo = 0;
    std::uint32_t PauseFrame = 0;
    std::uint32_t RestFrame = 0;
    TCdDrive::TPlayEnded OnEnd;
};

// From any thread: the play of that generation has ended at frame, as end says. On the loop's
// thread, unless a later command came first, the state becomes stopped there and the play's
// callback is called.
void PostPlayEnd(TEventLoop& loop, std::weak_ptr<TPlayState> state, std::uint64_t generation,
    std::uint32_t frame, TPlayEnd end = TPlayEnd::Reached);
// GUI thread: a play ended for good without reaching its end (the disc went, the output died): its
// callback follows on the loop with TPlayEnd::Failed, unless a later command came first.
void PostPlayGone(TEventLoop& loop, std::weak_ptr<TPlayState> state, TCdDrive::TPlayEnded onEnd);
