#pragma once
// The virtual loop, for tests whose worker threads sleep on its clock (paced sound output):
// AdvanceInStep moves the clock a step at a time and lets the workers catch up after each, so
// that they see every moment a real clock would show them; WaitUntil pumps posted tasks until a
// condition holds, bounded in real time; Release lets the clock run free for the workers'
// last writes, so that they can be joined.
#include "runtime/VirtualEventLoop.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

class TSteppedLoop : public TVirtualEventLoop {
public:
    std::int64_t NowMs() const override { return TVirtualEventLoop::NowMs() + FFreeRun.load(); }

    void Sleep(int ms) override
    {
        if (FReleased) {
            FFreeRun += ms;
            return;
        }
        std::multiset<std::int64_t>::iterator entry;
        {
            std::lock_guard lock(FMutex);
            entry = FDeadlines.insert(NowMs() + ms);
        }
        TVirtualEventLoop::Sleep(ms);
        std::lock_guard lock(FMutex);
        FDeadlines.erase(entry);
    }

    // Workers asleep on the clock for a moment still to come.
    int Sleepers()
    {
        std::lock_guard lock(FMutex);
        const std::int64_t now = NowMs();
        return static_cast<int>(std::count_if(
            FDeadlines.begin(), FDeadlines.end(), [&](std::int64_t until) { return until > now; }));
    }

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

    // Advances ms in steps of stepMs; after each step waits until done holds or the given number
    // of workers are asleep again. False when they did not settle within the bound.
    template <typename TPredicate>
    bool AdvanceInStep(std::int64_t ms, std::int64_t stepMs, int workers, TPredicate done)
    {
        const std::int64_t target = NowMs() + ms;
        while (NowMs() < target) {
            Advance(std::min(stepMs, target - NowMs()));
            if (!WaitUntil([&] { return done() || Sleepers() >= workers; }))
                return false;
            if (done())
                return true;
        }
        return true;
    }

    void Release()
    {
        FReleased = true;
        // Wakes whoever sleeps now; later sleeps return at once.
        Advance(24LL * 60 * 60 * 1000);
    }

private:
    std::mutex FMutex;
    std::multiset<std::int64_t> FDeadlines;
    std::atomic<bool> FReleased { false };
    std::atomic<std::int64_t> FFreeRun { 0 };
};
