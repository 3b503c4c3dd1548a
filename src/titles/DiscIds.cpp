/*
 * Derives disc ids from a table of contents and checks the form of such ids. Both computations
 * first pass the table through InOrder, since their arithmetic relies on rising start frames, and
 * answer an empty string when it fails. The freedb id is computed here over all tracks; the
 * MusicBrainz id is left to libdiscid after AudioPart has cut off data tracks at the end.
 */
#include "titles/DiscIds.h"

#include <cstdio>

#ifdef PELMORA_HAVE_DISCID
#include <discid/discid.h>
#endif

namespace {

constexpr std::uint32_t FramesPerSecond = 75;

// Track numbers must run without gaps from the first one, which need not be 1, and start frames
// must strictly rise up to the lead-out.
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

// The audio part that the MusicBrainz id covers: [first, last] and its lead-out.
struct TAudioPart {
    std::size_t First = 0;
    std::size_t Last = 0;
    std::uint32_t LeadOut = 0;
};

bool AudioPart(const TTableOfContents& toc, TAudioPart& part)
{
    if (!InOrder(toc))
        return false;
    std::size_t end = toc.Tracks.size();
    // Only data tracks at the end are dropped; one before the last audio track stays in the part.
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
        // The first test keeps the unsigned subtraction from wrapping. With data at frame 211400
        // the audio lead-out is 200000, which must lie after the last audio track's start.
        if (data < SessionGapFrames || data - SessionGapFrames <= toc.Tracks[part.Last].StartFrame)
            return false;
        part.LeadOut = data - SessionGapFrames;
    }
    return true;
}
#endif

} // namespace

std::string FreedbDiscId(const TTableOfContents& toc)
{
    if (!InOrder(toc))
        return {};
    unsigned sum = 0;
    for (const TTocTrack& track : toc.Tracks)
        sum += DigitSum(track.StartFrame / FramesPerSecond);
    // Each position is cut to whole seconds before subtracting. Tracks at frames 150 and 15150
    // with lead-out 30150 are at 2, 202 and 402 s: digit sum 2 + 4 = 6, length 400 (hex 190), two
    // tracks, so the id is 06019002.
    const std::uint32_t seconds
        = toc.LeadOutFrame / FramesPerSecond - toc.Tracks.front().StartFrame / FramesPerSecond;
    const std::uint32_t id = (sum % 255) << 24 | (seconds & 0xFFFF) << 8 | (toc.Tracks.size() & 0xFF);
    char text[9];
    std::snprintf(text, sizeof text, "%08x", id);
    return text;
}

std::string MusicBrainzDiscId([[maybe_unused]] const TTableOfContents& toc)
{
#ifdef PELMORA_HAVE_DISCID
    TAudioPart part;
    if (!AudioPart(toc, part))
        return {};
    const int first = toc.Tracks[part.First].Number;
    const int last = toc.Tracks[part.Last].Number;
    // Track numbers index offsets, and slot 0 is taken by the lead-out, so they must stay within 1
    // to 99.
    if (first < 1 || last > 99)
        return {};
    int offsets[100] = {};
    offsets[0] = static_cast<int>(part.LeadOut);
    for (std::size_t i = part.First; i <= part.Last; ++i)
        offsets[toc.Tracks[i].Number] = static_cast<int>(toc.Tracks[i].StartFrame);
    DiscId* disc = discid_new();
    if (!disc)
        return {};
    std::string id;
    // The string belongs to disc, so it is copied before discid_free.
    if (discid_put(disc, first, last, offsets))
        id = discid_get_id(disc);
    discid_free(disc);
    return IsMusicBrainzDiscId(id) ? id : std::string();
#else
    return {};
#endif
}

int MusicBrainzFirstTrack(const TTableOfContents& toc)
{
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
