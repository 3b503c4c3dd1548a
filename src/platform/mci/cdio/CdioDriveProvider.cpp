/*
 * Lists the machine's CD drives and the .cue files in the discs folder under one set of names, and
 * opens a drive object for a name from that set. Each open drive enters itself in the provider's
 * FOpen and leaves it when destroyed, which is how a second open of the same name is refused and
 * how a label is found without reading the disc. The lists are read afresh at each call, except
 * during start-up, when the first answer is kept until the event loop runs a posted task or a
 * change is noticed.
 */
#include "platform/mci/cdio/CdioDriveProvider.h"

#include "platform/mci/cdio/CdioDisc.h"
#include "platform/mci/cdio/CdioDrive.h"
#include "platform/mci/cdio/CueImage.h"
#include "platform/mci/cdio/DriveMonitor.h"
#include "platform/mci/cdio/PlaybackSettings.h"
#include "platform/system/Folders.h"
#include "runtime/EventLoop.h"
#include "runtime/Log.h"

#include <cdio/device.h>

#include <algorithm>
#include <filesystem>
#include <strings.h>

// The drive the provider hands out: it keeps the provider's list of open drives up to date, so
// that the label of an open drive is answered without touching the disc.
class TOpenCdioDrive : public TCdioDrive {
public:
    // The base class is initialised before the members, so it can still read FLoop and FSinks
    // through provider; only then is the pointer moved into FProvider. Holding it keeps the
    // provider alive as long as any drive it handed out.
    TOpenCdioDrive(std::shared_ptr<TCdioDriveProvider> provider, TKind kind, const std::string& name,
        const std::string& path, TTransportKind transport, bool quiet)
        : TCdioDrive(provider->FLoop, kind, path, transport, provider->FSinks, quiet)
        , FProvider(std::move(provider))
        , FName(name)
    {
        FProvider->FOpen[name] = this;
    }
    ~TOpenCdioDrive() override
    {
        auto it = FProvider->FOpen.find(FName);
        // The entry goes only if it is still this drive's, so another registered under the same
        // name would stay.
        if (it != FProvider->FOpen.end() && it->second == this)
            FProvider->FOpen.erase(it);
    }

private:
    std::shared_ptr<TCdioDriveProvider> FProvider;
    const std::string FName;
};

TCdioDriveProvider::TCdioDriveProvider(TEventLoop& loop, TDigitalPlayer::TSinkFactory sinks)
    : FLoop(loop)
    , FSinks(std::move(sinks))
{
    QuietCdioLog();
    // Without a factory from the caller, sound goes to the usual sink. The lambda holds loop by
    // reference, so the loop must outlive it.
    if (!FSinks)
        FSinks = [&loop] { return OpenAudioSink(loop); };
}

TCdioDriveProvider::~TCdioDriveProvider() = default;

std::string TCdioDriveProvider::DeviceFolder()
{
    return "/dev";
}

void TCdioDriveProvider::WatchDrives(std::function<void()> changed)
{
    // The previous watch ends first, so an empty callback simply stops the watching.
    FMonitor.reset();
    if (!changed)
        return;
    FMonitor = std::make_unique<TDriveMonitor>(FLoop, [this, changed = std::move(changed)] {
        // What was kept for the start-up is out of date.
        FKeptDevices.reset();
        // Both lists are dropped before the callback runs, so a callback that asks for the drives
        // gets them read anew.
        FKeptImages.reset();
        changed();
    });
    // The device folder is watched only when udev cannot be.
    if (!FMonitor->WatchUdev())
        FMonitor->WatchFolder(DeviceFolder(), IsCdDeviceName);
    FMonitor->WatchFolder(DiscsFolder(), [](const std::string& name) {
        return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".cue") == 0;
    });
    FMonitor->Start();
    std::string how;
    for (const std::string& watched : FMonitor->Watched())
        how += (how.empty() ? "" : ", ") + watched;
    LogLine(
        TLogCategory::Cdio, "drives are followed through " + (how.empty() ? std::string("nothing") : how));
}

std::vector<std::string> TCdioDriveProvider::Watched() const
{
    return FMonitor ? FMonitor->Watched() : std::vector<std::string>();
}

std::string TCdioDriveProvider::DiscsFolder()
{
    return DataFolder() + "/discs";
}

