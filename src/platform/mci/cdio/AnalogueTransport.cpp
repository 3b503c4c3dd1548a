/*
 * Carries play, pause and stop from the GUI thread to a detached worker as queued commands, and
 * brings the drive's answers back as tasks posted to the event loop. The play state belongs to the
 * GUI thread, while the queue and the quit flag are shared under a mutex. Each accepted play and
 * each halt raises the generation, which commands and answers carry, so that an answer about an
 * earlier play is dropped. While a play runs, a timer queues polls, and their answers move the
 * position and decide when the play is over.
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
#include <optional>

namespace {

// Frames here are absolute, 75 to the second, with the two-second lead counted in: frame 150
// becomes 00:02:00.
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
    FGui->Shared = FShared;
    // The worker owns the shared block but holds the play state weakly, so it may outlast the
    // transport without keeping that state alive.
    std::thread([shared = FShared, gui = std::weak_ptr<TGuiState>(FGui)] {
        WorkerLoop(shared, gui);
    }).detach();
}

TAnalogueTransport::~TAnalogueTransport()
{
    // The timer's callback captures this, so it must be gone before the object is.
    StopFollowing();
    {
        std::lock_guard lock(FShared->Mutex);
        FShared->Quit = true;
    }
    FShared->Wake.notify_all();
}

void TAnalogueTransport::Send(TShared& shared, TCommand command)
{
    {
        std::lock_guard lock(shared.Mutex);
        shared.Commands.push_back(std::move(command));
    }
    shared.Wake.notify_all();
}

MCIERROR TAnalogueTransport::Play(
    std::shared_ptr<TCdioDisc> disc, std::uint32_t from, std::uint32_t to, TCdDrive::TPlayEnded onEnd)
{
    // Both checks come before any state changes, so a rejected play leaves the current one
    // running.
    if (!disc)
        return MCIERR_DEVICE_NOT_READY;
    if (to <= from)
        return MCIERR_OUTOFRANGE;
    TGuiState& gui = *FGui;
    // Resuming is right only if the drive still holds this very play: same disc, starting at the
    // paused frame, same end. Paused at 600 of a play to 1000, a play from 600 to 1000 resumes;
    // one from 600 to 900 starts afresh. This must be worked out before the fields below are
    // overwritten.
    const bool resume = gui.State == TState::Paused && gui.PausedPlay && gui.Disc == disc
        && from == gui.PauseFrame && to == gui.PlayTo;
    const std::uint64_t generation = ++gui.Generation;
    Send(*FShared, { resume ? TCommandKind::Resume : TCommandKind::Play, generation, disc, from, to });
    gui.State = TState::Playing;
    gui.PlayFrom = from;
    gui.PlayTo = to;
    gui.Disc = std::move(disc);
    gui.OnEnd = std::move(onEnd);
    gui.Position = from;
    gui.SeenPlaying = false;
    // The time allowed without an answer counts from the start of the play, not from an answer to
    // an earlier one.
    gui.AnsweredAtMs = FLoop.NowMs();
    Follow();
    return 0;
}

void TAnalogueTransport::Follow()
{
    TGuiState& gui = *FGui;
    if (gui.PollTimer)
        return;
    gui.PollTimer = FLoop.StartTimer(PollMs, true, [this] {
        TGuiState& state = *FGui;
        // The timer ends itself once the play is over, since a play that ends by itself does not
        // pass through Halt.
        if (state.State != TState::Playing || !state.Disc) {
            StopFollowing();
            return;
        }
        // One poll at a time: a drive slow to answer is not asked again meanwhile.
        if (state.PollOut)
            return;
        state.PollOut = true;
        Send(*FShared, { TCommandKind::Poll, state.Generation, state.Disc });
    });
}

void TAnalogueTransport::StopFollowing()
{
    if (FGui->PollTimer)
        FLoop.StopTimer(FGui->PollTimer);
    FGui->PollTimer = 0;
}

void TAnalogueTransport::Halt(TCommandKind kind)
{
    TGuiState& gui = *FGui;
    const std::uint64_t generation = ++gui.Generation;
    if (gui.Disc)
        Send(*FShared, { kind, generation, gui.Disc });
    // A play halted on request must not report an end, so its callback is dropped here; a caller
    // that still needs it takes it out first.
    gui.OnEnd = nullptr;
    StopFollowing();
}

void TAnalogueTransport::Pause()
{
    TGuiState& gui = *FGui;
    if (gui.State == TState::Paused)
        return;
    // Read while the state is still the old one. Pausing a stopped transport keeps its rest frame
    // and sends nothing, and the next play then cannot be a resume.
    gui.PauseFrame = PositionFrame();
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
    // Also when the transport took the play for over: the drive may play on all the same.
    Halt(TCommandKind::Stop);
    gui.State = TState::Stopped;
    gui.RestFrame = frame;
}

void TAnalogueTransport::Reset(std::uint32_t frame)
{
    // The disc is let go only after the seek, because Halt needs it to address the stop to the
    // drive.
    Seek(frame);
    FGui->Disc = nullptr;
}

void TAnalogueTransport::DiscGone()
{
    // Taken out before Reset, whose halt would clear it.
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
    return std::clamp(gui.Position, gui.PlayFrom, gui.PlayTo);
}

void TAnalogueTransport::Answered(
    TEventLoop& loop, const std::shared_ptr<TGuiState>& live, const TPollAnswer& answer)
{
    TGuiState& gui = *live;
    // Cleared even for an outdated answer: the poll is no longer out, and leaving the flag set
    // would keep the timer from ever polling again.
    gui.PollOut = false;
    if (answer.Generation != gui.Generation || gui.State != TState::Playing)
        return;
    const std::int64_t now = loop.NowMs();
    std::optional<TPlayEnd> end;
    if (answer.Read) {
        gui.AnsweredAtMs = now;
        // The position never runs backwards nor past the end: at 600 in a play to 1000, an answer
        // of 590 leaves 600 and one of 1010 gives 1000.
        gui.Position = std::max(gui.Position, std::min(answer.Position, gui.PlayTo));
        const bool playing = answer.AudioStatus == CDIO_MMC_READ_SUB_ST_PLAY;
        gui.SeenPlaying = gui.SeenPlaying || playing;
        // No status counts as the end only after the drive has been seen playing, since before
        // that it may simply not have started. The last frame also counts: in a play to 1000,
        // position 999 ends it.
        if (answer.AudioStatus == CDIO_MMC_READ_SUB_ST_ERROR)
            end = TPlayEnd::Failed;
        else if (answer.AudioStatus == CDIO_MMC_READ_SUB_ST_COMPLETED
            || (gui.SeenPlaying && answer.AudioStatus == CDIO_MMC_READ_SUB_ST_NO_STATUS)
            || gui.Position + 1 >= gui.PlayTo)
            end = TPlayEnd::Reached;
    } else if (now - gui.AnsweredAtMs >= PollFailureMs) {
        LogLine(TLogCategory::Cdio,
            "the drive has not told its position for " + std::to_string(now - gui.AnsweredAtMs)
                + " ms; the play ends");
        end = TPlayEnd::Failed;
        // Lost sight of, not over: the drive is stopped, lest it play on unseen.
        if (auto shared = gui.Shared.lock())
            Send(*shared, { TCommandKind::Stop, gui.Generation, gui.Disc });
    } else {
        LogLine(TLogCategory::Cdio, "the subchannel could not be read; asked again at the next poll");
    }
    // A play that reached its end reports the end frame itself, even if the last poll read less; a
    // failed one reports the last known position.
    if (end)
        PostPlayEnd(loop, live, gui.Generation, end == TPlayEnd::Reached ? gui.PlayTo : gui.Position, *end);
}

void TAnalogueTransport::Refused(
    TEventLoop& loop, std::weak_ptr<TGuiState> gui, std::uint64_t generation, std::uint32_t frame)
{
    // Called on the worker thread with the mutex held, so it only passes the weak pointer on and
    // does not look at the play state.
    PostPlayEnd(loop, std::move(gui), generation, frame, TPlayEnd::Failed);
}

void TAnalogueTransport::WorkerLoop(std::shared_ptr<TShared> shared, std::weak_ptr<TGuiState> gui)
{
    TShared& state = *shared;
    std::unique_lock lock(state.Mutex);
    for (;;) {
        state.Wake.wait(lock, [&] { return state.Quit || !state.Commands.empty(); });
        if (state.Quit)
            break;
        TCommand command = std::move(state.Commands.front());
        state.Commands.pop_front();
        // The drive call runs unlocked, so that Send and the destructor never wait for a slow
        // drive.
        lock.unlock();
        // Stays an error if the disc has been closed and there is no handle: a play then counts as
        // refused, a poll as unread.
        driver_return_code_t result = DRIVER_OP_ERROR;
        cdio_subchannel_t sub {};
        command.Disc->With([&](CdIo_t* handle) {
            if (!handle)
                return;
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
            case TCommandKind::Poll:
                result = cdio_audio_read_subchannel(handle, &sub);
                break;
            }
        });
        lock.lock();
        // Checked again because the transport may have gone during the drive call. The lock is
        // then kept while posting, so the destructor cannot finish between this check and the use
        // of the loop.
        if (state.Quit)
            break;
        if (command.Kind == TCommandKind::Poll) {
            TPollAnswer answer;
            answer.Generation = command.Generation;
            answer.Read = result == DRIVER_OP_SUCCESS;
            answer.AudioStatus = sub.audio_status;
            // After a failed read these fields mean nothing, and Answered ignores them unless Read
            // is set. An address below zero is raised to 0 before it becomes unsigned.
            answer.Position = static_cast<std::uint32_t>(std::max<lba_t>(cdio_msf_to_lba(&sub.abs_addr), 0));
            state.Loop->Post([loop = state.Loop, gui, answer] {
                if (auto live = gui.lock())
                    Answered(*loop, live, answer);
            });
        } else if ((command.Kind == TCommandKind::Play || command.Kind == TCommandKind::Resume)
            && result != DRIVER_OP_SUCCESS) {
            LogLine(TLogCategory::Cdio,
                std::string("the drive refused to play through its own output: ")
                    + cdio_driver_errmsg(result));
            // The drive will not play (no analogue output, or no disc): the play is over.
            Refused(*state.Loop, gui, command.Generation, command.From);
        }
    }
}
