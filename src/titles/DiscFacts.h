#pragma once
// What the title sources are given about a disc and what they answer, as plain values, so that
// they do not depend on how a drive or an image is read.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TTocTrack {
    int Number = 0;
    std::uint32_t StartFrame = 0; // absolute: track 1 usually starts at 150 (00:02:00)
    bool Audio = true;

    bool operator==(const TTocTrack&) const = default;
};

// The table of contents: the tracks in disc order and the lead-out, in frames (1/75 s).
struct TTableOfContents {
    std::vector<TTocTrack> Tracks;
    std::uint32_t LeadOutFrame = 0;

    bool operator==(const TTableOfContents&) const = default;
};

// The disc's CD-Text as the drive gives it: UTF-8, or the bytes the disc carries.
struct TDiscText {
    std::string Title;
    std::string Performer;
    std::map<int, std::string> TrackTitles; // by track number
};

// Titles found for a disc, cleaned for showing. Album is never empty in an answer.
struct TDiscTitles {
    std::string Album;
    std::string Artist;
    std::map<int, std::string> Tracks; // by track number; tracks without a title are left out

    bool operator==(const TDiscTitles&) const = default;
};
