#include "runtime/qt/QtEventLoop.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <thread>

TQtEventLoop::TQtEventLoop()
{
    FClock.start();
}

namespace {

// One-shot timers this long or longer may share a wakeup with others (Qt's coarse timers).
constexpr int CoarseOneShotMs = 50;

} // namespace

TQtEventLoop::~TQtEventLoop()
{
    for (auto& [id, timer] : FTimers)
        delete timer.Timer;
    for (auto& [id, notifier] : FWatches)
        delete notifier;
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
    // NOTE: a repeating timer keeps its pace exactly, first turn included: the watch, the tip and
    // their order rest on it, so none is moved to share a wakeup. A long one-shot (a deadline, a
    // pause between requests) may fire up to 5% off to share one.
    timer->setTimerType(repeat || intervalMs < CoarseOneShotMs ? Qt::PreciseTimer : Qt::CoarseTimer);
    QObject::connect(timer, &QTimer::timeout, &FContext, [this, id, repeat] {
        auto it = FTimers.find(id);
        if (it == FTimers.end())
            return;
        std::function<void()> run = it->second.Handler; // the handler may stop this very timer
        if (!repeat)
            StopTimer(id);
        Dispatch(run);
    });
    FTimers.emplace(id, TTimer { timer, std::move(handler) });
    timer->start();
    return id;
}

void TQtEventLoop::StopTimer(TTimerId id)
{
    auto it = FTimers.find(id);
    if (it == FTimers.end())
        return;
    it->second.Timer->stop();
    it->second.Timer->deleteLater(); // may be inside its own timeout
    FTimers.erase(it);
}

TEventLoop::TWatchId TQtEventLoop::WatchReadable(int fd, std::function<void()> handler)
{
    const TWatchId id = FNextWatch++;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &FContext);
    QObject::connect(notifier, &QSocketNotifier::activated, &FContext,
        [this, handler = std::move(handler)] { Dispatch(handler); });
    FWatches.emplace(id, notifier);
    return id;
}

void TQtEventLoop::StopWatch(TWatchId id)
{
    auto it = FWatches.find(id);
    if (it == FWatches.end())
        return;
    it->second->setEnabled(false);
    it->second->deleteLater(); // may be inside its own handler
    FWatches.erase(it);
}

void TQtEventLoop::Post(std::function<void()> task)
{
    QMetaObject::invokeMethod(
        &FContext, [this, task = std::move(task)] { Dispatch(task); }, Qt::QueuedConnection);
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
