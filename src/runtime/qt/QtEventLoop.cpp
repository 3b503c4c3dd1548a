#include "runtime/qt/QtEventLoop.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

TQtEventLoop::TQtEventLoop()
{
    FClock.start();
}

namespace {

// Repeating timers this long or longer may run up to COALESCE_MS early to share a wakeup.
constexpr int COALESCED_INTERVAL_MS = 50;
constexpr int COALESCE_MS = 2;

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
    const bool coalesced = repeat && intervalMs >= COALESCED_INTERVAL_MS;
    // Short intervals are meant literally; coarse timers may fire up to 5% late, fine above that.
    // Repeating ones keep their own pace exactly, so that those in step stay in step.
    timer->setTimerType(intervalMs < COALESCED_INTERVAL_MS || coalesced ? Qt::PreciseTimer : Qt::CoarseTimer);
    QObject::connect(timer, &QTimer::timeout, &FContext, [this, id, repeat, coalesced] {
        if (coalesced) {
            RunRepeating(id);
            return;
        }
        auto it = FTimers.find(id);
        if (it == FTimers.end())
            return;
        std::function<void()> run = it->second.Handler; // the handler may stop this very timer
        if (!repeat)
            StopTimer(id);
        Dispatch(run);
    });
    FTimers.emplace(id, TTimer { timer, repeat, intervalMs, std::move(handler) });
    const int first = coalesced ? FirstInStep(intervalMs) : intervalMs;
    if (first != intervalMs) {
        // The first turn comes at the time in step; the pace from then on is the timer's own.
        timer->setInterval(first);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, intervalMs] {
            if (timer->interval() != intervalMs)
                timer->setInterval(intervalMs);
        });
    }
    timer->start();
    return id;
}

int TQtEventLoop::FirstInStep(int intervalMs) const
{
    for (const auto& [id, timer] : FTimers) {
        const int other = timer.Interval;
        if (!timer.Repeat || other < COALESCED_INTERVAL_MS || !timer.Timer->isActive()
            || (intervalMs % other != 0 && other % intervalMs != 0))
            continue;
        // The turn of the running timer nearest to where this one's first turn would fall.
        const int step = std::min(intervalMs, other);
        const int next = std::max(timer.Timer->remainingTime(), 0);
        const int offset = ((intervalMs - next) % step + step) % step;
        const int first = offset <= step / 2 ? intervalMs - offset : intervalMs + (step - offset);
        return std::max(first, 1);
    }
    return intervalMs;
}

void TQtEventLoop::RunRepeating(TTimerId id)
{
    std::vector<TTimerId> due { id };
    for (const auto& [other, timer] : FTimers) {
        if (other != id && timer.Repeat && timer.Interval >= COALESCED_INTERVAL_MS && timer.Timer->isActive()
            && timer.Timer->remainingTime() <= COALESCE_MS) {
            timer.Timer->start(timer.Interval);
            due.push_back(other);
        }
    }
    for (const TTimerId run : due) {
        // A handler may have stopped the others.
        auto it = FTimers.find(run);
        if (it == FTimers.end())
            continue;
        std::function<void()> handler = it->second.Handler;
        Dispatch(handler);
    }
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
