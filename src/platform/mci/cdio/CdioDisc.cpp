#include "platform/mci/cdio/CdioDisc.h"

#include "runtime/Log.h"

#include <cdio/iso9660.h>
#include <cdio/logging.h>
#include <cdio/memory.h>
#include <cdio/mmc.h>
#include <cdio/mmc_ll_cmds.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// libcdio's own warnings go to our log, never to standard error.
void LogMessage(cdio_log_level_t, const char* message)
{
    LogLine(TLogCategory::Cdio, std::string("libcdio: ") + (message ? message : ""));
}

} // namespace

void QuietCdioLog()
{
    // The handler is set for the whole process and both OpenDevice and the drive provider ask for
    // it, so only the first call sets it.
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler(LogMessage); });
}

TCdioDisc::~TCdioDisc()
{
    Close();
}

std::shared_ptr<TCdioDisc> TCdioDisc::OpenDevice(const std::string& devicePath)
{
    QuietCdioLog();
    // libcdio's Linux driver opens the device with O_NONBLOCK, so a tray that is out stays out.
    CdIo_t* handle = cdio_open(devicePath.c_str(), DRIVER_LINUX);
    if (!handle)
        return nullptr;
    return std::shared_ptr<TCdioDisc>(new TCdioDisc(handle, devicePath));
}

bool TCdioDisc::ReadToc(TDiscToc& toc)
{
    std::lock_guard lock(FMutex);
    if (!FHandle)
        return false;
    const track_t first = cdio_get_first_track_num(FHandle);
    const track_t count = cdio_get_num_tracks(FHandle);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK || count == 0 || first + count - 1 > 99)
        return false;
    std::vector<std::uint32_t> starts;
    std::vector<bool> audio;
    for (track_t t = first; t < first + count; ++t) {
        const lba_t lba = cdio_get_track_lba(FHandle, t);
        if (lba == CDIO_INVALID_LBA || lba < 0)
            return false;
        starts.push_back(static_cast<std::uint32_t>(lba));
        audio.push_back(cdio_get_track_format(FHandle, t) == TRACK_FORMAT_AUDIO);
    }
    const lba_t leadOut = cdio_get_track_lba(FHandle, CDIO_CDROM_LEADOUT_TRACK);
    if (leadOut == CDIO_INVALID_LBA || leadOut < 0)
        return false;
    toc = MakeToc(first, starts, audio, static_cast<std::uint32_t>(leadOut));
    // An enhanced CD: the audio ends well before the data session begins. (A single session
    // answers 0; libcdio-paranoia trusts the answer above 100 only, and so do we.)
    lsn_t lastSession = 0;
    if (count > 1 && cdio_get_last_session(FHandle, &lastSession) == DRIVER_OP_SUCCESS && lastSession > 100)
        EndAudioBeforeLastSession(toc, static_cast<std::uint32_t>(lastSession) + CD_LEAD_IN_FRAMES);
    return true;
}

std::string TCdioDisc::VolumeLabel(const TDiscToc& toc)
{
    return DiscVolumeLabel(toc, [this](std::uint32_t lsn, std::uint8_t* block) {
        std::lock_guard lock(FMutex);
        // NOTE: not cdio_read_mode1_sector: through the Linux driver it answers read()'s count
        // of bytes where it means success, which is no value of its result type.
        const off_t at = off_t(lsn) * ISO_BLOCKSIZE;
        return FHandle && cdio_lseek(FHandle, at, SEEK_SET) == at
            && cdio_read(FHandle, block, ISO_BLOCKSIZE) == ISO_BLOCKSIZE;
    });
}

bool TCdioDisc::ReadAudio(std::uint32_t lsn, std::uint32_t count, std::uint8_t* buffer)
{
    std::lock_guard lock(FMutex);
    if (!FHandle)
        return false;
    StartMotorLocked();
    return cdio_read_audio_sectors(FHandle, buffer, static_cast<lsn_t>(lsn), count) == DRIVER_OP_SUCCESS;
}

TSectorRead TCdioDisc::Read(std::uint32_t lsn, std::uint32_t count, std::uint8_t* buffer)
{
    std::lock_guard lock(FMutex);
    if (!FHandle)
        return TSectorRead::NoData;
    StartMotorLocked();
    if (cdio_read_audio_sectors(FHandle, buffer, static_cast<lsn_t>(lsn), count) == DRIVER_OP_SUCCESS)
        return TSectorRead::Read;
    cdio_mmc_request_sense_t* sense = nullptr;
    const int size = mmc_last_cmd_sense(FHandle, &sense);
    // No sense at all: the drive is gone (or did not answer), as good as no data.
    TSectorRead result = TSectorRead::NoData;
    if (size >= 14 && sense) {
        switch (sense->sense_key) {
        case CDIO_MMC_SENSE_KEY_NOT_READY: // becoming ready, or no medium
            result = sense->asc == 0x04 ? TSectorRead::NotReady : TSectorRead::NoData;
            break;
        case CDIO_MMC_SENSE_KEY_UNIT_ATTENTION: // reset, or the medium changed: asked again
            result = TSectorRead::NotReady;
            break;
        case CDIO_MMC_SENSE_KEY_ILLEGAL_REQUEST: // past the lead-out, or not audio
            break;
        default: // a medium or hardware error, an aborted command
            result = TSectorRead::Unreadable;
            break;
        }
    }
    cdio_free(sense);
    return result;
}

