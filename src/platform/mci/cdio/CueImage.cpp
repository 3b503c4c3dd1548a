/*
 * Opens a disc image by parsing its cue sheet, opening the files it names and working out which
 * bytes of which file make up each sector of the disc. Open gathers the stamps, descriptors and
 * data sizes, and LayOutImage turns them with the sheet into spans and a table of contents.
 * ReadAudio and ReadUserBlock later find a sector's span through SpanAt and read from the
 * descriptor it points to. A span names its file by position, so the image's file list must stay
 * in the order of the sheet's. ImageChange compares the stamps with the files as they are now.
 */
#include "platform/mci/cdio/CueImage.h"

#include "platform/profile/RegularFile.h"
#include "runtime/Printable.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Bounds the memory a sheet can take, as Open reads it whole. The limit is 1048576 bytes, and
// Open's error text gives it in words, so the two change together.
constexpr std::uint64_t MAX_SHEET_BYTES = 1 << 20;
// The engine packs a track's minutes into one byte.
constexpr std::uint64_t MAX_DISC_SECTORS = 255 * 60 * CD_FRAMES_PER_SECOND;

// A name from the sheet as the reasons given on stderr hold it.
std::string Quoted(const std::string& name)
{
    // Goes through Printable because the name comes from the sheet and ends up in messages.
    return "\"" + Printable(name) + "\"";
}

