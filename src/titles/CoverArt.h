#pragma once
// The front cover of a MusicBrainz release, from the Cover Art Archive or a mirror of it, and the
// copies kept of it in a folder of ours. Only an image that decodes as a cover (JPEG or PNG, no
// larger than a cover is) is kept, and a kept file that no longer does is removed.
#include "platform/profile/ReadOnlySettings.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The archive itself, unless [Titles] CoverArtServer names a mirror.
inline constexpr const char* DefaultCoverArtServer = ReadOnlyKey("Titles", "CoverArtServer").Default.data();
// Far more than any 500 px thumbnail the archive makes.
inline constexpr std::size_t MaxCoverBytes = 2 << 20;

// A release's MBID as the service writes it: lower-case hexadecimal in groups of 8-4-4-4-12.
bool IsMusicBrainzReleaseId(std::string_view id);

// The address of the release's 500 px front thumbnail on server, or on the archive when server
// is no http or https address of a host.
std::string CoverUrl(const std::string& server, const std::string& releaseId);

// The archive keeps its images at the Internet Archive and answers with a redirect there: the
// https address a redirect to archive.org or one of its hosts leads to, nothing for anywhere
// else (nor for a name or a port in the address).
std::optional<std::string> CoverStorageRedirect(const std::string& location);

// ".jpg" or ".png" for bytes that decode as a cover; empty for anything else.
std::string CoverImageType(std::string_view bytes);

// The path of the release's kept cover in folder; empty when there is none. A file there that
// does not decode as a cover is removed.
std::string KeptCover(const std::string& folder, const std::string& releaseId);
// Keeps bytes of the given type as the release's cover in folder, in one atomic replacement.
bool KeepCover(
    const std::string& folder, const std::string& releaseId, std::string_view bytes, const std::string& type);
