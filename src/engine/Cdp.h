#pragma once
// TCDP, the CD audio engine: the drive list, the open CD-audio device, the play list and the
// transport, the 200 ms disc watch with its events, and the time read-out.
//
// What a caller may rely on:
// - Everything runs on the GUI thread, on the application's loop (which must be set before
//   construction: the watch timer starts at once).
// - Without an open device (DeviceID() 0) every query answers 0 (cdmNotReady, false, the empty
//   text) and sends nothing; the transport still moves PlayIndex and Paused.
// - Device failures are never reported: each command's result lands in LastError().
// - Play-list and drive indices outside their list raise EStringListError, entries that are not
//   integers EConvertError; the operation ends there, before its device command, keeping what it
//   had already changed. The engine catches nothing: errors go back to the caller (a timer, a
//   posted message or a handler), whose path ends in the default error handler.
// - Events are raised with the engine as sender, only when assigned. OnSongChange is raised
//   synchronously inside the play and seek operations, before their command is sent; a handler
//   may start another play, and the interrupted operation still sends its own command last.
#include "platform/mci/Mci.h"
#include "runtime/Component.h"
#include "runtime/MessageWindow.h"
#include "runtime/StringList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>

class TTimer;

enum TCDPTimeMode { cdpTrackPast, cdpTrackLeft, cdpTotalPast, cdpTotalLeft, cdpNone };

enum TCDPMode { cdmPlaying, cdmStopped, cdmPaused, cdmSeeking, cdmNotReady, cdmOpen };

class TCDP : public TComponent {
public:
    explicit TCDP(TComponent* owner);
    ~TCDP() override;

    // The drives found at construction, in the command service's order, and listed again
    // whenever drives come or go (OnDrivesChange).
    const TStringList& Drives() const { return *FDrives; }
    // Lists the drives again (disc images come and go); the device open stays open.
    void ListDrives();
    // Opens Drives()[index] as a CD-audio device in TMSF time; does not close a device already open.
    void Open(int index);
    // Closes the device. A disc the engine holds goes with it, as one taken out (OnCDExit), so
    // that the next drive's disc comes in as an insertion with its own play list.
    void Close();
    // Asks the drive for a disc now instead of at the watch's next look, for a drive the user has
    // just turned to: one found comes in as an insertion (OnCDInsert). Nothing while a disc is in,
    // without a device, or inside the watch's own tick; an empty drive is looked at as before.
    void CheckForDisc();
    // The device is still on its first look at its disc, and reads as empty until it has looked.
    bool FirstLookPending() const;
    // Runs then once the device open now has had its first look at its disc: at once when it has
    // (or without a device), else when the look answers, if that device is still open then.
    void AfterFirstLook(std::function<void()> then);
    void SetDoor(bool open);
    WORD DeviceID() const { return FDeviceID; }
    bool IsReady();
    TCDPMode GetMode();
    int TrackCount();
    // CurTrack while a device is open, else 0.
    int CurrentTrack() const;

    // Transport over the play list.
    void Play();
    void Pause();
    void PlayEntry(int index);
    void PlayTrack(int track);
    void PlayNext();
    void PlayPrevious();
    void CueEntry(int index);
    void CueNext();
    void CuePrevious();
    void Rewind();
    void StopPlayback();
    // Track of the entry after / before the current one, 0 when there is none.
    int NextTrack() const;
    int PreviousTrack() const;
    // Refills the play list with every track in random order; plays nothing.
    void MakeShuffle();
    // Seeds every later MakeShuffle with this value (reproducible orders for tests); nullopt goes
    // back to fresh entropy on every call.
    void SetShuffleSeed(std::optional<std::uint64_t> seed) { FShuffleSeed = seed; }

    // The read-out for TimeMode(), formatted with TimeFormat().
    std::string TimeText();

    // The place within the current track in frames (1/75 s), counted as the read-out counts its
    // seconds; the length of a track in frames. Both 0 without a device.
    std::uint32_t FramesIntoTrack();
    std::uint32_t TrackFrames(int track);
    // Moves to that many frames into the current track (at most its last frame): a play goes on
    // from there, a pause resumes there. Stopped, nothing happens; PlayIndex, CurTrack and Paused
    // stay as they are.
    void SeekInTrack(std::uint32_t frames);

