#include "platform/mci/cdio/AnalogueTransport.h"

#include "platform/mci/cdio/CdioDisc.h"
#include "runtime/EventLoop.h"

#include <cdio/audio.h>
#include <cdio/mmc.h>
#include <cdio/util.h>

#include <algorithm>

namespace {

msf_t MsfOf(std::uint32_t frame)
{
    msf_t msf;
    cdio_lba_to_msf(static_cast<lba_t>(frame), &msf);
    return msf;
}

} // namespace

TAnalogueTransport::TAnalogueTransport(TEventLoop& loop) : FLoop(loop), FGui(std::make_shared<TGuiState>())
{
    FWorker = std::thread([this] { WorkerLoop(); });
}

TAnalogueTransport::~TAnalogueTransport()
{
    {
        std::lock_guard lock(FMutex);
        FQuit = true;
    }
    FWake.notify_all();
    FWorker.join();
}

void TAnalogueTransport::Send(TCommand command)
{
    {
        std::lock_guard lock(FMutex);
        FCommands.push_back(std::move(command));
    }
    FWake.notify_all();
}

MCIERROR TAnalogueTransport::Play(std::shared_ptr<TCdioDisc> disc, std::uint32_t from, std::uint32_t to,
    TCdDrive::TPlayEnded onEnd)
{
    if (!disc)
        return MCIERR_DEVICE_NOT_READY;
    if (to <= from)
        return MCIERR_OUTOFRANGE;
    TGuiState& gui = *FGui;
    const bool resume = gui.State == TState::Paused && gui.PausedPlay && gui.Disc == disc && from == gui.PauseFrame
        && to == gui.PlayTo;
    const std::uint64_t generation = ++gui.Generation;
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
    Seek(frame);
    FGui->Disc = nullptr;
}

void TAnalogueTransport::DiscGone()
{
    TGuiState& gui = *FGui;
    const bool playing = gui.State == TState::Playing;
    auto onEnd = std::move(gui.OnEnd);
    gui.State = TState::Stopped;
    gui.RestFrame = 0;
    gui.Disc = nullptr;
    const std::uint64_t generation = ++gui.Generation;
    if (playing && onEnd) {
        std::weak_ptr<TGuiState> weak = FGui;
        FLoop.Post([weak, generation, onEnd] {
            auto state = weak.lock();
            if (state && state->Generation == generation)
                onEnd();
        });
    }
}

std::uint32_t TAnalogueTransport::PositionFrame()
{
    const TGuiState& gui = *FGui;
    if (gui.State == TState::Paused)
        return gui.PauseFrame;
    if (gui.State == TState::Stopped)
        return gui.RestFrame;
    std::lock_guard lock(FMutex);
    if (FPositionGeneration != gui.Generation)
        return gui.PlayFrom;
    return std::clamp(FPosition, gui.PlayFrom, gui.PlayTo);
}

void TAnalogueTransport::PostEnd(std::uint64_t generation, std::uint32_t frame)
{
    std::weak_ptr<TGuiState> weak = FGui;
    FLoop.Post([weak, generation, frame] {
        auto gui = weak.lock();
        if (!gui || gui->Generation != generation || gui->State != TState::Playing)
            return;
        gui->State = TState::Stopped;
        gui->RestFrame = frame;
        auto onEnd = std::move(gui->OnEnd);
        gui->OnEnd = nullptr;
        if (onEnd)
            onEnd();
    });
}

void TAnalogueTransport::WorkerLoop()
{
    // The play being followed: its generation (0 for none), disc and end.
    std::uint64_t following = 0;
    std::shared_ptr<TCdioDisc> disc;
    std::uint32_t to = 0;
    bool seenPlaying = false;
    std::unique_lock lock(FMutex);
    for (;;) {
        if (following)
            FWake.wait_for(lock, std::chrono::milliseconds(POLL_MS), [&] { return FQuit || !FCommands.empty(); });
        else
            FWake.wait(lock, [&] { return FQuit || !FCommands.empty(); });
        if (FQuit)
            break;
        if (!FCommands.empty()) {
            TCommand command = std::move(FCommands.front());
            FCommands.pop_front();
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
                FPositionGeneration = command.Generation;
                FPosition = command.From;
                if (result != DRIVER_OP_SUCCESS) {
                    // The drive will not play (no analogue output, or no disc): the play is over.
                    following = 0;
                    PostEnd(command.Generation, command.From);
                    continue;
                }
                following = command.Generation;
                disc = command.Disc;
                to = command.To;
                seenPlaying = false;
            } else {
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
        if (!FCommands.empty() || following != FPositionGeneration)
            continue;
        const std::uint32_t position = result == DRIVER_OP_SUCCESS
            ? static_cast<std::uint32_t>(std::max<lba_t>(cdio_msf_to_lba(&sub.abs_addr), 0))
            : FPosition;
        FPosition = std::max(FPosition, std::min(position, to));
        const bool playing = result == DRIVER_OP_SUCCESS && sub.audio_status == CDIO_MMC_READ_SUB_ST_PLAY;
        seenPlaying = seenPlaying || playing;
        const bool ended = result != DRIVER_OP_SUCCESS || sub.audio_status == CDIO_MMC_READ_SUB_ST_COMPLETED
            || sub.audio_status == CDIO_MMC_READ_SUB_ST_ERROR
            || (seenPlaying && sub.audio_status == CDIO_MMC_READ_SUB_ST_NO_STATUS) || position + 1 >= to;
        if (ended) {
            PostEnd(following, to);
            following = 0;
            disc = nullptr;
        }
    }
}
