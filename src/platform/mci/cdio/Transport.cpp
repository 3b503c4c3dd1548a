/*
 * Carries a play's end to its callback through the loop, where the play's generation is checked
 * again first.
 */
#include "platform/mci/cdio/Transport.h"

#include "runtime/EventLoop.h"

void PostPlayEnd(TEventLoop& loop, std::weak_ptr<TPlayState> state, std::uint64_t generation,
    std::uint32_t frame, TPlayEnd end)
{
    loop.Post([state = std::move(state), generation, frame, end] {
        auto play = state.lock();
        if (!play || play->Generation != generation || play->State != TTransport::TState::Playing)
            return;
        play->State = TTransport::TState::Stopped;
        play->RestFrame = frame;
        // Taken out before the call, so that an OnEnd set by the callback itself is not lost.
        auto onEnd = std::move(play->OnEnd);
        play->OnEnd = nullptr;
        if (onEnd)
            onEnd(end);
    });
}

void PostPlayGone(TEventLoop& loop, std::weak_ptr<TPlayState> state, TCdDrive::TPlayEnded onEnd)
{
    auto play = state.lock();
    if (!play || !onEnd)
        return;
    // Generation is copied now: posted at 7, the callback is dropped if it is 8 by then.
    loop.Post([state = std::move(state), generation = play->Generation, onEnd = std::move(onEnd)] {
        auto now = state.lock();
        if (now && now->Generation == generation)
            onEnd(TPlayEnd::Failed);
    });
}
