// A build without D-Bus: no media controls and no notification; the player goes on without them.
#include "mpris/MprisPlayer.h"
#include "mpris/NoTrayNotice.h"

struct TMprisPlayer::TImpl { };

TMprisPlayer::TMprisPlayer(TComponent* owner)
    : TComponent(owner)
{
}
TMprisPlayer::~TMprisPlayer() = default;

bool TMprisPlayer::Start()
{
    return false;
}

bool TMprisPlayer::Active() const
{
    return false;
}

void TMprisPlayer::Changed() { }

TNoTrayNotice::TNoTrayNotice(TComponent* owner, std::function<bool()> trayShown)
    : TComponent(owner)
    , FTrayShown(std::move(trayShown))
    , FTimer(nullptr)
{
}

void TNoTrayNotice::TimerTimer() { }
