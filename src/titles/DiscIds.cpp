/*
 * Computes the ids under which CDDB caches and MusicBrainz know a disc. Both ways start by
 * checking the table with InOrder, which the later arithmetic relies on. FreedbDiscId puts the
 * whole table to libdiscid and falls back to the formula when that gives no id; MusicBrainzDiscId
 * first cuts the table down with AudioPart and has no fallback. An empty string stands for no id
 * throughout, and the two Is functions check the form of an id wherever it comes from.
 */
#include "titles/DiscIds.h"

#include "platform/mci/CdFrames.h"

#include <climits>
#include <cstdio>

#ifdef PELMORA_HAVE_DISCID
#include <discid/discid.h>
#endif

namespace {

// Numbers must run on without a gap but may start anywhere, starts must strictly rise, and the
// lead-out must lie past the last start. So the front and back tracks exist, and lead-out minus
// first start cannot wrap below zero.
bool InOrder(const TTableOfContents& toc)
{
    if (toc.Tracks.empty())
        return false;
    for (std::size_t i = 0; i < toc.Tracks.size(); ++i) {
        const TTocTrack& track = toc.Tracks[i];
        if (track.Number != toc.Tracks.front().Number + static_cast<int>(i))
            return false;
        if (i > 0 && track.StartFrame <= toc.Tracks[i - 1].StartFrame)
            return false;
    }
    return toc.LeadOutFrame > toc.Tracks.back().StartFrame;
}

unsigned DigitSum(std::uint32_t n)
{
    unsigned sum = 0;
    for (; n > 0; n /= 10)
        sum += n % 10;
    return sum;
}

#ifdef PELMORA_HAVE_DISCID
// The lead-out of the audio session lies this far before the data session of an enhanced CD.
constexpr std::uint32_t SessionGapFrames = 11400;

// Tracks [First, Last] of a table and the lead-out after them.
struct TTrackSpan {
    std::size_t First = 0;
    std::size_t Last = 0;
    std::uint32_t LeadOut = 0;
};

// The audio tracks that the MusicBrainz id covers.
bool AudioPart(const TTableOfContents& toc, TTrackSpan& part)
{
    if (!InOrder(toc))
        return false;
    std::size_t end = toc.Tracks.size();
    // Only data tracks at the end are dropped; one ahead of an audio track stays in the span.
    while (end > 0 && !toc.Tracks[end - 1].Audio)
        --end;
    if (end == 0)
        return false;
    part.First = 0;
    part.Last = end - 1;
    if (end == toc.Tracks.size()) {
        part.LeadOut = toc.LeadOutFrame;
    } else {
        const std::uint32_t data = toc.Tracks[end].StartFrame;
        // The first test keeps the subtraction from wrapping, the second keeps the last audio
        // track from ending before it starts. With data at frame 211400 the audio ends at 200000,
        // and its last track has to start before that.
        if (data < SessionGapFrames || data - SessionGapFrames <= toc.Tracks[part.Last].StartFrame)
            return false;
        part.LeadOut = data - SessionGapFrames;
    }
    return true;
}

// What libdiscid answers (through answer) for the span's tracks numbered from firstNumber; empty
// where it refuses them (more than 99 tracks, a disc longer than 90 minutes).
std::string AskLibdiscid(
    const TTableOfContents& toc, const TTrackSpan& part, int firstNumber, char* (*answer)(DiscId*))
{
    const std::size_t count = part.Last - part.First + 1;
    // The last number may not pass 99: from track 5 on, 95 tracks fit. This also bounds the index
    // into offsets, and as each start lies below the lead-out, the INT_MAX test covers every cast.
    if (firstNumber < 1 || firstNumber > 99 || count > static_cast<std::size_t>(100 - firstNumber)
        || part.LeadOut > INT_MAX)
        return {};
    const int lastNumber = firstNumber + static_cast<int>(count) - 1;
    int offsets[100] = {};
    // Slot 0 is the lead-out's; track n has its start in slot n, so the slots below firstNumber
    // stay 0.
    offsets[0] = static_cast<int>(part.LeadOut);
    for (std::size_t i = part.First; i <= part.Last; ++i)
        offsets[firstNumber + static_cast<int>(i - part.First)] = static_cast<int>(toc.Tracks[i].StartFrame);
    DiscId* disc = discid_new();
    if (!disc)
        return {};
    std::string id;
    if (discid_put(disc, firstNumber, lastNumber, offsets))
        id = answer(disc);
    // The text answered belongs to the handle, so it is copied into id before the handle is freed.
    discid_free(disc);
    return id;
}
#endif

} // namespace

std::string FreedbDiscIdByFormula(const TTableOfContents& toc)
{
    if (!InOrder(toc))
        return {};
    unsigned sum = 0;
    for (const TTocTrack& track : toc.Tracks)
        sum += DigitSum(track.StartFrame / CD_FRAMES_PER_SECOND);
    // Each time is cut to whole seconds before the subtraction, and the order matters: a start at
    // frame 149 and a lead-out at 300 give 4 - 1 = 3 seconds, where the difference of 151 frames
    // would give 2.
    const std::uint32_t seconds
        = toc.LeadOutFrame / CD_FRAMES_PER_SECOND - toc.Tracks.front().StartFrame / CD_FRAMES_PER_SECOND;
    // Digit sum, seconds and track count, from the top byte down. Starts at frames 150 and 15150
    // are 2 and 202 seconds, with digit sums 2 + 4 = 6; a lead-out at 30150 gives 402 - 2 = 400
    // seconds, hexadecimal 190. With two tracks the id is 06019002.
    const std::uint32_t id = (sum % 255) << 24 | (seconds & 0xFFFF) << 8 | (toc.Tracks.size() & 0xFF);
    char text[9];
    std::snprintf(text, sizeof text, "%08x", id);
    return text;
}

std::string FreedbDiscId(const TTableOfContents& toc)
{
#ifdef PELMORA_HAVE_DISCID
    // Has to come first: on an empty table the size minus one below would wrap.
    if (!InOrder(toc))
        return {};
    // The id knows no track numbers, only the starts and their count: numbered from 1, the table
    // is one libdiscid takes whatever its own numbers.
    const std::string id
        = AskLibdiscid(toc, { 0, toc.Tracks.size() - 1, toc.LeadOutFrame }, 1, discid_get_freedb_id);
    if (IsFreedbDiscId(id))
        return id;
#endif
    return FreedbDiscIdByFormula(toc);
}

std::string MusicBrainzDiscId([[maybe_unused]] const TTableOfContents& toc)
{
#ifdef PELMORA_HAVE_DISCID
    TTrackSpan part;
    if (!AudioPart(toc, part))
        return {};
    // Unlike for the freedb id, the disc's own first number is passed on.
    const std::string id = AskLibdiscid(toc, part, toc.Tracks[part.First].Number, discid_get_id);
    return IsMusicBrainzDiscId(id) ? id : std::string();
#else
    return {};
#endif
}

int MusicBrainzFirstTrack(const TTableOfContents& toc)
{
    // Matches AudioPart, whose span begins at the table's first track.
    return toc.Tracks.empty() ? 1 : toc.Tracks.front().Number;
}

bool IsFreedbDiscId(std::string_view id)
{
    if (id.size() != 8)
        return false;
    for (const char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

bool IsMusicBrainzDiscId(std::string_view id)
{
    if (id.size() != 28)
        return false;
    for (const char c : id) {
        const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alphanumeric && c != '.' && c != '_' && c != '-')
            return false;
    }
    return true;
}