// Open passes the stat result that came with opening the file, so the stamp needs no second look
// at the path.
TFileStamp StampFromStat(const std::string& path, const struct stat& st)
{
    TFileStamp stamp;
    stamp.Path = path;
    stamp.Exists = true;
    stamp.Device = st.st_dev;
    stamp.Inode = st.st_ino;
    stamp.Size = static_cast<std::uint64_t>(st.st_size);
    // Whole nanoseconds, so that two writes within one second still differ: 2 s and 5 ns give
    // 2000000005. The seconds are widened before the multiplication to keep it in 64 bits.
    stamp.ModifiedNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

// Reads exactly size bytes unless the file ends first; the bytes read, or -1 on an error.
std::int64_t ReadAt(int fd, std::uint8_t* to, std::uint64_t size, std::uint64_t offset)
{
    std::uint64_t done = 0;
    while (done < size) {
        // pread takes its own offset and leaves the descriptor's position alone, so reads of one
        // file don't disturb each other. It may return fewer bytes than asked, hence the loop.
        const ssize_t n = pread(fd, to + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // errno is left as pread set it; ReadAudio puts it into its message.
        if (n < 0)
            return -1;
        // The end of the file is not an error here: the caller gets a count below size and decides
        // what that means.
        if (n == 0)
            break;
        done += static_cast<std::uint64_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::uint32_t Le32(const std::uint8_t* p)
{
    // The top byte is widened first, since shifting a value of 128 or more by 24 would not fit a
    // signed int. The bytes 44 AC 00 00 (hex) give 44100.
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t Le16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Finds the PCM samples of a RIFF WAVE file: 44.1 kHz, 16 bits, two channels, nothing else.
bool ReadWaveHeader(
    int fd, std::uint64_t fileBytes, std::uint64_t& start, std::uint64_t& bytes, std::string& error)
{
    std::uint8_t head[12];
    // A RIFF file starts with "RIFF", a 4-byte size and the form type, so "WAVE" is looked for at
    // byte 8. The size is not checked, and the chunks begin at byte 12.
    if (ReadAt(fd, head, sizeof head, 0) != sizeof head || std::memcmp(head, "RIFF", 4) != 0
        || std::memcmp(head + 8, "WAVE", 4) != 0) {
        error = "it is not a WAVE file";
        return false;
    }
    bool format = false;
    bool data = false;
    std::uint64_t at = 12;
    // Walks the chunks until both fmt and data are known, in either order, passing over others. It
    // stops where no complete 8-byte chunk header fits in the file.
    while (!(format && data) && at + 8 <= fileBytes) {
        std::uint8_t chunk[8];
        if (ReadAt(fd, chunk, sizeof chunk, at) != sizeof chunk)
            break;
        const std::uint32_t size = Le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            std::uint8_t fmt[40] = {};
            // Reads no more than the 40 bytes the buffer holds, however large the chunk says it
            // is. The first 16 bytes are the least that holds the fields checked below.
            if (size < 16 || ReadAt(fd, fmt, std::min<std::uint32_t>(size, sizeof fmt), at + 8) < 16) {
                error = "its fmt chunk is cut short";
                return false;
            }
            std::uint16_t tag = Le16(fmt);
            // The sub-format's first two bytes, at offset 24, hold the actual format tag. The size
            // must reach 40 for the whole sub-format to be there.
            if (tag == 0xFFFE && size >= 40) // WAVE_FORMAT_EXTENSIBLE: the sub-format says
                tag = Le16(fmt + 24);
            const std::uint16_t channels = Le16(fmt + 2);
            const std::uint32_t rate = Le32(fmt + 4);
            const std::uint16_t bits = Le16(fmt + 14);
            if (tag != 1 || channels != 2 || rate != 44100 || bits != 16) {
                error = "it holds " + std::to_string(rate) + " Hz " + std::to_string(bits) + "-bit "
                    + std::to_string(channels) + "-channel audio (format " + std::to_string(tag)
                    + "), not 44.1 kHz 16-bit stereo PCM";
                return false;
            }
            format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0 && !data) {
            start = at + 8;
            // Writers that stream give the size as 0 or as all ones: the data runs to the end.
            const std::uint64_t left = fileBytes > start ? fileBytes - start : 0;
            // A stated size beyond the end of the file is cut to what is there, so the layout
            // counts no sector the file lacks.
            bytes = size == 0 || size == 0xFFFFFFFF ? left : std::min<std::uint64_t>(size, left);
            data = true;
        }
        // RIFF pads a chunk of odd size with one byte that the size leaves out: a chunk of 17
        // bytes moves on by 8 + 17 + 1 = 26. The sum is made in 64 bits so that a huge size cannot
        // wrap around and send the walk backwards.
        at += 8 + std::uint64_t(size) + (size & 1);
    }
    if (!format || !data) {
        error = format ? "it has no data chunk" : "it has no fmt chunk";
        return false;
    }
    return true;
}

bool SameLetters(const std::string& a, const std::string& b)
{
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // lambda takes unsigned char because tolower is undefined for negative values other than EOF.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(),
            [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// As the sheet names it; else its bare name (sheets written on Windows carry its folders, and
// its file names ignore case) in the sheet's folder. Empty when none exists.
std::string FindFile(const fs::path& folder, const std::string& name)
{
    std::error_code ec;
    const fs::path given = fs::path(name).is_absolute() ? fs::path(name) : folder / name;
    // The error code overloads are used so that a folder that can't be looked into counts as "not
    // found" instead of throwing.
    if (fs::exists(given, ec))
        return given.string();
    // Both separators count: "C:\Rips\Album.BIN" becomes "Album.BIN", which the loop below can
    // match to "album.bin".
    const std::size_t cut = name.find_last_of("/\\");
    const std::string bare = cut == std::string::npos ? name : name.substr(cut + 1);
    // A name that ends in a separator leaves nothing, and joining that to the folder would find
    // the folder itself.
    if (bare.empty())
        return {};
    if (fs::exists(folder / bare, ec))
        return (folder / bare).string();
    // The exact name was tried first, so this choice by letters alone is made only when no such
    // file exists. Among several matches the first in directory order wins. A folder that can't be
    // opened gives an empty loop.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (SameLetters(entry.path().filename().string(), bare))
            return entry.path().string();
    return {};
}

} // namespace

TFileStamp StampOf(const std::string& path)
{
    struct stat st;
    // Any failure of stat, not just a missing file, gives a stamp with Exists false and all else
    // zero. Two such stamps of one path are equal, so a file that stays missing is no change.
    if (stat(path.c_str(), &st) != 0) {
        TFileStamp stamp;
        stamp.Path = path;
        return stamp;
    }
    return StampFromStat(path, st);
}

std::string ImageChange(const TImageStamps& stamps)
{
    for (const TFileStamp& then : stamps) {
        const TFileStamp now = StampOf(then.Path);
        // All the fields take part, so a file put in place under the same name shows by its inode,
        // and one rewritten in place by its size or time.
        if (now == then)
            continue;
        const std::string name = fs::path(then.Path).filename().string();
        if (!now.Exists)
            return name + " is gone";
        if (!then.Exists)
            return name + " has appeared";
        return name + " was replaced or changed";
    }
    return {};
}

// Works in three steps: it checks the sheet and lists its index points in order, walks the files
// and turns the stretches between points into spans, then builds the table of contents. On failure
// the layout may be partly filled and must not be used.
bool LayOutImage(const TCueSheet& sheet, const std::vector<std::uint64_t>& fileBytes, TImageLayout& layout,
    std::string& error)
{
    layout = {};
    const auto& tracks = sheet.Tracks;
    if (tracks.empty()) {
        error = "the sheet names no track";
        return false;
    }
    if (tracks.size() > CD_MAX_TRACKS) {
        error = "the sheet has more than 99 tracks";
        return false;
    }
    // The sizes are matched to the sheet's files by position, so the counts must agree.
    if (fileBytes.size() != sheet.Files.size()) {
        error = "the sheet's files were not all read";
        return false;
    }
    auto trackName = [](std::size_t k) { return "track " + std::to_string(k + 1); };

    // The indexes in disc order, each in its file: every track's INDEX 00 (where it has one) and
    // INDEX 01.
    struct TPoint {
        std::size_t Track;
        bool Start; // INDEX 01
        std::size_t File;
        std::int64_t Frame;
    };
    // Strictly before: two points at the same place pass the checks below, and the stretch between
    // them is empty.
    auto before = [](const TPoint& a, const TPoint& b) {
        return a.File < b.File || (a.File == b.File && a.Frame < b.Frame);
    };
    std::vector<TPoint> points;
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        const TCueTrack& track = tracks[k];
        if (track.File >= sheet.Files.size() || track.Index0File >= sheet.Files.size()) {
            error = trackName(k) + " has no file";
            return false;
        }
        if (track.Index1 < 0) {
            error = trackName(k) + " has no INDEX 01";
            return false;
        }
        const TPoint start { k, true, track.File, track.Index1 };
        // A negative Index0 means the track has no INDEX 00; its first point is then its start.
        const TPoint first = track.Index0 >= 0 ? TPoint { k, false, track.Index0File, track.Index0 } : start;
        if (before(start, first)) {
            error = trackName(k) + "'s INDEX 00 comes after its INDEX 01";
            return false;
        }
        // With this check and the one above, the points never go backwards, so the frame
        // differences taken below cannot be negative. As k counts from 0, it is also the previous
        // track's number: k = 2 gives "track 3 starts before track 2 does".
        if (!points.empty() && before(first, points.back())) {
            error = trackName(k) + " starts before track " + std::to_string(k) + " does";
            return false;
        }
        if (track.Index0 >= 0)
            points.push_back(first);
        points.push_back(start);
    }
    // Each file must own at least one point, because the layout below takes points[p] as the
    // file's entry without looking whether there is one.
    for (std::size_t f = 0, p = 0; f < sheet.Files.size(); ++f) {
        while (p < points.size() && points[p].File < f)
            ++p;
        if (p == points.size() || points[p].File != f) {
            error = "no track's INDEX 00 or 01 lies in " + Quoted(sheet.Files[f].Name);
            return false;
        }
    }

    std::uint64_t cursor = 0;
    // Appends count sectors to the disc at cursor, read from byte offset of the file, or silent
    // when file is -1. The sector format is that of the given track.
    auto add = [&](std::uint64_t count, int file, std::uint64_t offset, const TCueTrack& track) {
        if (count == 0)
            return true;
        // Checked before the casts below, so the sector numbers fit in 32 bits.
        if (cursor + count > MAX_DISC_SECTORS) {
            error = "the disc would be longer than 255 minutes";
            return false;
        }
        if (file >= 0 && !track.Audio && sheet.Files[file].Type == TCueFileType::Wave) {
            error = "a data track cannot lie in the WAVE file " + Quoted(sheet.Files[file].Name);
            return false;
        }
        TImageSpan span;
        span.Lsn = static_cast<std::uint32_t>(cursor);
        span.Count = static_cast<std::uint32_t>(count);
        span.File = file;
        span.ByteOffset = offset;
        span.SectorBytes = track.SectorBytes;
        span.UserDataOffset = track.UserDataOffset;
        auto& spans = layout.Spans;
        // Joins the stretch to the last span when it goes on in the same file, at the very next
        // byte and in the same format. Spans know nothing of tracks, so a file of several audio
        // tracks without silence between them becomes a single span.
        if (!spans.empty() && file >= 0 && spans.back().File == file
            && spans.back().SectorBytes == span.SectorBytes
            && spans.back().UserDataOffset == span.UserDataOffset
            && spans.back().ByteOffset + std::uint64_t(spans.back().Count) * span.SectorBytes == offset)
            spans.back().Count += span.Count;
        else
            spans.push_back(span);
        cursor += count;
        return true;
    };

    // Each file's sectors follow the last file's, from its first index on: the frames before that
    // are not on the disc, unless a track's gap runs on into the file from the one before.
    std::vector<std::uint32_t> starts(tracks.size());
    std::size_t owner = tracks.size(); // the track whose sectors are being laid out
    std::size_t p = 0;
    for (std::size_t f = 0; f < sheet.Files.size(); ++f) {
        const TCueFile& file = sheet.Files[f];
        const int fileIndex = static_cast<int>(f);
        const TPoint& entry = points[p];
        const TCueTrack& entryTrack = tracks[entry.Track];
        // True when the file opens with a track whose INDEX 00 lies in an earlier file. If its
        // INDEX 01 is at frame 30 here, frames 0 to 29 are laid out as the rest of its gap;
        // otherwise the walk starts at frame 30 and they are left out.
        const bool runsOn = entry.Start && entryTrack.Index0 >= 0 && entryTrack.Index0File < f;
        std::int64_t frame = runsOn ? 0 : entry.Frame;
        std::uint64_t byte = std::uint64_t(frame) * entryTrack.SectorBytes;
        // Each point closes the stretch since the one before, which belongs to the owner so far,
        // and only then may hand over to a new owner. For audio with track 1 at frame 0 and track
        // 2 with INDEX 00 at 1000 and INDEX 01 at 1150, this adds 1000 and then 150 sectors.
        for (; p < points.size() && points[p].File == f; ++p) {
            const TPoint& point = points[p];
            if (owner < tracks.size()) {
                const std::uint64_t count = std::uint64_t(point.Frame - frame);
                if (!add(count, fileIndex, byte, tracks[owner]))
                    return false;
                // Adds up bytes instead of multiplying the frame number, since tracks in one file
                // may differ in sector size: after 1000 sectors of 2048 bytes an audio track
                // begins at byte 2048000, not 2352000.
                byte += count * tracks[owner].SectorBytes;
            }
            frame = point.Frame;
            const TCueTrack& track = tracks[point.Track];
            if (owner != point.Track) {
                // The silence between tracks takes no bytes of the file, so only cursor moves. The
                // old track's POSTGAP comes before the new one's PREGAP, and neither is added
                // again at the track's second point.
                if (owner < tracks.size() && !add(tracks[owner].Postgap, -1, 0, tracks[owner]))
                    return false;
                if (!add(track.Pregap, -1, 0, track))
                    return false;
                owner = point.Track;
            }
            // Taken after the PREGAP and the INDEX 00 gap were added, so the start is where INDEX
            // 01 falls on the disc. With 1150 sectors before it, the track starts at absolute
            // frame 150 + 1150 = 1300.
            if (point.Start)
                starts[point.Track] = static_cast<std::uint32_t>(CD_LEAD_IN_FRAMES + cursor);
        }
        const TCueTrack& track = tracks[owner];
        const std::uint64_t bytes = fileBytes[f];
        // The file's last point has no next one to end its stretch, so the rest of the file goes
        // to the current owner.
        const std::uint64_t left = bytes > byte ? bytes - byte : 0;
        // A WAVE file need not end on a sector; its last sector is filled with silence.
        const std::uint64_t frames = file.Type == TCueFileType::Wave
            ? (left + track.SectorBytes - 1) / track.SectorBytes
            : left / track.SectorBytes;
        // A track must have at least one sector after its INDEX 01 in that file. A file may end
        // right at an INDEX 00, though, as the track then starts in the next one.
        if (bytes < byte || (points[p - 1].Start && frames == 0)) {
            error = trackName(points[p - 1].Track) + " starts past the end of " + Quoted(file.Name);
            return false;
        }
        if (!add(frames, fileIndex, byte, track))
            return false;
    }
    // The last track has no successor to trigger its POSTGAP, and it must be in before the
    // lead-out is worked out from cursor.
    if (!add(tracks[owner].Postgap, -1, 0, tracks[owner]))
        return false;

    std::vector<bool> audio;
    for (const TCueTrack& track : tracks)
        audio.push_back(track.Audio);
    // Sectors counts from lsn 0 while the table of contents holds absolute frames, so a disc of
    // 2000 sectors has its lead-out at 2150.
    layout.Sectors = static_cast<std::uint32_t>(cursor);
    layout.Toc = MakeToc(1, starts, audio, static_cast<std::uint32_t>(CD_LEAD_IN_FRAMES + cursor));
    error = CheckToc(layout.Toc);
    return error.empty();
}

// Stamps are added as each file is tried, before any failure is returned, so a failed open still
// tells the caller which files to watch for a change.
TCueImage::TOpened TCueImage::Open(const std::string& cuePath)
{
    TOpened opened;
    // Moves the result out, so its value must be returned at once and opened not used afterwards.
    // The stamps gathered so far go with it.
    auto fail = [&](std::string why) {
        opened.Image = nullptr;
        opened.Error = std::move(why);
        return std::move(opened);
    };
    struct stat st;
    std::string why;
    const int sheetFd = OpenRegularFile(cuePath, st, why);
    opened.Stamps.push_back(sheetFd >= 0 ? StampFromStat(cuePath, st) : StampOf(cuePath));
    if (sheetFd < 0)
        return fail("cannot open the sheet: " + why);
    std::string text;
    if (static_cast<std::uint64_t>(st.st_size) <= MAX_SHEET_BYTES) {
        text.resize(static_cast<std::size_t>(st.st_size));
        const std::int64_t n = ReadAt(sheetFd, reinterpret_cast<std::uint8_t*>(text.data()), text.size(), 0);
        // Keeps only the bytes really read. A failed read leaves an empty text for the parser to
        // judge.
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    // Closed before the size is judged, so that both outcomes release the descriptor.
    close(sheetFd);
    if (static_cast<std::uint64_t>(st.st_size) > MAX_SHEET_BYTES)
        return fail("the sheet is larger than 1 MiB");

    TCueSheet sheet;
    if (!ParseCueSheet(text, sheet, why))
        return fail(why);

    // The constructor is private, so make_shared cannot be used. From here on a failed return
    // destroys the image, which closes the files it holds.
    std::shared_ptr<TCueImage> image(new TCueImage);
    image->FPath = cuePath;
    const fs::path folder = fs::path(cuePath).parent_path();
    std::vector<std::uint64_t> bytes;
    for (std::size_t f = 0; f < sheet.Files.size(); ++f) {
        const TCueFile& file = sheet.Files[f];
        if (file.Type == TCueFileType::Unsupported)
            return fail("the FILE type " + Printable(file.TypeWord) + " of " + Quoted(file.Name)
                + " cannot be read (only BINARY, MOTOROLA and WAVE)");
        const std::string path = FindFile(folder, file.Name);
        if (path.empty()) {
            // Stamps the place where the sheet expects the file, so that ImageChange can later say
            // it "has appeared".
            opened.Stamps.push_back(StampOf((folder / file.Name).string()));
            return fail("cannot open " + Quoted(file.Name) + ": " + std::strerror(ENOENT));
        }
        TFile opening;
        opening.Name = file.Name;
        opening.Swap = file.Type == TCueFileType::Motorola;
        opening.Fd = OpenRegularFile(path, st, why);
        opened.Stamps.push_back(opening.Fd >= 0 ? StampFromStat(path, st) : StampOf(path));
        if (opening.Fd < 0)
            return fail("cannot open " + Quoted(file.Name) + ": " + why);
        opening.DataBytes = static_cast<std::uint64_t>(st.st_size);
        // One entry per file of the sheet, in its order, because the spans' File numbers index
        // this list too. TFile closes nothing itself, so copying it is harmless and the descriptor
        // is closed once, by the image.
        image->FFiles.push_back(opening); // closed with the image from here on
        if (file.Type == TCueFileType::Wave) {
            // Narrows the entry to the samples: DataStart moves past the headers and DataBytes
            // shrinks to the data chunk. For other files they stay 0 and the file's size.
            if (!ReadWaveHeader(opening.Fd, opening.DataBytes, image->FFiles.back().DataStart,
                    image->FFiles.back().DataBytes, why))
                return fail(Quoted(file.Name) + " cannot be read: " + why);
        }
        bytes.push_back(image->FFiles.back().DataBytes);
    }
    if (!LayOutImage(sheet, bytes, image->FLayout, why))
        return fail(why);
    // The disc's text goes in first, so that each track's text sits at its track number.
    image->FTexts.push_back(sheet.Text);
    for (const TCueTrack& track : sheet.Tracks)
        image->FTexts.push_back(track.Text);
    opened.Image = std::move(image);
    return opened;
}

TCueImage::~TCueImage()
{
    for (const TFile& file : FFiles)
        if (file.Fd >= 0)
            close(file.Fd);
}

const TCdTextEntry& TCueImage::Text(int track) const
{
    static const TCdTextEntry none;
    // Answers by reference, so an entry must not be used after the image is gone; the shared empty
    // one lasts as long as the program.
    return track >= 0 && static_cast<std::size_t>(track) < FTexts.size() ? FTexts[track] : none;
}

const TImageSpan* TCueImage::SpanAt(std::uint32_t lsn) const
{
    const auto& spans = FLayout.Spans;
    // Finds the first span beginning after lsn and steps back one, which relies on the spans being
    // in disc order. With spans of 1000 sectors at 0 and 150 at 1000, sector 1100 lies 100 into
    // the second, while 1150 is past its end and gives null.
    auto it = std::upper_bound(spans.begin(), spans.end(), lsn,
        [](std::uint32_t value, const TImageSpan& span) { return value < span.Lsn; });
    if (it == spans.begin())
        return nullptr;
    --it;
    return lsn - it->Lsn < it->Count ? &*it : nullptr;
}

bool TCueImage::ReadAudio(std::uint32_t lsn, std::uint32_t count, std::uint8_t* buffer)
{
    // Added in 64 bits, so that a large lsn and count cannot wrap around and pass.
    if (std::uint64_t(lsn) + count > FLayout.Sectors)
        return false;
    while (count > 0) {
        const TImageSpan* span = SpanAt(lsn);
        if (!span)
            return false;
        // Reads up to the end of the span at most. Asked for 20 sectors from 990 where the span
        // ends at 1000, the first round takes 10 and the next goes on in the following span.
        const std::uint32_t n = std::min(count, span->Count - (lsn - span->Lsn));
        const std::uint64_t want = std::uint64_t(n) * CD_FRAME_BYTES;
        // Silence, and so are cooked data sectors (a data track's gap at the end of a run of audio).
        if (span->File < 0 || span->SectorBytes != CD_FRAME_BYTES) {
            std::memset(buffer, 0, want);
        } else {
            const TFile& file = FFiles[span->File];
            const std::uint64_t from = span->ByteOffset + std::uint64_t(lsn - span->Lsn) * CD_FRAME_BYTES;
            // Only a WAVE file's last sector may be short: the rest of it is silence.
            const std::uint64_t expected = std::min(want, file.DataBytes > from ? file.DataBytes - from : 0);
            const std::int64_t got = ReadAt(file.Fd, buffer, expected, file.DataStart + from);
            if (got < 0) {
                ReportReadFailure(lsn, file, std::strerror(errno));
                return false;
            }
            if (static_cast<std::uint64_t>(got) < expected) {
                // Names the first sector not read completely: 5000 bytes received make two whole
                // sectors, so it is lsn + 2.
                ReportReadFailure(lsn + static_cast<std::uint32_t>(std::uint64_t(got) / CD_FRAME_BYTES), file,
                    "the file is shorter than when it was opened");
                return false;
            }
            std::memset(buffer + expected, 0, want - expected);
            // Turns big-endian samples into little-endian ones, byte pair by byte pair.
            if (file.Swap)
                for (std::uint64_t i = 0; i + 1 < want; i += 2)
                    std::swap(buffer[i], buffer[i + 1]);
        }
        buffer += want;
        lsn += n;
        count -= n;
    }
    return true;
}

// Reads the 2048 bytes of user data of one sector. Silence has none, and a sector too small to
// hold them past its offset is refused. Failures are not reported on stderr, unlike those of
// ReadAudio.
bool TCueImage::ReadUserBlock(std::uint32_t lsn, std::uint8_t* block)
{
    const TImageSpan* span = SpanAt(lsn);
    if (!span || span->File < 0 || span->SectorBytes < span->UserDataOffset + 2048)
        return false;
    const TFile& file = FFiles[span->File];
    // Counted from the start of the sector data, as DataBytes is; DataStart is added only for the
    // read. With sectors of 2352 bytes and user data at 16, the span's sector 10 gives 10 * 2352 +
    // 16 = 23536 past its ByteOffset.
    const std::uint64_t from
        = span->ByteOffset + std::uint64_t(lsn - span->Lsn) * span->SectorBytes + span->UserDataOffset;
    if (from + 2048 > file.DataBytes || ReadAt(file.Fd, block, 2048, file.DataStart + from) != 2048)
        return false;
    if (file.Swap)
        for (std::size_t i = 0; i + 1 < 2048; i += 2)
            std::swap(block[i], block[i + 1]);
    return true;
}

std::string TCueImage::VolumeLabel()
{
    return DiscVolumeLabel(
        Toc(), [this](std::uint32_t lsn, std::uint8_t* block) { return ReadUserBlock(lsn, block); });
}

void TCueImage::ReportReadFailure(std::uint32_t lsn, const TFile& file, const std::string& why)
{
    // The exchange sets the flag and gets its old value in one step, so even with several threads
    // reading, one message is printed per image.
    if (FReported.exchange(true))
        return;
    std::fprintf(stderr, "pelmora: disc image %s: cannot read sector %u from %s: %s\n",
        Printable(FPath).c_str(), static_cast<unsigned>(lsn), Quoted(file.Name).c_str(), why.c_str());
}
