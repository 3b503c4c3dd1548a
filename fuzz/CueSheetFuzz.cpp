// Disc images on arbitrary bytes. The input is a cue sheet, optionally followed by a NUL and a
// blob. The blob's first 4-byte words give the sizes of the sheet's files in bytes (100 sectors
// when missing); the blob itself is what every file holds, padded to its size.
//
// The sheet is read and laid out as a disc; whatever comes of it, a disc that is offered passes
// the table-of-contents check, its stretches of sectors follow one another from lsn 0 to the
// lead-out, and none of them reaches past its file. When the sheet's file names are plain, the
// files are written and the image is opened from them: it reads every audio sector of its table,
// refuses a read past its end, and its label read does not fail.
#include "platform/mci/cdio/CueImage.h"
#include "platform/mci/cdio/CueSheet.h"
#include "platform/mci/cdio/DiscToc.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MaxFileBytes = 1 << 20; // what the files written here hold at most

fs::path Folder;
std::string Context;

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n%s\n", what, Context.c_str());
        std::abort();
    }
}

void CheckLayout(const TCueSheet& sheet, const std::vector<std::uint64_t>& sizes, const TImageLayout& layout)
{
    Check(CheckToc(layout.Toc).empty(), "an offered disc fails the table-of-contents check");
    Check(layout.Toc.LeadOutFrame == CdLeadInFrames + layout.Sectors,
        "the lead-out is not where the sectors end");
    Check(layout.Toc.Tracks.size() == sheet.Tracks.size(), "a track of the sheet is lost");
    Check(!MediaIdentity(layout.Toc).empty(), "an offered disc has no identity");
    std::uint32_t next = 0;
    for (const TImageSpan& span : layout.Spans) {
        Check(span.Lsn == next && span.Count > 0, "the stretches of sectors do not follow one another");
        next += span.Count;
        if (span.File < 0)
            continue;
        Check(static_cast<std::size_t>(span.File) < sizes.size(), "a stretch names no file");
        const std::uint64_t last = span.ByteOffset + std::uint64_t(span.Count - 1) * span.SectorBytes;
        const bool wave = sheet.Files[span.File].Type == TCueFileType::Wave;
        // Only a WAVE file's last sector may be short.
        Check(wave ? last < sizes[span.File] : last + span.SectorBytes <= sizes[span.File],
            "a stretch reaches past its file");
    }
    Check(next == layout.Sectors, "the stretches do not cover the disc");
    for (const TTrackInfo& track : layout.Toc.Tracks)
        Check(layout.Toc.TrackAt(track.StartFrame) == &track, "a track's start lies in another track");
}

bool PlainName(const std::string& name)
{
    if (name.empty() || name.size() > 64 || name == "." || name == "..")
        return false;
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == ' '))
            return false;
    return true;
}

void CheckOpened(const TCueSheet& sheet, const std::string& text, const std::string& blob,
    const std::vector<std::uint64_t>& sizes)
{
    for (const TCueFile& file : sheet.Files)
        if (!PlainName(file.Name) || file.Name == "sheet.cue")
            return;
    fs::remove_all(Folder);
    fs::create_directories(Folder);
    for (std::size_t f = 0; f < sheet.Files.size(); ++f) {
        std::string bytes = blob.substr(0, sizes[f]);
        bytes.resize(std::min(sizes[f], MaxFileBytes), '\x5A');
        std::ofstream(Folder / sheet.Files[f].Name, std::ios::binary) << bytes;
    }
    std::ofstream(Folder / "sheet.cue", std::ios::binary) << text;

    TCueImage::TOpened opened = TCueImage::Open((Folder / "sheet.cue").string());
    Check(opened.Image || !opened.Error.empty(), "an image that cannot be played does not say why");
    Check(!opened.Stamps.empty(), "an image's sheet is not watched");
    if (!opened.Image)
        return;
    TCueImage& image = *opened.Image;
    Check(CheckToc(image.Toc()).empty(), "an opened image fails the table-of-contents check");
    constexpr std::uint32_t Chunk = 64;
    std::vector<std::uint8_t> buffer(std::size_t(Chunk) * CdFrameBytes);
    const std::uint32_t sectors = image.Toc().LeadOutFrame - CdLeadInFrames;
    for (const TTrackInfo& track : image.Toc().Tracks) {
        if (!track.Audio)
            continue;
        const std::uint32_t end = track.StartFrame - CdLeadInFrames + track.LengthFrames;
        for (std::uint32_t lsn = track.StartFrame - CdLeadInFrames; lsn < end; lsn += Chunk)
            Check(image.ReadAudio(lsn, std::min(Chunk, end - lsn), buffer.data()),
                "an audio sector of the table cannot be read");
    }
    Check(!image.ReadAudio(sectors, 1, buffer.data()), "a read past the end succeeds");
    image.VolumeLabel();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* tmp = std::getenv("TMPDIR");
    Folder = fs::path(tmp ? tmp : "/tmp") / ("pelmora-cue-fuzz-" + std::to_string(getpid()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string text = input.substr(0, nul);
    const std::string blob = nul == std::string::npos ? std::string() : input.substr(nul + 1);
    Context = "sheet: " + text.substr(0, 2000);

    TCueSheet sheet;
    std::string error;
    if (!ParseCueSheet(text, sheet, error)) {
        Check(!error.empty(), "a sheet that cannot be read does not say why");
        return 0;
    }
    Check(!sheet.Tracks.empty() && sheet.Tracks.size() <= CdMaxTracks,
        "a sheet read has no or too many tracks");
    for (const TCueTrack& track : sheet.Tracks)
        Check(track.File < sheet.Files.size(), "a track's file is not among the sheet's files");

    std::vector<std::uint64_t> sizes;
    for (std::size_t f = 0; f < sheet.Files.size(); ++f) {
        std::uint64_t bytes = 100 * CdFrameBytes;
        if (blob.size() >= 4 * (f + 1)) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(blob.data()) + 4 * f;
            bytes = p[0] | p[1] << 8 | p[2] << 16 | std::uint64_t(p[3]) << 24;
        }
        sizes.push_back(bytes);
    }
    TImageLayout layout;
    if (LayOutImage(sheet, sizes, layout, error))
        CheckLayout(sheet, sizes, layout);
    else
        Check(!error.empty(), "a disc that cannot be laid out does not say why");

    CheckOpened(sheet, text, blob, sizes);
    return 0;
}
