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
    // Another handler for a running timer keeps its pace: a wrapper added later must not move
    // the ticks the program's order rests on.
    const bool keepPace = FTimerId != 0 && handler;
    FOnTimer = std::move(handler);
    if (!keepPace)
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
