/*
 * Builds a disc's track table, answers lookups on it and derives the disc's identity and label
 * from it. MakeToc turns raw start addresses into tracks with lengths, EndAudioBeforeLastSession
 * may then shorten one audio track, and CheckToc tells whether the result is playable. The lookups
 * rely on tracks in ascending order of start and on those lengths. Nothing here keeps state
 * outside the table.
 */
#include "platform/mci/cdio/DiscToc.h"

#include <cdio/iso9660.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

const TTrackInfo* TDiscToc::Find(int number) const
{
    for (const auto& track : Tracks)
        if (track.Number == number)
            return &track;
    return nullptr;
}

const TTrackInfo* TDiscToc::TrackAt(std::uint32_t frame) const
{
    if (frame >= LeadOutFrame)
        return nullptr;
    // The last track starting at or before the frame wins; its length then decides, so a frame in
    // a gap between sessions finds nothing.
    const TTrackInfo* found = nullptr;
    for (const auto& track : Tracks)
        if (track.StartFrame <= frame)
            found = &track;
    return found && frame < found->StartFrame + found->LengthFrames ? found : nullptr;
}

std::uint32_t TDiscToc::AudioEnd(std::uint32_t frame, std::uint32_t to) const
{
    std::uint32_t end = std::min(to, LeadOutFrame);
    for (std::size_t i = 0; i < Tracks.size(); ++i) {
        const TTrackInfo& track = Tracks[i];
        const std::uint32_t trackEnd = track.StartFrame + track.LengthFrames;
        const bool covers = trackEnd > frame;
        // A start inside a data track gives frame itself, hence an empty play.
        if (!track.Audio && covers)
            end = std::min(end, std::max(track.StartFrame, frame));
        const std::uint32_t next = i + 1 < Tracks.size() ? Tracks[i + 1].StartFrame : LeadOutFrame;
        // Stops at a gap: with audio ending at 20000 and data from 31400, a play from 1000 to
        // 40000 ends at 20000.
        if (track.Audio && covers && trackEnd < next)
            end = std::min(end, trackEnd);
    }
    return end;
}

void EndAudioBeforeLastSession(TDiscToc& toc, std::uint32_t lastSessionStart)
{
    // Keeps the unsigned subtraction below from wrapping.
    if (lastSessionStart < CdSessionGapFrames)
        return;
    const std::uint32_t end = lastSessionStart - CdSessionGapFrames;
    // Goes backwards to the last audio track directly followed by data, and stops there whether or
    // not it was shortened. With data and the last session at 200000, end is 188600, so audio from
    // 180000 keeps 8600 frames.
    for (std::size_t i = toc.Tracks.size(); i-- > 1;) {
        TTrackInfo& audio = toc.Tracks[i - 1];
        if (toc.Tracks[i].Audio || !audio.Audio)
            continue;
        if (end > audio.StartFrame && end < toc.Tracks[i].StartFrame)
            audio.LengthFrames = std::min(audio.LengthFrames, end - audio.StartFrame);
        return;
    }
}

std::string MediaIdentity(const TDiscToc& toc)
{
    if (toc.Tracks.empty())
        return {};
    auto packed = [](std::uint32_t frame) {
        const std::uint32_t m = frame / (60 * CdFramesPerSecond);
        const std::uint32_t s = frame / CdFramesPerSecond % 60;
        const std::uint32_t f = frame % CdFramesPerSecond;
        return m * 65536 + s * 256 + f;
    };
    std::uint32_t sum = 0;
    for (const auto& track : toc.Tracks)
        sum += packed(track.StartFrame);
    // One track at 150 with the lead-out at 15150: 512 for 00:02:00, plus frame field 0, plus
    // 15000, gives "15512".
    if (toc.Tracks.size() < 3) {
        const std::uint32_t first = toc.Tracks.front().StartFrame;
        sum += first % CdFramesPerSecond;
        sum += toc.LeadOutFrame > first ? toc.LeadOutFrame - first : 0;
    }
    return std::to_string(sum);
}

TDiscToc MakeToc(int firstNumber, const std::vector<std::uint32_t>& starts, const std::vector<bool>& audio,
    std::uint32_t leadOut)
{
    TDiscToc toc;
    toc.LeadOutFrame = leadOut;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        TTrackInfo track;
        track.Number = firstNumber + static_cast<int>(i);
        track.StartFrame = starts[i];
        // A track without a flag counts as data.
        track.Audio = i < audio.size() && audio[i];
        const std::uint32_t next = i + 1 < starts.size() ? starts[i + 1] : leadOut;
        const std::uint32_t end = std::min(next, leadOut);
        // Starts 150, 5000, 3000 with lead-out 10000 give lengths 4850, 0 and 7000: the track
        // before the backward step is the empty one.
        track.LengthFrames = end > starts[i] ? end - starts[i] : 0;
        toc.Tracks.push_back(track);
    }
    return toc;
}

std::string CheckToc(const TDiscToc& toc)
{
    if (toc.Tracks.empty())
        return "the disc has no track";
    if (toc.Tracks.size() > CdMaxTracks)
        return "the disc has " + std::to_string(toc.Tracks.size()) + " tracks, more than 99";
    for (std::size_t i = 0; i < toc.Tracks.size(); ++i) {
        const TTrackInfo& track = toc.Tracks[i];
        const std::string name = "track " + std::to_string(track.Number);
        if (i > 0 && track.StartFrame <= toc.Tracks[i - 1].StartFrame)
            return name + " does not start after track " + std::to_string(toc.Tracks[i - 1].Number);
        // Tested before the length, so that a track at or past the lead-out gets this message
        // rather than "is empty".
        if (track.StartFrame >= toc.LeadOutFrame)
            return name + " starts past the end of the data";
        if (track.LengthFrames == 0)
            return name + " is empty";
    }
    return {};
}

std::string DiscVolumeLabel(
    const TDiscToc& toc, const std::function<bool(std::uint32_t lsn, std::uint8_t* block)>& readBlock)
{
    if (toc.Tracks.empty())
        return {};
    if (toc.Tracks.front().Audio)
        return "Audio CD";
    const auto data
        = std::find_if(toc.Tracks.begin(), toc.Tracks.end(), [](const TTrackInfo& t) { return !t.Audio; });
    // The track must start late enough for the subtraction below and be long enough to contain the
    // descriptor's sector.
    if (data == toc.Tracks.end() || data->StartFrame < CdLeadInFrames || data->LengthFrames <= ISO_PVD_SECTOR)
        return {};
    iso9660_pvd_t pvd;
    // readBlock fills the descriptor in place, so its size must be exactly one block.
    static_assert(sizeof pvd == ISO_BLOCKSIZE);
    if (!readBlock(data->StartFrame - CdLeadInFrames + ISO_PVD_SECTOR, reinterpret_cast<std::uint8_t*>(&pvd)))
        return {};
    if (iso9660_get_pvd_type(&pvd) != ISO_VD_PRIMARY || std::memcmp(pvd.id, ISO_STANDARD_ID, 5) != 0)
        return {};
    // The library allocates this string, so it is copied and then freed; null gives an empty
    // label.
    char* id = iso9660_get_volume_id(&pvd);
    std::string label = id ? id : "";
    std::free(id);
    return label;
}
