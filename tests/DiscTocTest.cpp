// Tables of contents as the drive backends keep them: the media identity the title file is keyed
// by, track lengths, and where a play of audio must end.
#include "platform/mci/cdio/DiscToc.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(DiscTocTest, MediaIdentityOfKnownTables)
{
    // Worked by hand: each start as M*65536 + S*256 + F; short discs add track 1's frames
    // field and the length from track 1 to the lead-out.
    struct {
        std::vector<std::uint32_t> Starts;
        std::uint32_t LeadOut;
        const char* Identity;
    } const cases[] = {
        // 00:02:00, 04:00:00, 07:30:20: 512 + 262144 + 466452
        { { 150, 18000, 33770 }, 40000, "729108" },
        // 00:02:00, 04:00:00: 512 + 262144, + 0 + (40000 - 150)
        { { 150, 18000 }, 40000, "302506" },
        // 00:02:32: 544, + 32 + (1000 - 182)
        { { 182 }, 1000, "1394" },
    };
    for (const auto& c : cases) {
        const TDiscToc toc = MakeToc(1, c.Starts, std::vector<bool>(c.Starts.size(), true), c.LeadOut);
        EXPECT_EQ(MediaIdentity(toc), c.Identity);
    }
    EXPECT_EQ(MediaIdentity(TDiscToc {}), "");
}

TEST(DiscTocTest, LengthsAndTheEndOfAudio)
{
    // Audio, data, audio; the last start lies past the lead-out, as in a damaged table.
    const TDiscToc toc = MakeToc(1, { 150, 1000, 2000, 9000 }, { true, false, true, true }, 5000);
    EXPECT_EQ(toc.Tracks[0].LengthFrames, 850u);
    EXPECT_EQ(toc.Tracks[2].LengthFrames, 3000u);
    EXPECT_EQ(toc.Tracks[3].LengthFrames, 0u);
    struct {
        std::uint32_t From, To, End;
    } const cases[] = {
        { 150, 5000, 1000 }, // stops at the data track
        { 150, 900, 900 }, { 2000, 99999, 5000 }, // never past the lead-out
        { 1500, 5000, 1500 }, // inside the data track: nothing to play
    };
    for (const auto& c : cases)
        EXPECT_EQ(toc.AudioEnd(c.From, c.To), c.End) << c.From << ".." << c.To;
    EXPECT_EQ(toc.TrackAt(149), nullptr);
    EXPECT_EQ(toc.TrackAt(1999)->Number, 2);
    EXPECT_EQ(toc.TrackAt(5000), nullptr);
}

TEST(DiscTocTest, TheAudioOfAnEnhancedCdEndsBeforeTheDataSession)
{
    // Two audio tracks, then the data session at 20000: the audio ends 11400 frames before it.
    struct {
        std::vector<std::uint32_t> Starts;
        std::vector<bool> Audio;
        std::uint32_t LastSession;
        std::vector<std::uint32_t> Lengths;
    } const cases[] = {
        { { 150, 5000, 20000 }, { true, true, false }, 20000, { 4850, 3600, 10000 } },
        // The gap would reach back past the track's start, or the session is not where the data
        // is: the table stays as the disc has it.
        { { 150, 15000, 20000 }, { true, true, false }, 20000, { 14850, 5000, 10000 } },
        { { 150, 5000, 20000 }, { true, true, false }, 40000, { 4850, 15000, 10000 } },
        // All audio, or the data first (mixed mode): nothing to end early.
        { { 150, 5000, 20000 }, { true, true, true }, 20000, { 4850, 15000, 10000 } },
        { { 150, 5000, 20000 }, { false, true, true }, 20000, { 4850, 15000, 10000 } },
    };
    for (const auto& c : cases) {
        TDiscToc toc = MakeToc(1, c.Starts, c.Audio, 30000);
        const std::string identity = MediaIdentity(toc);
        EndAudioBeforeLastSession(toc, c.LastSession);
        std::vector<std::uint32_t> lengths;
        for (const auto& track : toc.Tracks)
            lengths.push_back(track.LengthFrames);
        EXPECT_EQ(lengths, c.Lengths) << c.LastSession;
        EXPECT_EQ(MediaIdentity(toc), identity);
        EXPECT_EQ(toc.LeadOutFrame, 30000u);
    }

    // A play to the end of the disc ends with the audio; the gap belongs to no track.
    TDiscToc toc = MakeToc(1, { 150, 5000, 20000 }, { true, true, false }, 30000);
    EndAudioBeforeLastSession(toc, 20000);
    EXPECT_EQ(toc.AudioEnd(150, 30000), 8600u);
    EXPECT_EQ(toc.AudioEnd(5000, 8000), 8000u);
    EXPECT_EQ(toc.TrackAt(8599)->Number, 2);
    EXPECT_EQ(toc.TrackAt(8600), nullptr);
    EXPECT_EQ(toc.TrackAt(20000)->Number, 3);
}

} // namespace