void TCdioDisc::SetReadSpeed(int speed)
{
    std::lock_guard lock(FMutex);
    if (!FHandle)
        return;
    cdio_set_speed(FHandle, speed);
    FSpeed = speed;
}

int TCdioDisc::CurrentSpeedLocked()
{
    std::uint8_t answer[8 + 32] = {};
    if (mmc_mode_sense_10(FHandle, answer, sizeof answer, CDIO_MMC_CAPABILITIES_PAGE) != DRIVER_OP_SUCCESS)
        return 0;
    // After the mode parameter header and any block descriptors.
    const std::size_t page = 8 + std::size_t(answer[6] << 8 | answer[7]);
    if (page + 16 > sizeof answer || (answer[page] & 0x3F) != CDIO_MMC_CAPABILITIES_PAGE
        || answer[page + 1] < 14)
        return 0;
    // The current read speed in kB/s, 176 a speed unit: obsolete since MMC-3, and still given.
    const int kilobytes = answer[page + 14] << 8 | answer[page + 15];
    return (kilobytes + 88) / 176;
}

void TCdioDisc::SetQuietReadSpeed(int speed)
{
    std::lock_guard lock(FMutex);
    if (!FHandle)
        return;
    int asked = -1;
    if (FQuietSpeed < 0) {
        // Asked once a disc: where the drive does not say what it took, the speed asked.
        const auto takes = [&](int ask) {
            cdio_set_speed(FHandle, ask);
            asked = ask;
            return CurrentSpeedLocked();
        };
        FQuietSpeed = speed;
        const int taken = takes(speed);
        if (taken > speed && speed > 3 && takes(3) == 3) {
            FQuietSpeed = 3;
        } else if (taken > 0 && taken <= 2) {
            // It does not offer the speed: the lowest it offers above 2x.
            FQuietSpeed = 0;
            for (const int faster : { 5, 6, 8, 10, 12, 16, 20, 24, 32, 40, 48 }) {
                if (takes(faster) > 2) {
                    FQuietSpeed = faster;
                    break;
                }
            }
        }
        LogLine(TLogCategory::Cdio,
            FDevicePath + ": quiet listening reads at "
                + (FQuietSpeed ? std::to_string(FQuietSpeed) + "x" : "the drive's own speed"));
    }
    if (asked != FQuietSpeed)
        cdio_set_speed(FHandle, FQuietSpeed);
    FSpeed = FQuietSpeed;
}

void TCdioDisc::StopMotor()
{
    std::lock_guard lock(FMutex);
    if (!FHandle || FMotorStopped)
        return;
    if (FMotorFd < 0)
        FMotorFd = open(FDevicePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (FMotorFd >= 0 && ioctl(FMotorFd, CDROMSTOP) == 0)
        FMotorStopped = true;
    else
        LogLine(TLogCategory::Cdio,
            FDevicePath + ": the motor could not be stopped (" + std::strerror(errno) + ")");
}

void TCdioDisc::StartMotorLocked()
{
    if (!FMotorStopped)
        return;
    // Asked once: a drive that refuses still spins up for the read that follows, if it can.
    FMotorStopped = false;
    if (ioctl(FMotorFd, CDROMSTART) != 0)
        LogLine(TLogCategory::Cdio,
            FDevicePath + ": the motor could not be started (" + std::strerror(errno) + ")");
}

void TCdioDisc::ReleaseMotor()
{
    std::lock_guard lock(FMutex);
    StartMotorLocked();
}

void TCdioDisc::With(const std::function<void(CdIo_t*)>& fn)
{
    std::lock_guard lock(FMutex);
    // The mutex is not recursive: fn must not call this disc's other locking methods, or it
    // deadlocks.
    fn(FHandle);
}

void TCdioDisc::Close()
{
    std::lock_guard lock(FMutex);
    // NOTE: never cdio_eject_media: it frees the handle's data and leaves the handle dangling.
    // The drive ejects through its own descriptor instead.
    if (!FHandle)
        return;
    // A ripper started later must not find the drive held at our speed, nor stopped by us.
    StartMotorLocked();
    if (FSpeed != 0)
        cdio_set_speed(FHandle, 0);
    if (FMotorFd >= 0)
        close(FMotorFd);
    FMotorFd = -1;
    cdio_destroy(FHandle);
    FHandle = nullptr;
}
