#pragma once
// The program's event loop: Qt's. Posted tasks are queued events, timers are QTimers.
#include "runtime/EventLoop.h"

#include <QElapsedTimer>
#include <QObject>
#include <functional>
#include <map>

class QSocketNotifier;
class QTimer;

class TQtEventLoop : public TEventLoop {
public:
    TQtEventLoop();
    ~TQtEventLoop() override;

    std::int64_t NowMs() const override;
    TTimerId StartTimer(int intervalMs, bool repeat, std::function<void()> handler) override;
    void StopTimer(TTimerId id) override;
    TWatchId WatchReadable(int fd, std::function<void()> handler) override;
    void StopWatch(TWatchId id) override;
    void Post(std::function<void()> task) override;
    void ProcessMessages() override;
    void Run() override;
    void Quit() override;
    void Sleep(int ms) override;

private:
    struct TTimer {
        QTimer* Timer;
        bool Repeat;
        int Interval;
        std::function<void()> Handler;
    };
    // A repeating timer's turn: with it, every other repeating timer that falls due within a
    // moment, so that timers in step share one wakeup; a timer run early starts its next
    // interval from now, and so stays in step from then on.
    void RunRepeating(TTimerId id);
    // The first interval of a repeating timer that starts it in step with one already running
    // (by at most half the shorter interval); its own interval when none runs at a pace that fits.
    int FirstInStep(int intervalMs) const;

    QObject FContext; // lives on the GUI thread; queued calls land on it
    QElapsedTimer FClock;
    std::map<TTimerId, TTimer> FTimers;
    TTimerId FNextId = 1;
    std::map<TWatchId, QSocketNotifier*> FWatches;
    TWatchId FNextWatch = 1;
};
