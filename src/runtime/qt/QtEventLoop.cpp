#include "runtime/qt/QtEventLoop.h"

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <thread>

TQtEventLoop::TQtEventLoop()
{
    FClock.start();
}

TQtEventLoop::~TQtEventLoop()
{
    for (auto& [id, timer] : FTimers)
        delete timer;
}

std::int64_t TQtEventLoop::NowMs() const
{
    return FClock.elapsed();
}

TEventLoop::TTimerId TQtEventLoop::StartTimer(int intervalMs, bool repeat, std::function<void()> handler)
{
    const TTimerId id = FNextId++;
    auto* timer = new QTimer(&FContext);
    timer->setSingleShot(!repeat);
    timer->setInterval(intervalMs);
    // Short intervals are meant literally; coarse timers may fire up to 5% late, fine above that.
    timer->setTimerType(intervalMs < 50 ? Qt::PreciseTimer : Qt::CoarseTimer);
    QObject::connect(timer, &QTimer::timeout, &FContext, [this, id, repeat, handler = std::move(handler)] {
        std::function<void()> run = handler; // the handler may stop this very timer
        if (!repeat)
            StopTimer(id);
        Dispatch(run);
    });
    FTimers.emplace(id, timer);
    timer->start();
    return id;
}

void TQtEventLoop::StopTimer(TTimerId id)
{
    auto it = FTimers.find(id);
    if (it == FTimers.end())
        return;
    it->second->stop();
    it->second->deleteLater(); // may be inside its own timeout
    FTimers.erase(it);
}

void TQtEventLoop::Post(std::function<void()> task)
{
    QMetaObject::invokeMethod(&FContext, [this, task = std::move(task)] { Dispatch(task); },
        Qt::QueuedConnection);
}

void TQtEventLoop::ProcessMessages()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TQtEventLoop::Run()
{
    QCoreApplication::exec();
}

void TQtEventLoop::Quit()
{
    QCoreApplication::quit();
}

void TQtEventLoop::Sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
