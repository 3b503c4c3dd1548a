#pragma once
// Keeps the machine from going to sleep for inactivity while the player plays, as the desktop's
// players do: logind's "idle" inhibitor on the system bus and, where a desktop session manager runs
// on the session bus, its own inhibitor beside it (GNOME's org.gnome.SessionManager, else the
// org.freedesktop.PowerManagement inhibitor of Plasma and Xfce). It also tells when the machine
// has woken from a sleep all the same (a lid closed, a suspend asked for by hand).
//
// What a caller may rely on:
// - every call returns at once: the services are asked in the background, and a bus or service
//   that is missing, refuses or does not answer only leaves the machine unguarded (said on
//   pelmora.session);
// - SetHeld(true) asks for the inhibitors unless they are held; SetHeld(false) gives them back
//   ReleaseDelayMs later on the application loop's clock unless held again meanwhile, so that
//   the step from one play to the next gives nothing back; an answer that comes after they were
//   given back is given back at once;
// - OnResumed runs on the GUI thread after each wake-up that logind reports;
// - built without D-Bus it holds nothing and never tells of a wake-up.
#include <functional>
#include <memory>

class TSleepInhibitor {
public:
    static constexpr int ReleaseDelayMs = 5000;

    TSleepInhibitor();
    ~TSleepInhibitor();
    TSleepInhibitor(const TSleepInhibitor&) = delete;
    TSleepInhibitor& operator=(const TSleepInhibitor&) = delete;

    void SetHeld(bool held);
    // Asked for or held, and not yet given back.
    bool Held() const;

    std::function<void()> OnResumed;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
