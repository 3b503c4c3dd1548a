/*
 * Splits playback between the GUI thread, which updates its own play state at once and queues
 * commands, and a worker that carries them out on the disc's handle. The queue, the quit flag and
 * the last known position are shared under one mutex, which the worker releases during drive
 * calls. Each play or halt takes a new generation number, which tells the worker's results for the
 * current play from those of an earlier one. Ends of plays travel back through the event loop.
 */
#include "platform/mci/cdio/AnalogueTransport.h"

#include "platform/mci/cdio/CdioDisc.h"
#include "runtime/EventLoop.h"
#include "runtime/Log.h"

#include <cdio/audio.h>
#include <cdio/device.h>
#include <cdio/mmc.h>
#include <cdio/util.h>

#include <algorithm>

namespace {

// libcdio's LBA counts from 00:00:00, as these frames do, so frame 150 becomes 00:02:00 with no
// offset to add.
msf_t MsfOf(std::uint32_t frame)
{
    msf_t msf;
    cdio_lba_to_msf(static_cast<lba_t>(frame), &msf);
    return msf;
}

} // namespace

TAnalogueTransport::TAnalogueTransport(TEventLoop& loop)
    : FLoop(loop)
    , FGui(std::make_shared<TGuiState>())
    , FShared(std::make_shared<TShared>())
{
    FShared->Loop = &loop;
    FShared->Gui = FGui;
    // The thread owns a reference to the shared state, so it can be detached and finish after the
    // transport is destroyed.
    std::thread([shared = FShared] { WorkerLoop(shared); }).detach();
}

TAnalogueTransport::~TAnalogueTransport()
{
    {
        // PostEnd reads Quit under this same mutex, so once the flag is set the worker no longer
        // touches the event loop. Commands not yet taken from the queue are dropped.
        std::lock_guard lock(FShared->Mutex);
        FShared->Quit = true;
    }
    FShared->Wake.notify_all();
}

void TAnalogueTransport::Send(TCommand command)
{
    {
        std::lock_guard lock(FShared->Mutex);
        FShared->Commands.push_back(std::move(command));
    }
    FShared->Wake.notify_all();
}

MCIERROR TAnalogueTransport::Play(
    std::shared_ptr<TCdioDisc> disc, std::uint32_t from, std::uint32_t to, TCdDrive::TPlayEnded onEnd)
{
    if (!disc)
        return MCIERR_DEVICE_NOT_READY;
    if (to <= from)
        return MCIERR_OUTOFRANGE;
    TGuiState& gui = *FGui;
    // Resuming needs the same disc, the exact pause frame and the same end. After a pause at 5000
    // in a play to 9000, Play(5000, 9000) resumes, while Play(5000, 8000) starts afresh.
    const bool resume = gui.State == TState::Paused && gui.PausedPlay && gui.Disc == disc
        && from == gui.PauseFrame && to == gui.PlayTo;
    const std::uint64_t generation = ++gui.Generation;
    // The command copies disc before it is moved into the GUI state below. Success here means only
    // that the command is queued; a refusal by the drive arrives later as an end at from.
    Send({ resume ? TCommandKind::Resume : TCommandKind::Play, generation, disc, from, to });
    gui.State = TState::Playing;
    gui.PlayFrom = from;
    gui.PlayTo = to;
    gui.Disc = std::move(disc);
    gui.OnEnd = std::move(onEnd);
    return 0;
}

void TAnalogueTransport::Halt(TCommandKind kind)
{
    TGuiState& gui = *FGui;
    // Raised even when there is no disc to send a command for, so that the worker's position for
    // the old play no longer counts.
    const std::uint64_t generation = ++gui.Generation;
    if (gui.Disc)
        Send({ kind, generation, gui.Disc });
    gui.OnEnd = nullptr;
}

void TAnalogueTransport::Pause()
{
    TGuiState& gui = *FGui;
    if (gui.State == TState::Paused)
        return;
    // Must be read before Halt: the new generation would make PositionFrame fall back to PlayFrom.
    gui.PauseFrame = PositionFrame();
    // Pausing while stopped only records the position; the drive gets no command, and a later Play
    // cannot resume.
    gui.PausedPlay = gui.State == TState::Playing;
    if (gui.PausedPlay)
        Halt(TCommandKind::Pause);
    gui.State = TState::Paused;
}

void TAnalogueTransport::Stop()
{
    Seek(PositionFrame());
}

void TAnalogueTransport::Seek(std::uint32_t frame)
{
    TGuiState& gui = *FGui;
    // A stopped drive is sent nothing: the frame is only remembered as the resting position. The
    // generation still moves on.
    if (gui.State != TState::Stopped)
        Halt(TCommandKind::Stop);
    else
        ++gui.Generation;
    gui.State = TState::Stopped;
    gui.RestFrame = frame;
    gui.OnEnd = nullptr;
}

void TAnalogueTransport::Reset(std::uint32_t frame)
{
    // Seek goes first because Halt needs the disc to address its stop command.
    Seek(frame);
    FGui->Disc = nullptr;
}

void TAnalogueTransport::DiscGone()
{
    // Taken out before Reset, which clears OnEnd. A paused or stopped transport has no play to
    // report.
    auto onEnd = FGui->State == TState::Playing ? std::move(FGui->OnEnd) : nullptr;
    Reset(0);
    PostPlayGone(FLoop, FGui, std::move(onEnd));
}

