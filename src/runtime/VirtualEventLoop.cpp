/*
 * Keeps a simulated clock, a table of timers and a queue of posted tasks, and runs handlers on the
 * thread that drives the loop. Advance and Run step the clock from one due timer to the next and
 * empty the queue between steps. FLock guards clock, timers, queue and sleepers, and is released
 * before a handler runs, so handlers may call back into the loop. FChanged wakes threads blocked
 * in Sleep and callers waiting for a post or a sleeper. The watches are not locked and belong to
 * the loop's thread.
 */
#include "runtime/VirtualEventLoop.h"

#include "runtime/Exceptions.h"

#include <algorithm>
#include <iterator>
#include <poll.h>
#include <vector>

std::int64_t TVirtualEventLoop::NowMs() const
{
    std::lock_guard lock(FLock);
    return FNow;
}

TEventLoop::TTimerId TVirtualEventLoop::StartTimer(int intervalMs, bool repeat, std::function<void()> handler)
{
    std::lock_guard lock(FLock);
    const TTimerId id = FNextId++;
    // A zero interval still waits for the clock to move, as a platform timer does.
    const int interval = intervalMs > 0 ? intervalMs : 1;
    FTimers.emplace(id, TTimer { FNow + interval, interval, repeat, std::move(handler) });
    return id;
}

void TVirtualEventLoop::StopTimer(TTimerId id)
{
    // Declared before the lock, so destroyed after it: what the handler captured may call the loop
    // from its destructor.
    std::function<void()> dropped; // released outside the lock
    std::lock_guard lock(FLock);
    auto it = FTimers.find(id);
    if (it != FTimers.end()) {
        dropped = std::move(it->second.Handler);
        FTimers.erase(it);
    }
}

void TVirtualEventLoop::Post(std::function<void()> task)
{
    {
        std::lock_guard lock(FLock);
        FPosted.push_back(std::move(task));
    }
    FChanged.notify_all();
}

TEventLoop::TWatchId TVirtualEventLoop::WatchReadable(int fd, std::function<void()> handler)
{
    const TWatchId id = FNextWatch++;
    FWatches.emplace(id, std::make_pair(fd, std::move(handler)));
    return id;
}

void TVirtualEventLoop::StopWatch(TWatchId id)
{
    FWatches.erase(id);
}

void TVirtualEventLoop::DeliverReadable()
{
    // Ids are collected first because a handler may add or remove watches, which would upset a
    // running iteration.
    std::vector<TWatchId> readable;
    for (const auto& [id, watch] : FWatches) {
        pollfd look { watch.first, POLLIN, 0 };
        if (poll(&look, 1, 0) == 1 && (look.revents & POLLIN))
            readable.push_back(id);
    }
    for (const TWatchId id : readable) {
        // A handler may have stopped another watch.
        auto it = FWatches.find(id);
        if (it == FWatches.end())
            continue;
        // The copy keeps the handler alive when it stops its own watch.
        const std::function<void()> handler = it->second.second;
        Dispatch(handler);
    }
}

void TVirtualEventLoop::ProcessMessages()
{
    DeliverReadable();
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(FLock);
            if (FPosted.empty())
                return;
            // Taken one at a time, so tasks posted by a running task are run in this same call.
            task = std::move(FPosted.front());
            FPosted.pop_front();
        }
        Dispatch(task);
    }
}

bool TVirtualEventLoop::FireNextDue(std::int64_t until)
{
    std::function<void()> handler;
    {
        std::lock_guard lock(FLock);
        auto next = FTimers.end();
        for (auto it = FTimers.begin(); it != FTimers.end(); ++it) {
            if (it->second.Due <= until && (next == FTimers.end() || it->second.Due < next->second.Due))
                next = it;
        }
        if (next == FTimers.end())
            return false;
        // The clock never goes back: a timer overdue after Stall fires at the present time.
        if (next->second.Due > FNow)
            FNow = next->second.Due;
        handler = next->second.Handler;
        // Rescheduled from the clock, not the missed due time: a 100 ms timer due at 100 but
        // stalled to 350 fires once, then at 450. Done before the handler runs, so the handler can
        // still stop it.
        if (next->second.Repeat)
            next->second.Due = FNow + next->second.Interval;
        else
            FTimers.erase(next);
    }
    FChanged.notify_all();
    Dispatch(handler);
    return true;
}

