#pragma once
// The local CDDB caches that Linux CD tools keep, read only. An entry is a freedb file named by
// the disc's freedb id, straight in a cache folder or in one of the eleven category folders.
#include "titles/DiscFacts.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ~/.cddb and libcddb's ~/.cddbslave.
std::vector<std::string> DefaultCddbFolders();

// The first entry that is the disc's, folder by folder: <folder>/<id>, then <folder>/<category>/<id>
// in the categories' alphabetical order.
std::optional<TDiscTitles> ReadCddbCache(
    const std::vector<std::string>& folders, const TTableOfContents& toc);

// One freedb entry, when it is the disc's: the disc id is among its DISCID ids and the track
// offsets it lists (if it lists them) are the disc's. The album is DTITLE after " / ", or all of
// DTITLE without one; TTITLEn titles the disc's track n counted from 0.
std::optional<TDiscTitles> ParseFreedbEntry(std::string_view text, const TTableOfContents& toc);
