// TCDP: construction, the drive list, the device and its status queries.
#include "engine/Cdp.h"

#include "platform/mci/MciService.h"
#include "runtime/Timer.h"

TCDP::TCDP(TComponent* owner)
    : TComponent(owner)
{
    FNotifyWindow = AllocateHWnd([this](TMessage& message) { NotifyWndProc(message); });
    FDrives = std::make_unique<TStringList>();
    FPlayList = std::make_unique<TStringList>();
    FWatchTimer = new TTimer(this);
    FWatchTimer->SetInterval(200);
    FWatchTimer->SetOnTimer([this](TObject*) { WatchTick(); });
    FWatchTimer->SetEnabled(true);
    FPaused = false;
    FDiscPresent = false;
    FCurTrack = 1;
    FIntroTime = 10;
    FTimeFormat = "%.2d:%.2d";
    ListDrives();
    FDrivesListener = TMciService::Instance().AddDrivesListener([this] {
        ListDrives();
        Raise(OnDrivesChange);
    });
}

TCDP::~TCDP()
{
    TMciService::Instance().RemoveDrivesListener(FDrivesListener);
    // Nobody is told of the disc going with the engine.
    FDiscPresent = false;
    Close();
    DeallocateHWnd(FNotifyWindow);
    FDrives.reset();
    FPlayList.reset();
    // The base frees the owned watch timer.
}

void TCDP::ListDrives()
{
    FOpenParms.lpstrElementName = nullptr; // it points into the list
    FDrives->Clear();
    for (std::string& name : TMciService::Instance().DriveNames())
        FDrives->Add(std::move(name));
}

void TCDP::Open(int index)
{
    OpenDevice(index);
    SetTimeFormat(MCI_FORMAT_TMSF);
}

void TCDP::OpenDevice(int index)
{
    // NOTE: the name stays in Drives until the list is read again, so the record never points at
    // freed text.
    FOpenParms.lpstrElementName = FDrives->Get(index).c_str();
    FOpenParms.lpstrDeviceType = MCI_DEVTYPE_CD_AUDIO;
    FLastError = mciSendCommand(
        0, MCI_OPEN, MCI_WAIT | MCI_OPEN_ELEMENT | MCI_OPEN_TYPE_ID | MCI_OPEN_TYPE, &FOpenParms);
    if (FLastError == 0)
        FDeviceID = static_cast<WORD>(FOpenParms.wDeviceID);
}

void TCDP::SetTimeFormat(DWORD format)
{
    if (FDeviceID == 0)
        return;
    FSetParms.dwTimeFormat = format;
    FLastError = mciSendCommand(FDeviceID, MCI_SET, MCI_WAIT | MCI_SET_TIME_FORMAT, &FSetParms);
}

void TCDP::Close()
{
    // The drive opened next is a change the user made: it is asked for a disc at the next tick,
    // not after the five an empty drive waits.
    FCheckCounter = 5;
    if (FDeviceID == 0)
        return;
    // Told while the device is still open, so that the handler can still reset what a closed
    // device ignores (shuffle); a play list it rebuilt from the disc going goes with it.
    if (FDiscPresent) {
        DiscRemoved();
        FPlayList->Clear();
    }
    FLastError = mciSendCommand(FDeviceID, MCI_CLOSE, MCI_WAIT, &FGenericParms);
    if (FLastError == 0) {
        FDeviceID = 0;
        // Nothing is left paused on a device that has gone.
        FPaused = false;
        FPlayUnderWay = false;
    }
}

bool TCDP::FirstLookPending() const
{
    return FDeviceID != 0 && TMciService::Instance().Looking(FDeviceID);
}

void TCDP::AfterFirstLook(std::function<void()> then)
{
    if (!FirstLookPending()) {
        then();
        return;
    }
    // A device opened over this one has looks of its own; an engine gone has none.
    const WORD device = FDeviceID;
    TMciService::Instance().WhenLooked(
        device, [this, alive = std::weak_ptr<bool>(FAlive), device, then = std::move(then)] {
            if (alive.lock() && FDeviceID == device)
                then();
        });
}

