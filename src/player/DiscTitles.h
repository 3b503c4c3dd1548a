#pragma once
// The disc in an open device as the title sources take it, read through the command service, and
// where the sources keep and find what they know.
#include "platform/mci/Mci.h"
#include "titles/DiscFacts.h"
#include "titles/TitleSources.h"

#include <string>

// The table of contents, asked as MSF positions; the device's time format is put back after.
// False, with toc empty, when the device answers no disc.
bool ReadTableOfContents(MCIDEVICEID device, TTableOfContents& toc);
// The CD-Text of the disc in the device.
TDiscText ReadDiscText(MCIDEVICEID device);
// The title-file section named by the device's media identity (its decimal number in upper-case
// hexadecimal); empty when the identity is no number that fits 32 bits.
std::string ReadTitleSection(MCIDEVICEID device);

// The CDDB caches in the home folder, our MusicBrainz cache in the cache folder, and a User-Agent
// naming the program, its version and its home page.
TTitleLookup::TOptions TitleLookupOptions();
