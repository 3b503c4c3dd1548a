#pragma once
// The ids by which the CDDB cache and MusicBrainz know a disc, from its table of contents.
#include "titles/DiscFacts.h"

#include <string>
#include <string_view>

// The freedb disc id over every track, data tracks too, as eight lower-case hexadecimal digits
// (the name of a CDDB cache file); empty for a table with no tracks or out of order. libdiscid's
// answer where it is linked and takes the table, else the formula's below.
std::string FreedbDiscId(const TTableOfContents& toc);
// The same id by its formula: in a build without libdiscid, and for the tables libdiscid refuses
// (over 90 minutes, over 99 tracks). It gives libdiscid's answer wherever libdiscid gives one.
std::string FreedbDiscIdByFormula(const TTableOfContents& toc);

// The MusicBrainz disc id (28 characters) through libdiscid: the audio tracks, where data tracks
// at the end (an enhanced CD) count as the second session, whose audio ends 11400 frames before
// the data begins. Empty for a table libdiscid refuses, or in a build without libdiscid.
std::string MusicBrainzDiscId(const TTableOfContents& toc);

// What an id computed above looks like; the only text that ever names a cache entry or a request.
bool IsFreedbDiscId(std::string_view id);
bool IsMusicBrainzDiscId(std::string_view id);

// The track number of the first track the MusicBrainz id counts (its track positions begin there).
int MusicBrainzFirstTrack(const TTableOfContents& toc);
