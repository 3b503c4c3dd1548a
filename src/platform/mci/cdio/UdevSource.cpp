// udev's monitor of CD drives, for TDriveMonitor.
#include "platform/mci/cdio/DriveMonitor.h"

#include <cstring>
#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

namespace {

class TUdevSource : public TDriveMonitor::TSource {
public:
    TUdevSource(udev* context, udev_monitor* monitor)
        : FContext(context)
        , FMonitor(monitor)
    {
    }
    ~TUdevSource() override
    {
        udev_monitor_unref(FMonitor);
        udev_unref(FContext);
    }
    int Fd() const override { return udev_monitor_get_fd(FMonitor); }

    // Drives plugged in or out; a disc put in or taken out is a "change", which the drive's own
    // status tells.
    bool Drain() override
    {
        bool changed = false;
        while (udev_device* device = udev_monitor_receive_device(FMonitor)) {
            const char* action = udev_device_get_action(device);
            const char* cdrom = udev_device_get_property_value(device, "ID_CDROM");
            if (action && cdrom && std::strcmp(cdrom, "1") == 0
                && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0))
                changed = true;
            udev_device_unref(device);
        }
        return changed;
    }

private:
    udev* FContext;
    udev_monitor* FMonitor;
};

} // namespace

std::unique_ptr<TDriveMonitor::TSource> OpenUdevSource()
{
    // NOTE: without udevd (a container) a monitor opens and never hears a thing; udev's own
    // libraries tell it by its control socket.
    if (faccessat(AT_FDCWD, "/run/udev/control", F_OK, 0) != 0)
        return nullptr;
    udev* context = udev_new();
    if (!context)
        return nullptr;
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "block", "disk") < 0
        || udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor)
            udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    return std::make_unique<TUdevSource>(context, monitor);
}