void TCdioDriveProvider::KeepDrivesForStartUp()
{
    FKeptDevices.reset();
    FKeptImages.reset();
    if (FKeeping)
        return;
    FKeeping = true;
    // The weak pointer lets the provider go before the task runs. A second call before then
    // empties the lists but posts nothing more, so the first task ends the keeping for both.
    FLoop.Post([provider = weak_from_this()] {
        if (auto kept = provider.lock()) {
            kept->FKeeping = false;
            kept->FKeptDevices.reset();
            kept->FKeptImages.reset();
        }
    });
}

std::vector<std::string> TCdioDriveProvider::Devices()
{
    if (FKeeping && FKeptDevices)
        return *FKeptDevices;
    std::vector<std::string> names;
    char** devices = cdio_get_devices(DRIVER_LINUX);
    for (char** d = devices; d && *d; ++d) {
        // /dev/cdrom and /dev/sr0 are often the same drive: list it once, by its own name.
        std::error_code ec;
        // If the path cannot be resolved, the name libcdio gave is used as it is.
        const std::string real = std::filesystem::weakly_canonical(*d, ec).string();
        const std::string name = ec ? std::string(*d) : real;
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    if (devices)
        cdio_free_device_list(devices);
    if (FKeeping)
        FKeptDevices = names;
    return names;
}

std::vector<std::string> TCdioDriveProvider::Images()
{
    if (FKeeping && FKeptImages)
        return *FKeptImages;
    std::vector<std::string> names;
    std::error_code ec;
    // With ec given, a discs folder that is missing or cannot be opened yields no entries instead
    // of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(DiscsFolder(), ec)) {
        std::string ext = entry.path().extension().string();
        // The extension is compared in lower case, so "Disc.CUE" is listed too, with its name
        // unchanged.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string name = entry.path().filename().string();
        if (ext == ".cue" && name.size() <= MAX_IMAGE_NAME && entry.is_regular_file(ec))
            names.push_back(std::move(name));
    }
    // A directory is read in no particular order; sorting keeps the list the same from one call to
    // the next.
    std::sort(names.begin(), names.end());
    if (FKeeping)
        FKeptImages = names;
    return names;
}

std::vector<std::string> TCdioDriveProvider::DriveNames()
{
    auto names = Devices();
    for (auto& image : Images())
        names.push_back(std::move(image));
    return names;
}

std::unique_ptr<TCdDrive> TCdioDriveProvider::Open(const std::string& name, MCIERROR& error)
{
    // Only names of our own lists: a name from a settings file never opens anything else.
    TCdioDrive::TKind kind;
    // A device's name is already its path; an image's is a bare file name and gets the folder put
    // before it below.
    std::string path = name;
    const auto devices = Devices();
    const auto images = Images();
    if (std::find(devices.begin(), devices.end(), name) != devices.end()) {
        kind = TCdioDrive::TKind::Device;
    } else if (std::find(images.begin(), images.end(), name) != images.end()) {
        kind = TCdioDrive::TKind::Image;
        path = DiscsFolder() + "/" + name;
    } else {
        error = MCIERR_INVALID_DEVICE_NAME;
        return nullptr;
    }
    // One drive object per name: a second would replace the first one's entry in FOpen.
    if (FOpen.count(name)) {
        error = MCIERR_DEVICE_OPEN;
        return nullptr;
    }
    error = 0;
    // shared_from_this needs the provider to be owned by a shared_ptr. Both settings are read at
    // each opening, so a change to them takes effect at the next one.
    return std::make_unique<TOpenCdioDrive>(shared_from_this(), kind, name, path,
        ReadTransportSetting(SettingsFilePath()), ReadQuietSetting(SettingsFilePath()));
}

// The result says whether the name is known, not whether a label was found: a device that is not
// open gives true with an empty label, its disc left unread.
bool TCdioDriveProvider::VolumeLabel(const std::string& name, std::string& label)
{
    label.clear();
    if (auto it = FOpen.find(name); it != FOpen.end()) {
        label = it->second->VolumeLabel();
        return true;
    }
    const auto images = Images();
    if (std::find(images.begin(), images.end(), name) != images.end()) {
        // A local file: quick enough to read here. Why it cannot be played is the drive's to say.
        if (auto image = TCueImage::Open(DiscsFolder() + "/" + name).Image)
            label = image->VolumeLabel();
        return true;
    }
    const auto devices = Devices();
    return std::find(devices.begin(), devices.end(), name) != devices.end();
}
