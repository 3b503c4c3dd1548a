#pragma once
// TNoTrayNotice: on a desktop that shows no notification area (stock GNOME without the
// AppIndicator extension) the player's icon is nowhere to be seen, so one desktop notification
// (org.freedesktop.Notifications) says that the player runs, how to reach it, and how to get its
// icon shown. It asks once, DelayMs after it was made; a tray that has come by then means no word.
// Without a session bus, or a notifications service, nothing is shown.
#include "runtime/Component.h"

#include <functional>

class TTimer;

class TNoTrayNotice : public TComponent {
public:
    static constexpr int DelayMs = 5000;

    // trayShown answers whether a notification area shows the icon now.
    TNoTrayNotice(TComponent* owner, std::function<bool()> trayShown);

private:
    void TimerTimer();

    std::function<bool()> FTrayShown;
    TTimer* FTimer;
};
