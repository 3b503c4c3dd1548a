// A build without D-Bus: nothing keeps the machine awake, and no wake-up is heard.
#include "platform/session/SleepInhibitor.h"

struct TSleepInhibitor::TState {
    bool Held = false;
};

TSleepInhibitor::TSleepInhibitor()
    : FState(std::make_unique<TState>())
{
}

TSleepInhibitor::~TSleepInhibitor() = default;

void TSleepInhibitor::SetHeld(bool held)
{
    FState->Held = held;
}

bool TSleepInhibitor::Held() const
{
    return FState->Held;
}
