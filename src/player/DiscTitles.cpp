/*
 * Reads a disc's table of contents, CD-Text and media identity from a device the caller has
 * opened, and builds the options for the title lookup. Most questions go out as command-service
 * messages, whose nonzero result means failure; the CD-Text comes straight from the service
 * object. Nothing is kept between calls, and the one device setting changed, the time format, is
 * put back.
 */
#include "player/DiscTitles.h"

#include "platform/mci/CdFrames.h"
#include "platform/mci/MciService.h"
#include "platform/system/Folders.h"
#include "player/PropertyForm.h"
#include "player/TitleFile.h"
#include "player/Version.h"
#include "titles/CddbCache.h"

#include <cstdint>

namespace {

// Leaves value untouched on failure, so callers test the result first.
bool Status(MCIDEVICEID device, DWORD flags, DWORD item, DWORD track, DWORD& value)
{
    MCI_STATUS_PARMS status {};
    status.dwItem = item;
    status.dwTrack = track;
    if (mciSendCommand(device, MCI_STATUS, MCI_STATUS_ITEM | flags, &status) != 0)
        return false;
    value = static_cast<DWORD>(status.dwReturn);
    return true;
}

bool SetTimeFormat(MCIDEVICEID device, DWORD format)
{
    MCI_SET_PARMS set {};
    set.dwTimeFormat = format;
    return mciSendCommand(device, MCI_SET, MCI_WAIT | MCI_SET_TIME_FORMAT, &set) == 0;
}

std::uint32_t Frames(DWORD msf)
{
    return CdFrames(MCI_MSF_MINUTE(msf), MCI_MSF_SECOND(msf), MCI_MSF_FRAME(msf));
}

// Positions are decoded as MSF, so that format must be set before the call. A failure midway
// leaves the tracks read so far in toc; ReadTableOfContents clears them.
bool ReadTracks(MCIDEVICEID device, TTableOfContents& toc)
{
    DWORD count = 0;
    // A count of zero must stop here, as the lead-out below is worked out from the last track. 99
    // is the highest track number a CD can have.
    if (!Status(device, 0, MCI_STATUS_NUMBER_OF_TRACKS, 0, count) || count == 0 || count > 99)
        return false;
    for (DWORD number = 1; number <= count; ++number) {
        DWORD start = 0;
        DWORD type = 0;
        if (!Status(device, MCI_TRACK, MCI_STATUS_POSITION, number, start)
            || !Status(device, MCI_TRACK, MCI_CDA_STATUS_TYPE_TRACK, number, type))
            return false;
        toc.Tracks.push_back({ static_cast<int>(number), Frames(start), type == MCI_CDA_TRACK_AUDIO });
    }
    DWORD length = 0;
    if (!Status(device, MCI_TRACK, MCI_STATUS_LENGTH, count, length))
        return false;
    // The lead-out is where the last track ends: a start at frame 180000 and a length of 13500
    // frames give 193500.
    toc.LeadOutFrame = toc.Tracks.back().StartFrame + Frames(length);
    return true;
}

} // namespace

bool ReadTableOfContents(MCIDEVICEID device, TTableOfContents& toc)
{
    toc = {};
    DWORD format = 0;
    // The old format is read before the new one is set; if either step fails, there is nothing to
    // put back.
    if (!Status(device, 0, MCI_STATUS_TIME_FORMAT, 0, format) || !SetTimeFormat(device, MCI_FORMAT_MSF))
        return false;
    const bool read = ReadTracks(device, toc);
    // NOTE: the engine asks in the format it set; it must find that format again.
    SetTimeFormat(device, format);
    if (!read)
        toc = {};
    return read;
}

TDiscText ReadDiscText(MCIDEVICEID device)
{
    const TCdText cdText = TMciService::Instance().CdText(device);
    TDiscText text;
    text.Title = cdText.Disc.Title;
    text.Performer = cdText.Disc.Performer;
    // Empty texts are left out, so a track without a key has no text.
    for (const auto& [number, entry] : cdText.Tracks) {
        if (!entry.Title.empty())
            text.TrackTitles[number] = entry.Title;
        if (!entry.Performer.empty())
            text.TrackPerformers[number] = entry.Performer;
    }
    return text;
}

// The size must be at least 1, since the first and last bytes are written whatever the query
// answers.
MCIERROR QueryMediaIdentity(MCIDEVICEID device, char* identity, std::size_t size)
{
    // A failed query leaves the empty text rather than the last disc's identity.
    identity[0] = '\0';
    MCI_INFO_PARMS info {};
    info.lpstrReturn = identity;
    info.dwRetSize = static_cast<DWORD>(size);
    const MCIERROR result = mciSendCommand(device, MCI_INFO, MCI_INFO_MEDIA_IDENTITY | MCI_WAIT, &info);
    // The service never writes past dwRetSize; the terminator is ours all the same.
    identity[size - 1] = '\0';
    return result;
}

std::string ReadTitleSection(MCIDEVICEID device)
{
    char identity[sizeof TPropertyForm::MediaIdentity];
    if (QueryMediaIdentity(device, identity, sizeof identity) != 0)
        return {};
    // TitleSection gets the size of the whole buffer, not the length of the text in it.
    return TitleSection(identity, sizeof identity);
}

TTitleLookup::TOptions TitleLookupOptions()
{
    TTitleLookup::TOptions options;
    options.CddbFolders = DefaultCddbFolders();
    options.MusicBrainz.CacheFile = CacheFolder() + "/musicbrainz.json";
    options.MusicBrainz.CoverFolder = CacheFolder() + "/covers";
    options.MusicBrainz.UserAgent
        = "Pelmora/" + VersionInfo().ProductVersion.toStdString() + " ( " + TPropertyForm::HomePage + " )";
    return options;
}
