#pragma once
// The one event loop behind every timer, posted message and simulated playback position.
// Two implementations: the Qt loop of the program (qt/QtEventLoop.h) and a virtual loop for tests
// (VirtualEventLoop.h) whose clock moves only when the test advances it.
#include <cstdint>
#include <exception>
#include <functional>

class TEventLoop {
public:
    using TTimerId = int;
    using TExceptionSink = std::function<void(std::exception_ptr)>;

    virtual ~TEventLoop() = default;

    // Milliseconds on a monotonic clock; the virtual loop's clock starts at 0.
    virtual std::int64_t NowMs() const = 0;

    // Calls the handler on the loop's thread after intervalMs, and again every intervalMs when
    // repeat is set, until StopTimer: the first call one whole interval after the start, whatever
    // other timers run. Ids are never reused. StopTimer of an unknown id is a no-op.
    virtual TTimerId StartTimer(int intervalMs, bool repeat, std::function<void()> handler) = 0;
    virtual void StopTimer(TTimerId id) = 0;

    // Calls the handler on the loop's thread whenever fd has something to read, until StopWatch;
    // the handler reads it (what it leaves unread calls it again). Loop's thread only. StopWatch
    // of an unknown id is a no-op.
    using TWatchId = int;
    virtual TWatchId WatchReadable(int fd, std::function<void()> handler) = 0;
    virtual void StopWatch(TWatchId id) = 0;

    // Queues a task for the loop's thread. Safe from any thread. Tasks run in posting order,
    // before any timer that falls due at the same moment.
    virtual void Post(std::function<void()> task) = 0;

    // Runs every task waiting in the queue (and those they post), then returns.
    virtual void ProcessMessages() = 0;

    // Runs until Quit.
    virtual void Run() = 0;
    virtual void Quit() = 0;

    // Blocks the calling worker thread for ms on the loop's clock (real time in the program,
    // until the test has advanced the clock that far on the virtual loop). Never call it on
    // the loop's own thread.
    virtual void Sleep(int ms) = 0;

    // Where exceptions that leave a task or a timer handler go (the application's default error
    // handler); without a sink they are swallowed. Handlers never see an exception escape the loop.
    void SetExceptionSink(TExceptionSink sink) { FExceptionSink = std::move(sink); }

protected:
    // Runs fn, handing any exception to the sink.
    void Dispatch(const std::function<void()>& fn) const
    {
        try {
            fn();
        } catch (...) {
            if (FExceptionSink)
                FExceptionSink(std::current_exception());
        }
    }

private:
    TExceptionSink FExceptionSink;
};
