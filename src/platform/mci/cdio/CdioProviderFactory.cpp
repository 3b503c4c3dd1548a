/*
 * Builds the provider as a shared_ptr, which its enable_shared_from_this base needs, and forwards
 * the folder query.
 */
#include "platform/mci/cdio/CdioProviderFactory.h"

#include "platform/mci/cdio/CdioDriveProvider.h"

std::shared_ptr<TDriveProvider> CreateCdioDriveProvider(TEventLoop& loop)
{
    return std::make_shared<TCdioDriveProvider>(loop);
}

std::string CdioDiscsFolder()
{
    return TCdioDriveProvider::DiscsFolder();
}
