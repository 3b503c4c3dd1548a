#pragma once
// How a drive plays: digitally through the computer's sound output, or through the drive's own
// analogue output. Every call comes on the GUI thread and returns at once; the end callback
// follows the rules of TCdDrive::Play.
#include "platform/mci/CdDrive.h"

#include <cstdint>
#include <memory>

class TCdioDisc;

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
    // The disc has gone while playing: the play ends for good (its callback follows).
    virtual void DiscGone() = 0;

    virtual TState State() const = 0;
    virtual std::uint32_t PositionFrame() = 0;
};
