#pragma once
// The drives offered: the CD drives libcdio's device scan finds, named by their device paths
// ("/dev/sr0"), then every disc image (.cue) in $XDG_DATA_HOME/pelmora/discs/ (default
// ~/.local/share/pelmora/discs/), named by the cue sheet's file name ("Album.cue"), in name
// order. Both lists are read afresh at every call, so images come and go with the folder (but for
// the start-up, KeepDrivesForStartUp); WatchDrives tells when they may have changed.
#include "platform/mci/CdDrive.h"
#include "platform/mci/cdio/DigitalPlayer.h"

#include <map>
#include <memory>
#include <optional>

class TCdioDrive;
class TDriveMonitor;
class TEventLoop;

class TCdioDriveProvider : public TDriveProvider, public std::enable_shared_from_this<TCdioDriveProvider> {
public:
    // sinks null: the automatic choice of sound output (OpenAudioSink).
    explicit TCdioDriveProvider(TEventLoop& loop, TDigitalPlayer::TSinkFactory sinks = nullptr);
    ~TCdioDriveProvider() override;

    // The folder disc images are taken from.
    static std::string DiscsFolder();
    // The longest image name offered: the shell reads a drive's label through a 256-byte root
    // path, which must hold the whole name.
    static constexpr std::size_t MAX_IMAGE_NAME = 255;

    std::vector<std::string> DriveNames() override;
    std::unique_ptr<TCdDrive> Open(const std::string& name, MCIERROR& error) override;
    // From the open drive of that name when there is one (no disc read); else an image's
    // label is read from its file, and a drive that is not open answers empty.
    bool VolumeLabel(const std::string& name, std::string& label) override;
    void KeepDrivesForStartUp() override;
    // Through udev where it runs, else the device folder; and the discs folder, also from when it
    // is made.
    void WatchDrives(std::function<void()> changed) override;
    // The folder watched for drives where udev does not run: /dev.
    static std::string DeviceFolder();
    // What the drives are followed through ("udev", folders); empty before WatchDrives.
    std::vector<std::string> Watched() const;

private:
    friend class TOpenCdioDrive;
    std::vector<std::string> Devices();
    std::vector<std::string> Images();

    TEventLoop& FLoop;
    TDigitalPlayer::TSinkFactory FSinks;
    std::map<std::string, TCdioDrive*> FOpen; // GUI thread only
    // The lists as found while they are kept for the start-up.
    bool FKeeping = false;
    std::optional<std::vector<std::string>> FKeptDevices;
    std::optional<std::vector<std::string>> FKeptImages;
    std::unique_ptr<TDriveMonitor> FMonitor;
};
