#pragma once
// A disc's table of contents as the drive backends keep it: read once per disc, then asked
// many times a second. Frames are absolute (track 1 usually starts at 150, 00:02:00).
#include "platform/mci/CdDrive.h"
#include "platform/mci/CdFrames.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr std::uint32_t CD_LEAD_IN_FRAMES = 150; // absolute frame of logical sector 0
constexpr std::uint32_t CD_SAMPLES_PER_FRAME = 588; // stereo sample frames in one CD frame
constexpr std::uint32_t CD_FRAME_BYTES = 2352;
constexpr int CD_MAX_TRACKS = 99;

// Between the audio and the data of an enhanced CD: the audio session's lead-out, the data
// session's lead-in and its pregap, as libcdio-paranoia counts them.
constexpr std::uint32_t CD_SESSION_GAP_FRAMES = 11400;

struct TDiscToc {
    // In disc order; Number as the disc numbers them. A track's length runs to the next track's
    // start (the last one's to the lead-out), but for the last audio track of an enhanced CD
    // (EndAudioBeforeLastSession), which leaves a gap before the data.
    std::vector<TTrackInfo> Tracks;
    std::uint32_t LeadOutFrame = 0;

    const TTrackInfo* Find(int number) const;
    // The track the frame lies in; null before the first track, between sessions or from the
    // lead-out on.
    const TTrackInfo* TrackAt(std::uint32_t frame) const;
    // The end of a play of audio from frame on: to, or the start of the first track at or
    // after frame that is not audio, or the end of an audio track that a gap follows, or the
    // lead-out, whichever comes first.
    std::uint32_t AudioEnd(std::uint32_t frame, std::uint32_t to) const;
};

// A disc of more than one session: the last audio track before a data track ends
// CD_SESSION_GAP_FRAMES before lastSessionStart (the absolute frame where the last session's
// first track starts), when that lies inside it. Starts and the lead-out stay as the disc has
// them, so the identities computed from them do not change.
void EndAudioBeforeLastSession(TDiscToc& toc, std::uint32_t lastSessionStart);

// The identity the Windows CD-audio driver gives a disc (the key of cdplayer.ini sections):
// the sum over all tracks of M*65536 + S*256 + F of each start address; with fewer than three
// tracks, plus track 1's frame field and the disc's length in frames. Decimal; empty for an
// empty table.
std::string MediaIdentity(const TDiscToc& toc);

// The table of contents from starts (absolute frames, in disc order, numbered from
// firstNumber), audio flags and the lead-out; tracks whose start is out of order or past the
// lead-out get length 0, so a damaged table never yields a negative or runaway length.
TDiscToc MakeToc(int firstNumber, const std::vector<std::uint32_t>& starts, const std::vector<bool>& audio,
    std::uint32_t leadOut);

// Why the table cannot be played, or empty when it can: at least one and at most 99 tracks,
// starts strictly increasing, every track at least one frame long and before the lead-out.
std::string CheckToc(const TDiscToc& toc);

// "Audio CD" when the first track is audio, else the ISO 9660 volume id of the first data track,
// else empty. readBlock reads the 2048 bytes of user data of one logical sector.
std::string DiscVolumeLabel(
    const TDiscToc& toc, const std::function<bool(std::uint32_t lsn, std::uint8_t* block)>& readBlock);
