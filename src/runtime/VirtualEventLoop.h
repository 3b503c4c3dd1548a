#pragma once
// The event loop of tests: its clock moves only when the test calls Advance, firing every timer
// that falls due on the way in time order, with posted tasks delivered before each timer.
#include "runtime/EventLoop.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

class TVirtualEventLoop : public TEventLoop {
public:
    std::int64_t NowMs() const override;
    TTimerId StartTimer(int intervalMs, bool repeat, std::function<void()> handler) override;
    void StopTimer(TTimerId id) override;
    // A watched descriptor is looked at (poll, without waiting) each time posted tasks are
    // delivered: a test makes it readable, then advances the clock or processes messages.
    TWatchId WatchReadable(int fd, std::function<void()> handler) override;
    void StopWatch(TWatchId id) override;
    void Post(std::function<void()> task) override;
    void ProcessMessages() override;
    // Advances to the next due timer, again and again, until Quit; fails with Exception if no
    // timer or task is left, or after a day of virtual time, instead of hanging.
    void Run() override;
    void Quit() override;
    // Wakes when a test has advanced the clock past the deadline; once sleepers are released,
    // moves the clock on by ms itself and returns.
    void Sleep(int ms) override;

    // Moves the clock forward by ms, firing what falls due; then delivers posted tasks.
    void Advance(std::int64_t ms);
    // The loop's thread kept busy for ms (a slow disk, a drive spinning up): the clock moves on
    // and nothing runs; what fell due meanwhile runs late, in the order it fell due, at the next
    // Advance.
    void Stall(std::int64_t ms);
    // Waits in real time, at most timeout, until a task is waiting (a worker thread posted it).
    bool WaitForPost(std::chrono::milliseconds timeout);
    // Worker threads inside Sleep whose deadline the clock has not reached: a thread counts from
    // the moment it has taken its deadline from the clock until the clock gets there.
    int Sleepers() const;
    // Waits in real time, at most timeout, until Sleepers reaches count, so that a test advances
    // the clock only once the workers have taken their deadline from it.
    bool WaitForSleepers(int count, std::chrono::milliseconds timeout);
    // For joining workers at the end of a test: wakes every sleeper, and from now on Sleep moves
    // the clock on by itself instead of waiting for the test.
    void ReleaseSleepers();
    std::size_t PendingPosts() const;
    std::size_t ActiveTimers() const;

private:
    struct TTimer {
        std::int64_t Due;
        int Interval;
        bool Repeat;
        std::function<void()> Handler;
    };

    bool FireNextDue(std::int64_t until);
    void DeliverReadable();
    void SetNow(std::int64_t now);
    int SleepersLocked() const;

    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::int64_t FNow = 0;
    std::deque<std::function<void()>> FPosted;
    std::map<TTimerId, TTimer> FTimers;
    TTimerId FNextId = 1;
    // Loop's thread only.
    std::map<TWatchId, std::pair<int, std::function<void()>>> FWatches;
    TWatchId FNextWatch = 1;
    bool FQuit = false;
    // The deadlines of the threads inside Sleep, taken under the same lock as the clock moves.
    std::multiset<std::int64_t> FSleeping;
    bool FSleepersReleased = false;
};
