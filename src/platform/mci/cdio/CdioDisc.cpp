#include "platform/mci/cdio/CdioDisc.h"

#include <cdio/iso9660.h>
#include <cdio/logging.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace {

void DropMessage(cdio_log_level_t, const char*) { }

} // namespace

void QuietCdioLog()
{
    static std::once_flag once;
    std::call_once(once, [] { cdio_log_set_handler(DropMessage); });
}

TCdioDisc::~TCdioDisc()
{
    Close();
}

std::shared_ptr<TCdioDisc> TCdioDisc::OpenImage(const std::string& cuePath)
{
    QuietCdioLog();
    CdIo_t* handle = cdio_open_cue(cuePath.c_str());
    if (!handle)
        return nullptr;
    std::shared_ptr<TCdioDisc> disc(new TCdioDisc(handle, true));
    std::ifstream cue(cuePath);
    std::string line;
    int files = 0;
    bool virtualGaps = false; // PREGAP sectors are not in the file
    while (std::getline(cue, line)) {
        const auto first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line.compare(first, 5, "FILE ") == 0)
            ++files;
        if (first != std::string::npos && line.compare(first, 6, "PREGAP") == 0)
            virtualGaps = true;
    }
    const char* source = cdio_get_arg(handle, "source");
    if (files == 1 && !virtualGaps && source)
        disc->FBinPath = source;
    return disc;
}

std::shared_ptr<TCdioDisc> TCdioDisc::OpenDevice(const std::string& devicePath)
{
    QuietCdioLog();
    // libcdio's Linux driver opens the device with O_NONBLOCK, so a tray that is out stays out.
    CdIo_t* handle = cdio_open(devicePath.c_str(), DRIVER_LINUX);
    if (!handle)
        return nullptr;
    return std::shared_ptr<TCdioDisc>(new TCdioDisc(handle, false));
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
    return true;
}

std::string TCdioDisc::VolumeLabel(const TDiscToc& toc)
{
    if (toc.Tracks.empty())
        return {};
    if (toc.Tracks.front().Audio)
        return "Audio CD";
    const TTrackInfo* data = nullptr;
    for (const auto& track : toc.Tracks)
        if (!track.Audio) {
            data = &track;
            break;
        }
    if (!data || data->StartFrame < CD_LEAD_IN_FRAMES || data->LengthFrames <= ISO_PVD_SECTOR)
        return {};
    std::lock_guard lock(FMutex);
    if (!FHandle)
        return {};
    iso9660_pvd_t pvd;
    static_assert(sizeof pvd == ISO_BLOCKSIZE);
    const lsn_t lsn = static_cast<lsn_t>(data->StartFrame - CD_LEAD_IN_FRAMES + ISO_PVD_SECTOR);
    if (cdio_read_mode1_sector(FHandle, &pvd, lsn, false) != DRIVER_OP_SUCCESS)
        return {};
    if (iso9660_get_pvd_type(&pvd) != ISO_VD_PRIMARY || std::memcmp(pvd.id, ISO_STANDARD_ID, 5) != 0)
        return {};
    char* id = iso9660_get_volume_id(&pvd);
    std::string label = id ? id : "";
    std::free(id);
    return label;
}

bool TCdioDisc::ReadAudio(std::uint32_t lsn, std::uint32_t count, std::uint8_t* buffer)
{
    std::lock_guard lock(FMutex);
    if (!FHandle)
        return false;
    if (!FBinPath.empty()) {
        // WORKAROUND: libcdio's image driver reports a read that runs past the end of the file
        // (a truncated image) as a success and leaves the rest of the buffer as it was.
        struct stat st;
        if (stat(FBinPath.c_str(), &st) != 0
            || (std::uint64_t(lsn) + count) * CD_FRAME_BYTES > static_cast<std::uint64_t>(st.st_size))
            return false;
    }
    return cdio_read_audio_sectors(FHandle, buffer, static_cast<lsn_t>(lsn), count) == DRIVER_OP_SUCCESS;
}

void TCdioDisc::SetReadSpeed(int speed)
{
    std::lock_guard lock(FMutex);
    if (FHandle && !FImage)
        cdio_set_speed(FHandle, speed);
}

void TCdioDisc::With(const std::function<void(CdIo_t*)>& fn)
{
    std::lock_guard lock(FMutex);
    fn(FHandle);
}

void TCdioDisc::Close()
{
    std::lock_guard lock(FMutex);
    // NOTE: never cdio_eject_media on an image: it frees the handle's data and leaves the
    // handle dangling. The drive ejects through its own descriptor instead.
    if (FHandle)
        cdio_destroy(FHandle);
    FHandle = nullptr;
}
