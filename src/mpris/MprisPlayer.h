#pragma once
// TMprisPlayer: the player on the desktop's media controls (GNOME's and Plasma's media widgets,
// the lock screen, the keyboard's media keys, playerctl) through MPRIS 2.2 on the session bus:
// org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player at /org/mpris/MediaPlayer2, under the
// name org.mpris.MediaPlayer2.pelmora.
//
// What a caller may rely on:
// - The component decides nothing about the player. It reads a TMprisState through OnState
//   when told that something may have changed (Changed), before it answers a property, and after
//   a call from the bus; PropertiesChanged carries exactly what differs from what it last sent.
//   Nothing of its own runs while nothing happens, and an unchanged player sends nothing.
// - A call from the bus is answered at once and carried out just after, on the GUI thread. It
//   reaches the player only through the events, and only where MPRIS lets it have an effect in
//   that state (Play while playing, with Play disabled, or without a current track does nothing;
//   so does a Seek by 0).
// - Events are raised on the GUI thread with the component as sender; an error they raise goes to
//   the default error handler, never back to the bus.
// - Without a session bus, or in a build without D-Bus, Start answers false and the component
//   stays silent.
#include "runtime/Component.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum class TMprisStatus { Stopped, Playing, Paused };
enum class TMprisLoop { None, Track, Playlist };

// The current track; Number 0 for none (no disc).
struct TMprisTrack {
    int Number = 0;
    std::string DiscId; // the disc's media identity, part of the track's id
    std::int64_t LengthUs = 0;
    std::string Title; // empty: the component names it by its number
    std::string Album;
    std::string Artist;
    std::string AlbumArtist;
    std::string ArtUrl; // a file:// URL of the cover; empty without one

    bool operator==(const TMprisTrack&) const = default;
};

// The player as the menu shows it: the engine's mode, the items' enabled state and check marks.
struct TMprisState {
    TMprisStatus Status = TMprisStatus::Stopped;
    bool PlayEnabled = false;
    bool PauseEnabled = false;
    bool StopEnabled = false;
    bool NextEnabled = false;
    bool PreviousEnabled = false;
    bool ShuffleEnabled = false;
    bool Shuffled = false;
    bool RepeatEnabled = false;
    TMprisLoop Loop = TMprisLoop::None;
    // The place in the current track can be moved.
    bool Seekable = false;
    TMprisTrack Track;

    bool operator==(const TMprisState&) const = default;
};

class TMprisObject;

class TMprisPlayer : public TComponent {
public:
    static constexpr const char* ServiceName = "org.mpris.MediaPlayer2.pelmora";
    static constexpr const char* ObjectPath = "/org/mpris/MediaPlayer2";
    // The drive is sent at most one seek in this time: a drive that starts reading afresh at
    // every seek cannot follow a client that sends them faster, and would stand still. Seeks that
    // come faster are coalesced into one, to where the last of them leads, sent when it is over.
    static constexpr int SeekIntervalMs = 250;

    explicit TMprisPlayer(TComponent* owner);
    ~TMprisPlayer() override;

    // Takes the name (a second player on the same bus adds ".instance" and its process id) and
    // serves the object; OnState must be assigned. False without a session bus.
    bool Start();
    bool Active() const;

    // Something may have changed: the state is read once the work under way has ended.
    void Changed();

    std::function<TMprisState()> OnState;
    // Microseconds into the current track.
    std::function<std::int64_t()> OnPosition;
    TNotifyEvent OnPlay;
    TNotifyEvent OnPause;
    TNotifyEvent OnStop;
    TNotifyEvent OnNext;
    TNotifyEvent OnPrevious;
    TNotifyEvent OnRaise;
    TNotifyEvent OnQuit;
    std::function<void(bool shuffled)> OnSetShuffle;
    std::function<void(TMprisLoop loop)> OnSetLoop;
    // Microseconds into the current track, within its length.
    std::function<void(std::int64_t position)> OnSetPosition;

private:
    friend class TMprisObject;
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};