void TVirtualEventLoop::SetNow(std::int64_t now)
{
    {
        std::lock_guard lock(FLock);
        if (now > FNow)
            FNow = now;
    }
    FChanged.notify_all();
}

// With a 100 ms repeating timer started at 0, Advance(250) from 0 fires it at 100 and 200, then
// leaves the clock at 250.
void TVirtualEventLoop::Advance(std::int64_t ms)
{
    const std::int64_t until = NowMs() + ms;
    ProcessMessages();
    while (FireNextDue(until))
        ProcessMessages();
    SetNow(until);
    ProcessMessages();
}

void TVirtualEventLoop::Stall(std::int64_t ms)
{
    // Only the clock moves; timers that fall due wait for the next Advance or Run.
    SetNow(NowMs() + ms);
}

void TVirtualEventLoop::Run()
{
    // One simulated day: a loop kept going only by repeating timers ends in an exception instead
    // of spinning forever.
    constexpr std::int64_t limit = 24LL * 60 * 60 * 1000;
    const std::int64_t start = NowMs();
    {
        std::lock_guard lock(FLock);
        FQuit = false;
    }
    for (;;) {
        ProcessMessages();
        std::int64_t due;
        {
            std::lock_guard lock(FLock);
            if (FQuit)
                return;
            if (FTimers.empty())
                throw Exception("Virtual loop ran dry: no timer and no task left");
            due = FTimers.begin()->second.Due;
            for (const auto& [id, timer] : FTimers)
                due = std::min(due, timer.Due);
        }
        if (due - start > limit)
            throw Exception("Virtual loop ran a day without Quit");
        FireNextDue(due);
    }
}

void TVirtualEventLoop::Quit()
{
    std::lock_guard lock(FLock);
    FQuit = true;
}

void TVirtualEventLoop::Sleep(int ms)
{
    std::unique_lock lock(FLock);
    // Once released, a sleep returns at once but still moves the clock.
    if (FSleepersReleased) {
        FNow += std::max(ms, 0);
        return;
    }
    const std::int64_t deadline = FNow + ms;
    const auto entry = FSleeping.insert(deadline);
    // Tells WaitForSleepers that this thread is registered; the wait below then gives up the lock.
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return FNow >= deadline || FSleepersReleased; });
    FSleeping.erase(entry);
}

// With the clock at 100 and deadlines 100 and 150, the count is 1. The caller must hold FLock.
int TVirtualEventLoop::SleepersLocked() const
{
    // Deadlines already reached belong to threads that are waking, not asleep.
    return static_cast<int>(std::distance(FSleeping.upper_bound(FNow), FSleeping.end()));
}

int TVirtualEventLoop::Sleepers() const
{
    std::lock_guard lock(FLock);
    return SleepersLocked();
}

// The timeout is real time, not the loop's clock; the task stays queued.
bool TVirtualEventLoop::WaitForPost(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, timeout, [&] { return !FPosted.empty(); });
}

bool TVirtualEventLoop::WaitForSleepers(int count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, timeout, [&] { return SleepersLocked() >= count; });
}

void TVirtualEventLoop::ReleaseSleepers()
{
    {
        std::lock_guard lock(FLock);
        FSleepersReleased = true;
    }
    FChanged.notify_all();
}

std::size_t TVirtualEventLoop::PendingPosts() const
{
    std::lock_guard lock(FLock);
    return FPosted.size();
}

std::size_t TVirtualEventLoop::ActiveTimers() const
{
    std::lock_guard lock(FLock);
    return FTimers.size();
}
