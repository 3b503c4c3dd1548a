#pragma once
// A timer component: OnTimer every Interval milliseconds while Enabled, on the application's loop.
// The first tick comes one Interval after the timer starts: when it is enabled, its interval
// changes, or it gets a handler while it had none. Another handler for a running timer keeps the
// pace it has.
#include "runtime/Component.h"
#include "runtime/EventLoop.h"

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner);
    ~TTimer() override;

    int Interval() const { return FInterval; }
    void SetInterval(int interval);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool enabled);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(TNotifyEvent handler);

private:
    // The platform timer runs only while enabled, with a positive interval and a handler.
    void UpdateTimer();
    void Timer();

    int FInterval = 1000;
    bool FEnabled = true;
    TNotifyEvent FOnTimer;
    TEventLoop* FLoop = nullptr;
    TEventLoop::TTimerId FTimerId = 0;
};
