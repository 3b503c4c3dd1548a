// A build without libudev: drives are followed through the device folder alone.
#include "platform/mci/cdio/DriveMonitor.h"

std::unique_ptr<TDriveMonitor::TSource> OpenUdevSource()
{
    return nullptr;
}
