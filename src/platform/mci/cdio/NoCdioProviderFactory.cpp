/*
 * Offers no drive provider (null) and an empty discs folder.
 */
#include "platform/mci/cdio/CdioProviderFactory.h"

std::shared_ptr<TDriveProvider> CreateCdioDriveProvider(TEventLoop&)
{
    return nullptr;
}

std::string CdioDiscsFolder()
{
    return {};
}
