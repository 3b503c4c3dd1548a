#include "player/DiscIdCommand.h"

#include "player/CommandLine.h"

#include "platform/mci/MciService.h"
#include "platform/profile/IniFile.h"
#include "platform/system/Folders.h"
#include "player/DiscTitles.h"
#include "player/DriveChoice.h"
#include "player/DriveRegistration.h"
#include "runtime/Application.h"
#include "runtime/Printable.h"
#include "runtime/qt/QtEventLoop.h"
#include "titles/DiscIds.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <thread>

namespace {

// Long enough for a drive to spin up and read its table of contents.
constexpr int DiscWaitMs = 10000;

// The drive the player would open: the one kept by name while it is still listed, else the stored
// index into the list of drives.
bool ChosenDrive(std::string& name)
{
    const std::vector<std::string> drives = TMciService::Instance().DriveNames();
    const std::optional<int> stored = StoredDriveIndex();
    if (const auto kept = KeptDriveName(stored);
        kept && std::find(drives.begin(), drives.end(), *kept) != drives.end()) {
        name = *kept;
        return true;
    }
    const int index = stored.value_or(0);
    if (index < 0 || index >= static_cast<int>(drives.size()))
        return false;
    name = drives[static_cast<std::size_t>(index)];
    return true;
}

bool IsReady(MCIDEVICEID device)
{
    MCI_STATUS_PARMS status {};
    status.dwItem = MCI_STATUS_READY;
    // Only the low byte of the answer counts, so 0x100 would read as not ready. A failed command
    // counts as not ready too.
    return mciSendCommand(device, MCI_STATUS, MCI_STATUS_ITEM, &status) == 0 && (status.dwReturn & 0xFF) != 0;
}

bool DoorOpen(MCIDEVICEID device)
{
    MCI_STATUS_PARMS status {};
    status.dwItem = MCI_STATUS_MODE;
    return mciSendCommand(device, MCI_STATUS, MCI_STATUS_ITEM, &status) == 0
        && status.dwReturn == MCI_MODE_OPEN;
}

// A disc is in, or still on its way (a drive spinning up, an image being read).
bool DiscMayCome(MCIDEVICEID device)
{
    MCI_STATUS_PARMS status {};
    status.dwItem = MCI_STATUS_MEDIA_PRESENT;
    return mciSendCommand(device, MCI_STATUS, MCI_STATUS_ITEM, &status) != 0 || (status.dwReturn & 0xFF) != 0;
}

bool WaitForDisc(MCIDEVICEID device, TEventLoop& loop, int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        loop.ProcessMessages();
        if (IsReady(device))
            return true;
        // An open door, or an image that cannot be played, brings no disc however long one waits.
        if (DoorOpen(device) || !DiscMayCome(device) || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool Report(const std::string& drive, TEventLoop& loop, std::ostream& out, std::ostream& err, int waitMs)
{
    MCI_OPEN_PARMS open {};
    open.lpstrDeviceType = MCI_DEVTYPE_CD_AUDIO;
    open.lpstrElementName = drive.c_str();
    const MCIERROR opened
        = mciSendCommand(0, MCI_OPEN, MCI_WAIT | MCI_OPEN_ELEMENT | MCI_OPEN_TYPE_ID | MCI_OPEN_TYPE, &open);
    if (opened != 0) {
        if (opened != MCIERR_INVALID_DEVICE_NAME) {
            err << "pelmora: cannot open " << Printable(drive) << "\n";
            return false;
        }
        std::string known;
        for (const std::string& name : TMciService::Instance().DriveNames())
            known += (known.empty() ? "" : ", ") + Printable(name);
        err << "pelmora: no drive " << Printable(drive)
            << "; the drives and disc images are: " << (known.empty() ? "none" : known) << "\n";
        return false;
    }
    const MCIDEVICEID device = static_cast<MCIDEVICEID>(open.wDeviceID);
    TTableOfContents toc;
    const bool ready = WaitForDisc(device, loop, waitMs) && ReadTableOfContents(device, toc);
    const std::string section = ready ? ReadTitleSection(device) : std::string();
    mciSendCommand(device, MCI_CLOSE, MCI_WAIT, nullptr);
    if (!ready) {
        err << "pelmora: no disc in " << Printable(drive) << "\n";
        return false;
    }
    const std::string freedb = FreedbDiscId(toc);
    const std::string musicBrainz = MusicBrainzDiscId(toc);
    out << Printable(drive) << ":\n"
        << "  cdplayer.ini section: "
        << (section.empty() ? "none (the drive tells no identity)" : "[" + section + "]") << "\n"
        << "  freedb id: " << (freedb.empty() ? "none" : freedb) << "\n"
        << "  MusicBrainz id: " << (musicBrainz.empty() ? "none" : musicBrainz) << "\n";
    return true;
}

// Standard output or error as a stream. The command does without std::cout and std::cerr: with
// <iostream> every start of the player would build the standard streams and their locale, which
// costs it some 400 KiB of resident memory for streams it never writes to.
class TStdioBuffer final : public std::streambuf {
public:
    explicit TStdioBuffer(std::FILE* file)
        : FFile(file)
    {
    }

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        return std::fputc(c, FFile) == EOF ? traits_type::eof() : c;
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        return static_cast<std::streamsize>(std::fwrite(text, 1, static_cast<size_t>(count), FFile));
    }

    int sync() override { return std::fflush(FFile) == 0 ? 0 : -1; }

private:
    std::FILE* FFile;
};

} // namespace

int RunDiscIdCommand(const std::vector<std::string>& drives, TEventLoop& loop, std::ostream& out,
    std::ostream& err, int waitMs)
{
    std::vector<std::string> names = drives;
    if (names.empty()) {
        std::string chosen;
        if (!ChosenDrive(chosen)) {
            err << "pelmora: no CD drive or disc image\n";
            return 1;
        }
        names.push_back(chosen);
    }
    bool all = true;
    bool told = false;
    for (const std::string& name : names) {
        // Gathered first, because the blank line belongs only before a report that succeeds. With
        // three drives and no disc in the second, the first and third reports are parted by one
        // empty line.
        std::ostringstream report;
        if (!Report(name, loop, report, err, waitMs)) {
            all = false;
            continue;
        }
        out << (told ? "\n" : "") << report.str();
        told = true;
    }
    return all ? 0 : 1;
}

int RunDiscIdProgram(char* programName, const std::vector<std::string>& names)
{
    // Qt is told nothing of the command line, as in a normal start.
    int qtArgc = 1;
    char* qtArgv[] = { programName, nullptr };
    QCoreApplication app(qtArgc, qtArgv);
    TQtEventLoop loop;
    Application().SetLoop(&loop);
    RegisterDriveProviders();
    TStdioBuffer outBuffer(stdout);
    TStdioBuffer errBuffer(stderr);
    std::ostream out(&outBuffer);
    std::ostream err(&errBuffer);
    const int status = RunDiscIdCommand(names, loop, out, err, DiscWaitMs);
    out.flush();
    err.flush();
    TMciService::Instance().Reset();
    Application().SetLoop(nullptr);
    return status;
}
