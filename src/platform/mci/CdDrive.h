#pragma once
// What the command service needs of a drive backend. The service turns commands, records and
// time formats into these calls; a backend speaks frames (1/75 s) at absolute disc addresses as
// the table of contents gives them (frame 0 is 00:00:00, track 1 usually starts at 150).
// Every call comes on the GUI thread and must return promptly: a backend never lets the GUI
// thread wait on a slow drive (it answers from what it knows and learns the rest in the background).
#include "platform/mci/CdText.h"
#include "platform/mci/Mci.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

struct TTrackInfo {
    int Number = 0;
    std::uint32_t StartFrame = 0; // absolute
    std::uint32_t LengthFrames = 0; // playable length
    bool Audio = false;
};

// The copy of a command that reaches a backend before it runs (for logs and refusals).
// Fields that the command does not use are 0 or empty.
struct TMciCommand {
    MCIDEVICEID Device = 0;
    UINT Message = 0;
    DWORD Flags = 0;
    DWORD_PTR Callback = 0;
    DWORD From = 0;
    DWORD To = 0;
    DWORD Item = 0;
    DWORD Track = 0;
    DWORD TimeFormat = 0;
    DWORD_PTR DeviceType = 0;
    std::string Element;
    DWORD RetSize = 0;
};

// How a play ended: at its end, or early for good because the device failed (the sound output
// died, the disc could not be read any further).
enum class TPlayEnd { Reached, Failed };

// The end-of-play callback. It is told how the play ended; one that takes nothing is told nothing.
class TPlayEndCallback {
public:
    TPlayEndCallback() = default;
    TPlayEndCallback(std::nullptr_t) { }
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TPlayEndCallback>>>
    TPlayEndCallback(F f)
    {
        if constexpr (std::is_invocable_v<F&, TPlayEnd>)
            FCall = std::move(f);
        else
            FCall = [f = std::move(f)](TPlayEnd) mutable { f(); };
    }
    explicit operator bool() const { return static_cast<bool>(FCall); }
    void operator()(TPlayEnd end) const { FCall(end); }

private:
    std::function<void(TPlayEnd)> FCall;
};

// One opened device.
class TCdDrive {
public:
    using TPlayEnded = TPlayEndCallback;

    virtual ~TCdDrive() = default;

    // A disc is in, its table of contents known.
    virtual bool IsReady() = 0;
    // While not ready: whether a disc may yet be found without the user doing anything (a drive
    // spinning up, a disc being read); false once the drive knows it has none it could play.
    // MCI_STATUS_MEDIA_PRESENT answers IsReady() or this.
    virtual bool DiscMayCome() { return false; }
    // Opening a drive waits for nothing: until its first look at the disc has answered, Looking()
    // holds and the drive reads as empty. WhenLooked calls then on the GUI thread once that look
    // has answered (asked while Looking(); never once the drive has gone).
    virtual bool Looking() { return false; }
    virtual void WhenLooked(std::function<void()> /*then*/) { }
    // One of MCI_MODE_NOT_READY ... MCI_MODE_OPEN.
    virtual DWORD Mode() = 0;
    // 0 while not ready.
    virtual int TrackCount() = 0;
    // False when there is no such track (or no disc).
    virtual bool Track(int number, TTrackInfo& info) = 0;
    // Where the listener is now: the frame being heard while playing, else where the head rests.
    virtual std::uint32_t PositionFrame() = 0;
    // The disc's identity as decimal text; empty while not ready.
    virtual std::string MediaIdentity() = 0;
    // The disc's CD-Text, learnt with its table of contents; empty while not ready or without.
    virtual TCdText CdText() { return {}; }

    // Plays [fromFrame, toFrame). onEnd is called exactly once, on the GUI thread and after Play
    // has returned, when the play has reached toFrame or the first frame that is not audio
    // (Reached), or has ended early for good (Failed: the sound output failed, a read error it
    // could not get past, the disc went). It is never called after a later Play, Seek, Stop,
    // Pause, SetDoor or the drive's destruction. A play that cannot start (no sound output)
    // answers an error and leaves the drive as it was.
    virtual MCIERROR Play(std::uint32_t fromFrame, std::uint32_t toFrame, TPlayEnded onEnd) = 0;
    // The tracks the play list plays after the next play's end, in its order, told just before
    // it: a drive that reads ahead may read them too. The next play takes them; it is no command.
    virtual void PlayListAhead(const std::vector<int>& /*tracks*/) { }
    virtual MCIERROR Seek(std::uint32_t frame) = 0;
    virtual MCIERROR Stop() = 0;
    // Halts at the current position; a later Play from PositionFrame() resumes there.
    virtual MCIERROR Pause() = 0;
    virtual MCIERROR SetDoor(bool open) = 0;

    // Sees every command addressed to this device before it runs; a nonzero answer refuses the
    // command with that code (tests script refusals and log traffic through this).
    virtual MCIERROR Inspect(const TMciCommand& /*command*/) { return 0; }

    // The machine has woken from sleep: a drive that may have lost its state looks at its disc
    // again at once. A play goes on where it was heard when the disc is the one it was, and ends
    // (as failed) when it is not.
    virtual void Resumed() { }
};

// A source of drives: a kind of hardware, disc images, or simulated drives in tests.
class TDriveProvider {
public:
    virtual ~TDriveProvider() = default;
    // Names of the drives it offers, in its own order.
    virtual std::vector<std::string> DriveNames() = 0;
    // Opens a drive by one of its names. nullptr with error set when it cannot; the error is
    // MCIERR_INVALID_DEVICE_NAME when the name is not one of its own (the next provider is asked).
    virtual std::unique_ptr<TCdDrive> Open(const std::string& name, MCIERROR& error) = 0;
    // The volume label of the disc in the named drive; false when the name is not its own.
    virtual bool VolumeLabel(const std::string& name, std::string& label) = 0;
    // From now until the event loop next runs, the drives are looked for once and what was found
    // answers every list, open and label: the start-up lists the drives, opens one and reads its
    // label from one look. A second call looks again.
    virtual void KeepDrivesForStartUp() { }
    // From now on, calls changed on the GUI thread whenever the names it offers may have changed
    // (a drive plugged in or out), once for a burst of changes. A provider whose drives never
    // come and go ignores it.
    virtual void WatchDrives(std::function<void()> /*changed*/) { }
};