void TCDP::SetDoor(bool open)
{
    if (FDeviceID == 0)
        return;
    FLastError = mciSendCommand(
        FDeviceID, MCI_SET, MCI_WAIT | (open ? MCI_SET_DOOR_OPEN : MCI_SET_DOOR_CLOSED), &FSetParms);
}

DWORD_PTR TCDP::Status(DWORD item)
{
    FStatusParms.dwItem = item;
    FLastError = mciSendCommand(FDeviceID, MCI_STATUS, MCI_STATUS_ITEM, &FStatusParms);
    return FStatusParms.dwReturn;
}

DWORD_PTR TCDP::TrackStatus(DWORD item, int track)
{
    FStatusParms.dwItem = item;
    FStatusParms.dwTrack = static_cast<DWORD>(track);
    FLastError = mciSendCommand(FDeviceID, MCI_STATUS, MCI_STATUS_ITEM | MCI_TRACK, &FStatusParms);
    return FStatusParms.dwReturn;
}

bool TCDP::IsReady()
{
    if (FDeviceID == 0)
        return false;
    return (Status(MCI_STATUS_READY) & 0xFF) != 0;
}

TCDPMode TCDP::GetMode()
{
    if (FDeviceID == 0)
        return cdmNotReady;
    if (FPaused)
        return cdmPaused;
    switch (Status(MCI_STATUS_MODE)) {
    case MCI_MODE_STOP:
        return cdmStopped;
    case MCI_MODE_PLAY:
        return cdmPlaying;
    case MCI_MODE_SEEK:
        return cdmSeeking;
    case MCI_MODE_OPEN:
        return cdmOpen;
    default:
        // Not ready, recording, and a pause the engine did not ask for all count as not ready.
        return cdmNotReady;
    }
}

int TCDP::TrackCount()
{
    if (FDeviceID == 0)
        return 0;
    return static_cast<int>(static_cast<DWORD>(Status(MCI_STATUS_NUMBER_OF_TRACKS)));
}

int TCDP::CurrentTrack() const
{
    return FDeviceID != 0 ? FCurTrack : 0;
}

DWORD TCDP::Position()
{
    if (FDeviceID == 0)
        return 0;
    return static_cast<DWORD>(Status(MCI_STATUS_POSITION));
}

DWORD TCDP::TrackLength(int track)
{
    if (FDeviceID == 0)
        return 0;
    return static_cast<DWORD>(TrackStatus(MCI_STATUS_LENGTH, track));
}

int TCDP::TrackSeconds(int track)
{
    if (FDeviceID == 0)
        return 0;
    const DWORD length = TrackLength(track);
    return static_cast<int>(MCI_MSF_MINUTE(length) * 60 + MCI_MSF_SECOND(length));
}

DWORD TCDP::TrackStart(int track)
{
    if (FDeviceID == 0)
        return 0;
    return static_cast<DWORD>(TrackStatus(MCI_STATUS_POSITION, track));
}

int TCDP::ElapsedInTrack()
{
    if (FDeviceID == 0)
        return 0;
    const DWORD p = Position();
    const int track = static_cast<int>(MCI_TMSF_TRACK(p));
    if (track == FCurTrack)
        return static_cast<int>(MCI_TMSF_MINUTE(p) * 60 + MCI_TMSF_SECOND(p));
    if (track < FCurTrack)
        return 0;
    // The head has crossed into a later track before the watch noticed; minutes of p do not count.
    return TrackSeconds(FCurTrack) - static_cast<int>(MCI_TMSF_SECOND(p));
}

int TCDP::TotalLength()
{
    if (FDeviceID == 0)
        return 0;
    // A 32-bit sum that wraps rather than overflows, however long the list.
    std::uint32_t total = 0;
    for (int i = 0; i < FPlayList->Count(); ++i)
        total += static_cast<std::uint32_t>(TrackSeconds(StrToInt(FPlayList->Get(i))));
    return static_cast<int>(total);
}