std::uint32_t TAnalogueTransport::PositionFrame()
{
    const TGuiState& gui = *FGui;
    if (gui.State == TState::Paused)
        return gui.PauseFrame;
    if (gui.State == TState::Stopped)
        return gui.RestFrame;
    std::lock_guard lock(FShared->Mutex);
    // Until the worker has handled the latest play command, its stored position belongs to an
    // older play, so the start is given instead.
    if (FShared->PositionGeneration != gui.Generation)
        return gui.PlayFrom;
    return std::clamp(FShared->Position, gui.PlayFrom, gui.PlayTo);
}

void TAnalogueTransport::PostEnd(TShared& shared, std::uint64_t generation, std::uint32_t frame)
{
    if (!shared.Quit)
        PostPlayEnd(*shared.Loop, shared.Gui, generation, frame);
}

void TAnalogueTransport::WorkerLoop(std::shared_ptr<TShared> shared)
{
    // Each pass either carries out one queued command or, if the wait timed out during a play,
    // polls the drive once. The lock is held except around the drive calls.
    TShared& state = *shared;
    // The play being followed: its generation (0 for none), disc and end.
    std::uint64_t following = 0;
    std::shared_ptr<TCdioDisc> disc;
    std::uint32_t to = 0;
    bool seenPlaying = false;
    std::unique_lock lock(state.Mutex);
    for (;;) {
        // Only a followed play needs the timeout; otherwise the worker sleeps until a command or
        // Quit arrives.
        if (following)
            state.Wake.wait_for(lock, std::chrono::milliseconds(POLL_MS),
                [&] { return state.Quit || !state.Commands.empty(); });
        else
            state.Wake.wait(lock, [&] { return state.Quit || !state.Commands.empty(); });
        if (state.Quit)
            break;
        if (!state.Commands.empty()) {
            TCommand command = std::move(state.Commands.front());
            state.Commands.pop_front();
            // Drive calls can be slow, and holding the lock through them would block the GUI
            // thread in Send or PositionFrame.
            lock.unlock();
            driver_return_code_t result = DRIVER_OP_SUCCESS;
            command.Disc->With([&](CdIo_t* handle) {
                if (!handle) {
                    result = DRIVER_OP_ERROR;
                    return;
                }
                switch (command.Kind) {
                case TCommandKind::Play: {
                    msf_t from = MsfOf(command.From);
                    msf_t end = MsfOf(command.To);
                    result = cdio_audio_play_msf(handle, &from, &end);
                    break;
                }
                case TCommandKind::Resume:
                    result = cdio_audio_resume(handle);
                    break;
                case TCommandKind::Pause:
                    result = cdio_audio_pause(handle);
                    break;
                case TCommandKind::Stop:
                    result = cdio_audio_stop(handle);
                    break;
                }
            });
            lock.lock();
            if (command.Kind == TCommandKind::Play || command.Kind == TCommandKind::Resume) {
                // Set for a refused play too. From is the pause frame when resuming, so the
                // position carries on from there.
                state.PositionGeneration = command.Generation;
                state.Position = command.From;
                if (result != DRIVER_OP_SUCCESS) {
                    LogLine(TLogCategory::Cdio,
                        std::string("the drive refused to play through its own output: ")
                            + cdio_driver_errmsg(result));
                    // The drive will not play (no analogue output, or no disc): the play is over.
                    following = 0;
                    PostEnd(state, command.Generation, command.From);
                    continue;
                }
                following = command.Generation;
                disc = command.Disc;
                to = command.To;
                seenPlaying = false;
            } else {
                // Pause and stop end the following whatever the drive answered.
                following = 0;
                disc = nullptr;
            }
            continue;
        }
        if (!following || !disc)
            continue;
        lock.unlock();
        cdio_subchannel_t sub {};
        driver_return_code_t result = DRIVER_OP_ERROR;
        disc->With([&](CdIo_t* handle) {
            if (handle)
                result = cdio_audio_read_subchannel(handle, &sub);
        });
        lock.lock();
        // A command may have arrived during the unlocked read; the reading then belongs to a play
        // about to be replaced and is discarded.
        if (!state.Commands.empty() || following != state.PositionGeneration)
            continue;
        const std::uint32_t position = result == DRIVER_OP_SUCCESS
            ? static_cast<std::uint32_t>(std::max<lba_t>(cdio_msf_to_lba(&sub.abs_addr), 0))
            : state.Position;
        // The position neither runs backwards nor passes the end. With 5000 stored and an end of
        // 9000, a reading of 4990 keeps 5000 and one of 9010 gives 9000.
        state.Position = std::max(state.Position, std::min(position, to));
        const bool playing = result == DRIVER_OP_SUCCESS && sub.audio_status == CDIO_MMC_READ_SUB_ST_PLAY;
        seenPlaying = seenPlaying || playing;
        // No status counts as an end only after the drive was seen playing, since it may report
        // that before the sound starts. A failed read also ends the play, as does the last frame:
        // 8999 for an end of 9000.
        const bool ended = result != DRIVER_OP_SUCCESS || sub.audio_status == CDIO_MMC_READ_SUB_ST_COMPLETED
            || sub.audio_status == CDIO_MMC_READ_SUB_ST_ERROR
            || (seenPlaying && sub.audio_status == CDIO_MMC_READ_SUB_ST_NO_STATUS) || position + 1 >= to;
        if (ended) {
            PostEnd(state, following, to);
            // Cleared so that the end is posted once and the next wait has no timeout.
            following = 0;
            disc = nullptr;
        }
    }
}
