#pragma once
// The disc in an open device as the title sources take it, read through the command service, and
// where the sources keep and find what they know.
#include "platform/mci/Mci.h"
#include "titles/DiscFacts.h"
#include "titles/TitleSources.h"

#include <cstddef>
#include <string>

// The media identity query: the device's answer in identity, cut to size and always terminated,
// empty when the query fails. The query's result code.
MCIERROR QueryMediaIdentity(MCIDEVICEID device, char* identity, std::size_t size);
// The table of contents, asked as MSF positions; the device's time format is put back after.
// False, with toc empty, when the device answers no disc.
bool ReadTableOfContents(MCIDEVICEID device, TTableOfContents& toc);
// The CD-Text of the disc in the device.
TDiscText ReadDiscText(MCIDEVICEID device);
// The title-file section named by the device's media identity (TitleSection); empty when the
// query fails.
std::string ReadTitleSection(MCIDEVICEID device);

// The CDDB caches in the home folder, our MusicBrainz cache in the cache folder, and a User-Agent
// naming the program, its version and its home page.
TTitleLookup::TOptions TitleLookupOptions();
