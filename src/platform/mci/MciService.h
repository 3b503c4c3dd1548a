#pragma once
// The devices behind mciSendCommand: drive providers, the open devices, their time formats and
// their pending notifications. One per process; GUI thread only.
#include "platform/mci/CdDrive.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TMciService {
public:
    static TMciService& Instance();

    // Providers are asked in registration order; an open goes to the first that names the drive.
    void RegisterProvider(std::shared_ptr<TDriveProvider> provider);
    // Closes every device and forgets every provider (tests start from nothing).
    void Reset();

    // Every drive of every provider, in provider order.
    std::vector<std::string> DriveNames();
    // Calls listener on the GUI thread whenever DriveNames may have changed; answers an id for
    // RemoveDrivesListener.
    int AddDrivesListener(std::function<void()> listener);
    void RemoveDrivesListener(int id);
    // Calls listener on the GUI thread whenever a play begins on a device while none played, or
    // the last one playing ends (however it ends); answers an id for RemovePlayingListener.
    int AddPlayingListener(std::function<void(bool playing)> listener);
    void RemovePlayingListener(int id);
    // The machine has woken from sleep: every open drive looks at its disc again.
    void Resumed();
    // The volume label of the disc in the named drive; nullopt when no provider names it.
    std::optional<std::string> VolumeLabel(const std::string& name);

    // The CD-Text of the disc in an open device (MCI has no command for it); empty for a device
    // that is not open.
    TCdText CdText(MCIDEVICEID device);
    // An open device still on its first look at its disc (TCdDrive::Looking); false for one that
    // is not open.
    bool Looking(MCIDEVICEID device);
    // Calls then on the GUI thread once that look has answered, if the device is still open then;
    // at once when the device is not looking.
    void WhenLooked(MCIDEVICEID device, std::function<void()> then);
    // Tells an open device what the play list plays after the next play (TCdDrive::PlayListAhead);
    // nothing for a device that is not open.
    void PlayListAhead(MCIDEVICEID device, const std::vector<int>& tracks);

    MCIERROR SendCommand(MCIDEVICEID device, UINT message, DWORD_PTR flags, void* parms);

private:
    struct TDevice {
        std::unique_ptr<TCdDrive> Drive;
        DWORD TimeFormat = MCI_FORMAT_MSF;
        DWORD_PTR NotifyWindow = 0; // the window of the notifying play still running, else 0
        unsigned PlayGeneration = 0;
    };

    MCIERROR Open(DWORD flags, MCI_OPEN_PARMS* parms);
    MCIDEVICEID NextDeviceID();
    MCIERROR Close(MCIDEVICEID id, TDevice& device);
    MCIERROR Status(TDevice& device, DWORD flags, MCI_STATUS_PARMS* parms);
    MCIERROR Set(MCIDEVICEID id, TDevice& device, DWORD flags, MCI_SET_PARMS* parms);
    MCIERROR Play(MCIDEVICEID id, TDevice& device, DWORD flags, MCI_PLAY_PARMS* parms);
    MCIERROR Seek(MCIDEVICEID id, TDevice& device, DWORD flags, MCI_SEEK_PARMS* parms);
    MCIERROR Info(TDevice& device, DWORD flags, MCI_INFO_PARMS* parms);

    // Cuts a notifying play short: posts the given code to its window.
    void EndPendingNotify(MCIDEVICEID id, TDevice& device, DWORD code);
    // Time-format conversions; false when the value names no place on the disc.
    bool ToFrame(TDevice& device, DWORD value, std::uint32_t& frame);
    DWORD FromFrame(TDevice& device, std::uint32_t frame);

    void DrivesChanged();
    MCIERROR Dispatch(MCIDEVICEID id, UINT message, DWORD flags, void* parms);
    // Tells the playing listeners when whether any device plays has changed.
    void NoticePlaying();

    std::vector<std::shared_ptr<TDriveProvider>> FProviders;
    std::map<int, std::function<void()>> FDrivesListeners;
    std::map<int, std::function<void(bool)>> FPlayingListeners;
    int FNextListener = 1;
    bool FPlaying = false;
    std::map<MCIDEVICEID, TDevice> FDevices;
    MCIDEVICEID FNextID = 1;
};