    // Published properties.
    bool IntroPlay() const { return FIntroPlay; }
    void SetIntroPlay(bool value) { FIntroPlay = value; }
    int IntroTime() const { return FIntroTime; }
    void SetIntroTime(int value) { FIntroTime = value; }
    int NotifyAt() const { return FNotifyAt; }
    // Re-arms OnTime, also when the value is unchanged; 0 switches it off.
    void SetNotifyAt(int value);
    const TStringList& PlayList() const { return *FPlayList; }
    // Copies the entries; PlayIndex is not changed.
    void SetPlayList(const TStringList& list);
    bool RepeatPlay() const { return FRepeatPlay; }
    void SetRepeatPlay(bool value) { FRepeatPlay = value; }
    // Repeat-one: while set, every play covers its entry's track alone, and a play that has ended
    // plays that entry again from its start instead of moving on. Setting it while a run of several
    // tracks plays cuts that run at the end of the track being heard.
    bool SingleRepeatPlay() const { return FSingleRepeatPlay; }
    void SetSingleRepeatPlay(bool value);
    bool ShufflePlay() const { return FShufflePlay; }
    // Ignored while no device is open; false on a ready disc restores disc order.
    void SetShufflePlay(bool value);
    // A printf-style pattern for minutes and seconds: %d and %i with flags, width and precision,
    // and %%; any other directive is kept as text (see engine/TimeFormat.h).
    const std::string& TimeFormat() const { return FTimeFormat; }
    void SetTimeFormat(const std::string& value) { FTimeFormat = value; }
    TCDPTimeMode TimeMode() const { return FTimeMode; }
    void SetTimeMode(TCDPTimeMode value) { FTimeMode = value; }

    // State the shell and tests read.
    bool DiscPresent() const { return FDiscPresent; }
    bool MultiTrackRun() const { return FMultiTrackRun; }
    bool TimeNotified() const { return FTimeNotified; }
    bool Paused() const { return FPaused; }
    int CurTrack() const { return FCurTrack; }
    int PlayIndex() const { return FPlayIndex; }
    MCIERROR LastError() const { return FLastError; }
    // A play the device accepted is under way, as far as the engine's own commands and the
    // device's notifications tell, without asking the device: set by an accepted play; cleared by
    // an accepted seek, pause or stop, the end of a play (reached or failed), the disc going and
    // the device closing.
    bool PlayUnderWay() const { return FPlayUnderWay; }
    HWND NotifyWindow() const { return FNotifyWindow; }

    TNotifyEvent OnCDInsert;
    TNotifyEvent OnCDExit;
    TNotifyEvent OnSongChange;
    TNotifyEvent OnTime;
    // After the engine has dealt with the end of a play (moved on, played again, or rewound), and
    // when a play has ended early because the device failed (the engine then stays where it is).
    TNotifyEvent OnPlayEnd;
    // Drives have come or gone, and Drives() has been listed again; the device open stays open.
    TNotifyEvent OnDrivesChange;

private:
    // Device and status.
    void OpenDevice(int index);
    void SetTimeFormat(DWORD format);
    DWORD_PTR Status(DWORD item);
    DWORD_PTR TrackStatus(DWORD item, int track);
    DWORD Position();
    DWORD TrackLength(int track);
    int TrackSeconds(int track);
    DWORD TrackStart(int track);
    int ElapsedInTrack();
    int TotalLength();

    // Play list and transport.
    // The last entry of the run that starts at index (index itself while SingleRepeatPlay is set).
    int RunEndIndex(int index) const;
    // Moves PlayIndex on while its entry's track is below track, within the run last played.
    void FollowRun(int track);
    void PlayFrom(DWORD from);
    void SeekTo(DWORD to);
    void PauseDevice();
    void BuildDiscOrder(int count);
    void NotifyWndProc(TMessage& message);

    // Watch and events.
    void WatchTick();
    void DiscInserted();
    void DiscRemoved();
    void SongChanged();
    void TimeReached();
    void PlayEnded();
    void Raise(const TNotifyEvent& event);

    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    bool FDiscPresent = false;
    bool FMultiTrackRun = false;
    bool FTimeNotified = false;
    bool FPaused = false;
    bool FPlayUnderWay = false;
    bool FInTick = false;
    int FCheckCounter = 0;
    int FCurTrack = 0;
    TTimer* FWatchTimer = nullptr;
    MCI_GENERIC_PARMS FGenericParms {};
    MCI_OPEN_PARMS FOpenParms {};
    MCI_PLAY_PARMS FPlayParms {};
    MCI_SEEK_PARMS FSeekParms {};
    MCI_SET_PARMS FSetParms {};
    MCI_STATUS_PARMS FStatusParms {};
    bool FIntroPlay = false;
    bool FRepeatPlay = false;
    bool FSingleRepeatPlay = false;
    bool FShufflePlay = false;
    int FPlayIndex = 0;
    int FRunEndIndex = -1; // the last entry of the run playing now, -1 when unknown
    int FIntroTime = 0;
    MCIERROR FLastError = 0;
    int FNotifyAt = 0;
    std::string FTimeFormat;
    std::unique_ptr<TStringList> FDrives;
    std::unique_ptr<TStringList> FPlayList;
    TCDPTimeMode FTimeMode = cdpTrackPast;
    WORD FDeviceID = 0;
    HWND FNotifyWindow = 0;
    int FDrivesListener = 0;
    std::optional<std::uint64_t> FShuffleSeed;
    std::mt19937_64 FRandom;
};
