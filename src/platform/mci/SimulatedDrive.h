#pragma once
// A scriptable drive for tests and demos: a disc of tracks with lengths, audio or data, identity
// and label; a door; refusals of any command on demand; playback whose position follows the
// event loop's clock; and a log of every command the drive received.
#include "platform/mci/CdDrive.h"
#include "platform/mci/CdFrames.h"
#include "runtime/EventLoop.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TSimTrack {
    std::uint32_t LengthFrames = 0;
    bool Audio = true;
};

struct TSimDisc {
    std::vector<TSimTrack> Tracks;
    std::string Identity = "12345678";
    std::string Label = "Audio CD";
    std::uint32_t FirstStartFrame = 150; // 00:02:00
    TCdText CdText;

    // An audio disc with tracks of the given lengths, each given as minutes, seconds, frames.
    static TSimDisc Audio(std::initializer_list<DWORD> msfLengths);
    static std::uint32_t Frames(DWORD minutes, DWORD seconds, DWORD frames = 0)
    {
        return CdFrames(minutes, seconds, frames);
    }
};

class TSimulatedDrive {
public:
    TSimulatedDrive(std::string name, TEventLoop& loop);
    ~TSimulatedDrive();

    const std::string& Name() const { return FName; }

    // Puts a disc in and closes the door, as a user pushing the tray in.
    void Insert(TSimDisc disc);
    // Takes the disc out; the door stays as it is.
    void Remove();
    const std::optional<TSimDisc>& Disc() const { return FDisc; }
    bool DoorOpen() const { return FDoorOpen; }
    // An unplugged drive is not listed and opens no device; one still open reads as without a
    // disc, and a play on it ends as failed. Plugged back, its disc is there again.
    bool Plugged() const { return FPlugged; }
    void SetPlugged(bool plugged);

    // Refuses matching commands with error: message, and for MCI_STATUS the item (0 for any),
    // times times (-1 for ever).
    void Refuse(UINT message, DWORD item, MCIERROR error, int times = -1);
    void ClearRefusals() { FRefusals.clear(); }

    const std::vector<TMciCommand>& Log() const { return FLog; }
    void ClearLog() { FLog.clear(); }
    // Called with every command the drive receives, before it is answered (a test may let the
    // loop's time pass there, as a drive slow to answer does).
    std::function<void(const TMciCommand&)> OnCommand;
    // Ends the play under way early as a failing device does (the sound output died).
    void FailPlay();

    // The drive's side of the device.
    bool IsReady() const;
    DWORD Mode() const;
    int TrackCount() const;
    bool Track(int number, TTrackInfo& info) const;
    std::uint32_t PositionFrame() const;
    bool Playing() const { return FPlaying; }
    // The range of the play now running or last started.
    std::uint32_t PlayFrom() const { return FPlayFrom; }
    std::uint32_t PlayTo() const { return FPlayTo; }

    MCIERROR Play(std::uint32_t from, std::uint32_t to, TCdDrive::TPlayEnded onEnd);
    MCIERROR Seek(std::uint32_t frame);
    MCIERROR Stop();
    MCIERROR Pause();
    MCIERROR SetDoor(bool open);
    MCIERROR Inspect(const TMciCommand& command);

private:
    struct TRefusal {
        UINT Message;
        DWORD Item;
        MCIERROR Error;
        int Times;
    };

    void Halt(DWORD mode);
    void Ended();

    std::string FName;
    TEventLoop& FLoop;
    std::optional<TSimDisc> FDisc;
    bool FDoorOpen = false;
    bool FPlugged = true;
    bool FPlaying = false;
    bool FPaused = false;
    std::uint32_t FHead = 0;
    std::uint32_t FPlayFrom = 0;
    std::uint32_t FPlayTo = 0;
    std::int64_t FPlayStartMs = 0;
    TEventLoop::TTimerId FEndTimer = 0;
    TCdDrive::TPlayEnded FOnEnd;
    std::vector<TRefusal> FRefusals;
    std::vector<TMciCommand> FLog;
};

// Offers simulated drives to the command service by their names.
class TSimulatedDriveProvider : public TDriveProvider {
public:
    explicit TSimulatedDriveProvider(TEventLoop& loop)
        : FLoop(loop)
    {
    }

    TSimulatedDrive& AddDrive(const std::string& name);
    TSimulatedDrive* Find(const std::string& name);
    // Plugs the named drive in or out; whoever watches the drives is told through the loop.
    void SetPlugged(const std::string& name, bool plugged);

    std::vector<std::string> DriveNames() override;
    std::unique_ptr<TCdDrive> Open(const std::string& name, MCIERROR& error) override;
    bool VolumeLabel(const std::string& name, std::string& label) override;
    void WatchDrives(std::function<void()> changed) override { FChanged = std::move(changed); }

private:
    TEventLoop& FLoop;
    std::function<void()> FChanged;
    std::vector<std::unique_ptr<TSimulatedDrive>> FDrives;
};
