/*
 * Keeps a repeating loop timer in step with the component's properties. The setters lead to
 * UpdateTimer, which stops the running timer and starts a new one, so a change begins a full
 * interval again.
 */
#include "runtime/Timer.h"

#include "runtime/Application.h"

TTimer::TTimer(TComponent* owner)
    : TComponent(owner)
{
}

TTimer::~TTimer()
{
    // The loop's callback captures this and must not outlive it.
    if (FTimerId != 0)
        FLoop->StopTimer(FTimerId);
}

void TTimer::SetInterval(int interval)
{
    if (interval != FInterval) {
        FInterval = interval;
        UpdateTimer();
    }
}

void TTimer::SetEnabled(bool enabled)
{
    if (enabled != FEnabled) {
        FEnabled = enabled;
        UpdateTimer();
    }
}

void TTimer::SetOnTimer(TNotifyEvent handler)
{
    FOnTimer = std::move(handler);
    UpdateTimer();
}

void TTimer::UpdateTimer()
{
    if (FTimerId != 0) {
        FLoop->StopTimer(FTimerId);
        FTimerId = 0;
    }
    if (FEnabled && FInterval > 0 && FOnTimer) {
        // Kept because the id is only meaningful to the loop that issued it.
        FLoop = &Application().Loop();
        FTimerId = FLoop->StartTimer(FInterval, true, [this] { Timer(); });
    }
}

void TTimer::Timer()
{
    if (FOnTimer) {
        // The handler may free or reconfigure this timer; keep what it needs.
        TNotifyEvent handler = FOnTimer;
        Guarded([&] { handler(this); });
    }
}
