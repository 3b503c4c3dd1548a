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
        std::function<void()> Handler;
    };

    QObject FContext; // lives on the GUI thread; queued calls land on it
    QElapsedTimer FClock;
    std::map<TTimerId, TTimer> FTimers;
    TTimerId FNextId = 1;
    std::map<TWatchId, QSocketNotifier*> FWatches;
    TWatchId FNextWatch = 1;
};
