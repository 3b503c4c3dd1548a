#pragma once
// One libcdio handle on a real drive, shared by the drive's worker and the player's
// threads; every call takes the handle's lock, so they may come from any worker thread (never
// from the GUI thread: each may wait for the drive).
#include "platform/mci/cdio/DiscToc.h"
#include "platform/mci/cdio/SectorSource.h"

#include <cdio/cdio.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TCdioDisc : public TSectorSource {
public:
    ~TCdioDisc() override;

    // A drive by its device path, opened without blocking (the tray is left as it is).
    static std::shared_ptr<TCdioDisc> OpenDevice(const std::string& devicePath);

    // Reads the table of contents; false when the disc has none that can be used.
    bool ReadToc(TDiscToc& toc);
    // "Audio CD" when the first track is audio, else the ISO 9660 volume id of the first data
    // track, else empty.
    std::string VolumeLabel(const TDiscToc& toc);
    // The disc's CD-Text (a drive's from the disc, an image's from its cue sheet), in UTF-8.
    TCdText ReadCdText(const TDiscToc& toc);
    bool ReadAudio(std::uint32_t lsn, std::uint32_t count, std::uint8_t* buffer) override;
    // Why a read failed, from the drive's sense data.
    TSectorRead Read(std::uint32_t lsn, std::uint32_t count, std::uint8_t* buffer) override;
    void SetReadSpeed(int speed) override;
    void SetQuietReadSpeed(int speed) override;
    // Through the kernel's CDROMSTOP and CDROMSTART (START STOP UNIT, no eject), which need no
    // write access to the device.
    void StopMotor() override;
    void ReleaseMotor() override;
    // Runs fn with the handle under the lock (null after Close).
    void With(const std::function<void(CdIo_t*)>& fn);
    // Gives the handle back, and the drive its own speed and its motor if it was asked for
    // another speed or stopped; later calls find no disc.
    void Close();

private:
    TCdioDisc(CdIo_t* handle, std::string devicePath)
        : FHandle(handle)
        , FDevicePath(std::move(devicePath))
    {
    }
    // Under the lock: the speed the drive reads at now (x), from its capabilities page; 0 when it
    // does not say.
    int CurrentSpeedLocked();
    // Under the lock: starts the motor if StopMotor stopped it.
    void StartMotorLocked();

    std::mutex FMutex;
    CdIo_t* FHandle;
    const std::string FDevicePath;
    int FSpeed = 0; // the speed asked for; 0: the drive's own
    int FQuietSpeed = -1; // the speed quiet listening asks for, once found
    int FMotorFd = -1; // opened for the motor's ioctls at the first stop
    bool FMotorStopped = false;
};

// Keeps libcdio's messages off standard error (it reports every unreadable sector there); they
// go to the pelmora.cdio log instead.
void QuietCdioLog();
