#pragma once
// An event loop for tests of code with real worker threads: its clock moves only in Advance,
// workers that Sleep on it wake when the test has moved it far enough, and posted tasks run
// when the test pumps them. WaitUntil waits for a condition with a bound in real time.
#include "runtime/EventLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

class TTestClockLoop : public TEventLoop {
public:
    std::int64_t NowMs() const override { return FNow.load(); }

    TTimerId StartTimer(int intervalMs, bool repeat, std::function<void()> handler) override
    {
        const TTimerId id = ++FLastTimer;
        FTimers[id] = { FNow.load() + intervalMs, intervalMs, repeat, std::move(handler) };
        return id;
    }
    void StopTimer(TTimerId id) override { FTimers.erase(id); }

    void Post(std::function<void()> task) override
    {
        {
            std::lock_guard lock(FMutex);
            FTasks.push_back(std::move(task));
        }
        FChanged.notify_all();
    }

    void ProcessMessages() override
    {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(FMutex);
                if (FTasks.empty())
                    return;
                task = std::move(FTasks.front());
                FTasks.pop_front();
            }
            Dispatch(task);
        }
    }

    void Run() override { }
    void Quit() override { }

    void Sleep(int ms) override
    {
        std::unique_lock lock(FMutex);
        const std::int64_t until = FNow.load() + ms;
        if (FReleased) {
            FNow.store(std::max(FNow.load(), until));
            return;
        }
        auto entry = FSleepers.insert(until);
        FChanged.notify_all();
        FChanged.wait(lock, [&] { return FNow.load() >= until || FReleased; });
        FSleepers.erase(entry);
        FChanged.notify_all();
    }

    // Moves the clock in steps of at most stepMs, firing due timers and running posted tasks.
    void Advance(std::int64_t ms, std::int64_t stepMs = 1000000)
    {
        const std::int64_t target = FNow.load() + ms;
        while (FNow.load() < target) {
            {
                std::lock_guard lock(FMutex);
                FNow.store(std::min(target, FNow.load() + stepMs));
            }
            FChanged.notify_all();
            for (auto it = FTimers.begin(); it != FTimers.end();) {
                auto& timer = it->second;
                if (timer.Due > FNow.load()) {
                    ++it;
                    continue;
                }
                auto handler = timer.Handler;
                if (timer.Repeat) {
                    timer.Due += timer.Interval;
                    ++it;
                } else {
                    it = FTimers.erase(it);
                }
                Dispatch(handler);
            }
            ProcessMessages();
        }
    }

    // Pumps posted tasks until the condition holds; false when it has not within the bound.
    template <typename TPredicate>
    bool WaitUntil(TPredicate done, std::chrono::milliseconds bound = std::chrono::seconds(20))
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            ProcessMessages();
            if (done())
                return true;
            std::unique_lock lock(FMutex);
            if (FChanged.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now()
                                                       + std::chrono::milliseconds(2)))
                    == std::cv_status::timeout
                && std::chrono::steady_clock::now() >= deadline)
                return false;
        }
    }

    // How many worker threads are asleep on the clock, waiting for a time still to come.
    int Sleepers()
    {
        std::lock_guard lock(FMutex);
        return static_cast<int>(std::count_if(FSleepers.begin(), FSleepers.end(),
            [&](std::int64_t until) { return until > FNow.load(); }));
    }

    // Advance in steps, letting the given number of workers catch up (fall asleep again, or
    // make done true) after each step: a worker then sees every moment a real one would.
    template <typename TPredicate>
    bool AdvanceInStep(std::int64_t ms, std::int64_t stepMs, int workers, TPredicate done)
    {
        const std::int64_t target = FNow.load() + ms;
        while (FNow.load() < target) {
            Advance(std::min(stepMs, target - FNow.load()));
            if (!WaitUntil([&] { return done() || Sleepers() >= workers; }))
                return false;
            if (done())
                return true;
        }
        return true;
    }

    // From now on the clock runs as far as each sleeper asks, so that workers can finish and
    // be joined.
    void Release()
    {
        {
            std::lock_guard lock(FMutex);
            FReleased = true;
        }
        FChanged.notify_all();
    }

    ~TTestClockLoop() override { Release(); }

private:
    struct TTimer {
        std::int64_t Due;
        int Interval;
        bool Repeat;
        std::function<void()> Handler;
    };

    std::atomic<std::int64_t> FNow { 0 };
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::deque<std::function<void()>> FTasks;
    std::map<TTimerId, TTimer> FTimers;
    TTimerId FLastTimer = 0;
    std::multiset<std::int64_t> FSleepers;
    bool FReleased = false;
};
