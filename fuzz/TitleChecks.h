#pragma once
// What the title fuzz targets check of every title they are given: an album, every title as the
// one cleaning leaves it, tracks only from 1 to the last the disc has, a release id that can name
// a file.
#include "titles/CoverArt.h"
#include "titles/DiscFacts.h"
#include "titles/TitleText.h"

#include <cstdio>
#include <cstdlib>
#include <string>

inline void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

inline bool Clean(const std::string& title)
{
    return CleanTitle(title) == title;
}

inline void CheckTitles(const TDiscTitles& titles, int firstTrack, int lastTrack)
{
    Check(!titles.Album.empty(), "titles without an album");
    Check(Clean(titles.Album) && Clean(titles.Artist), "an album or artist that is not clean");
    for (const auto& [number, title] : titles.Tracks) {
        Check(number >= firstTrack && number <= lastTrack, "a track the disc has not");
        Check(!title.empty() && Clean(title), "a track title that is empty or not clean");
    }
    for (const auto& [number, artist] : titles.TrackArtists) {
        Check(number >= firstTrack && number <= lastTrack, "a track artist of a track the disc has not");
        Check(!artist.empty() && Clean(artist), "a track artist that is empty or not clean");
    }
    // It names a file of ours.
    Check(titles.ReleaseId.empty() || IsMusicBrainzReleaseId(titles.ReleaseId), "a release id that is none");
}
