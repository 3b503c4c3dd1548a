/*
 * Offers no drives: the provider is null, the folder empty.
 */
#include "platform/mci/cdio/CdioDrives.h"

std::shared_ptr<TDriveProvider> CreateCdioDriveProvider(TEventLoop&)
{
    return nullptr;
}

std::string CdioDiscsFolder()
{
    return {};
}
