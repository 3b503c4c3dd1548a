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
    std::map<int, std::string> TrackPerformers;
};

// Titles found for a disc, cleaned for showing. Album is never empty in an answer of a source
// (TTitleLookup::Find); in what each source has (FindEach) any field may be.
struct TDiscTitles {
    std::string Album;
    std::string Artist;
    std::map<int, std::string> Tracks; // by track number; tracks without a title are left out
    std::map<int, std::string> TrackArtists; // where a track names its own
    std::string ReleaseId; // the MusicBrainz release found, whose cover the archive may have
    std::string CoverFile; // the release's kept front cover, where there is one

    bool operator==(const TDiscTitles&) const = default;
};

// One track as the desktop's media controls show it, each field from the first source that has
// it; empty where none has.
struct TTrackTitles {
    std::string Title;
    std::string Artist; // the track's own, else its disc's
    std::string Album;
    std::string AlbumArtist;
    std::string CoverFile; // an image file

    bool operator==(const TTrackTitles&) const = default;
};
