/*
 * Hands the drive provider to the command service, seeding it with a demo disc when it finds no
 * drives. The provider lists its drives first; only an empty list makes OfferDemoDisc copy the
 * sheet and its data into the disc folder, after which the drives are listed once more.
 */
#include "player/DriveRegistration.h"

#include "platform/mci/MciService.h"
#include "platform/mci/cdio/CdioProviderFactory.h"
#include "runtime/Application.h"
#include "runtime/qt/QtLog.h"

#include <climits>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Installed beside the program (<prefix>/share/pelmora/demo-disc), or where the build made it.
fs::path DemoDiscFolder()
{
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    std::vector<fs::path> candidates;
    // Two levels up from the program: /usr/bin/pelmora gives /usr/share/pelmora/demo-disc.
    if (!error)
        candidates.push_back(exe.parent_path().parent_path() / "share" / "pelmora" / "demo-disc");
#ifdef PELMORA_DEMO_DISC_DIR
    candidates.push_back(PELMORA_DEMO_DISC_DIR);
#endif
    for (const fs::path& folder : candidates) {
        // Both halves must be there, or the next candidate is tried.
        if (fs::exists(folder / "pelmora-demo.cue", error) && fs::exists(folder / "pelmora-demo.bin", error))
            return folder;
    }
    return {};
}

void OfferDemoDisc()
{
    const fs::path source = DemoDiscFolder();
    if (source.empty())
        return;
    const fs::path discs = CdioDiscsFolder();
    std::error_code error;
    // The error is not looked at here: without the folder the first copy fails and gives the
    // warning.
    fs::create_directories(discs, error);
    // The sheet last: a disc is offered by its sheet, so a half-made copy is never seen.
    for (const char* name : { "pelmora-demo.bin", "pelmora-demo.cue" }) {
        // A file already in place is kept and is no error, so a copy that stopped after the first
        // file is completed at a later start.
        fs::copy_file(source / name, discs / name, fs::copy_options::skip_existing, error);
        if (error) {
            qCWarning(lcCdio).noquote()
                << "cannot put the demo disc into" << QString::fromStdString(discs.string()) + ":"
                << QString::fromStdString(error.message());
            return;
        }
    }
}

} // namespace

void RegisterDriveProviders()
{
    std::shared_ptr<TDriveProvider> provider = CreateCdioDriveProvider(Application().Loop());
    if (!provider)
        return;
    provider->KeepDrivesForStartUp();
    if (provider->DriveNames().empty()) {
        OfferDemoDisc();
        // Repeated so that the drives kept for start-up can include the disc just copied.
        provider->KeepDrivesForStartUp();
    }
    TMciService::Instance().RegisterProvider(std::move(provider));
}
