#pragma once
// The virtual loop, for tests whose worker threads sleep on its clock (paced sound output):
// AdvanceInStep moves the clock a step at a time, and only while the workers are asleep, so
// that they see every moment a real clock would show them; WaitUntil pumps posted tasks until a
// condition holds, bounded in real time; Release lets the clock run free for the workers'
// last writes, so that they can be joined.
#include "runtime/VirtualEventLoop.h"

#include <algorithm>

class TSteppedLoop : public TVirtualEventLoop {
public:
    template <typename TPredicate>
    bool WaitUntil(TPredicate done, std::chrono::milliseconds bound = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            ProcessMessages();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            WaitForPost(std::chrono::milliseconds(2));
        }
    }

    // Advances ms in steps of stepMs. Before each step waits until done holds or the given
    // number of workers are asleep on the clock. False when they did not settle within the bound.
    template <typename TPredicate>
    bool AdvanceInStep(std::int64_t ms, std::int64_t stepMs, int workers, TPredicate done)
    {
        const std::int64_t target = NowMs() + ms;
        for (;;) {
            // NOTE: a step taken while a worker is still on its way to sleep would move the
            // clock under it, so that it misses the moments the step passes.
            if (!WaitUntil([&] { return done() || Sleepers() >= workers; }))
                return false;
            if (done() || NowMs() >= target)
                return true;
            Advance(std::min(stepMs, target - NowMs()));
        }
    }

    void Release() { ReleaseSleepers(); }
};
