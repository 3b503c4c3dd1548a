/*
 * Builds a small CD image in memory and writes it as a cue sheet with one or more image files,
 * next to generators for tones, repeatable noise and a minimal ISO 9660 volume to fill the tracks.
 * AudioTrack and DataTrack wrap content, ImageDisc collects the tracks, and WriteBinCue lays them
 * out sector by sector, handing each finished image to WriteFile. PlayedSamples works out from the
 * same disc description what playback should yield. Both rely on the sector counts of TImageTrack,
 * so the rounding there has to agree with the padding done while writing.
 */
#include "DiscImage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <stdexcept>

namespace {

// Cue sheet time as minutes, seconds and frames, with 75 frames to a second and 4500 to a minute:
// 15000 becomes 03:20:00.
std::string Msf(std::uint32_t frames)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60, frames % 75);
    return text;
}

// Packs two decimal digits into one byte, so 59 becomes 0x59. The value must stay below 100, as
// the tens have only four bits.
std::uint8_t Bcd(unsigned v)
{
    return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10));
}

// Titles go between double quotes in the cue sheet; a quote inside would end them.
std::string Quoted(const std::string& text)
{
    std::string clean = text;
    std::replace(clean.begin(), clean.end(), '"', '\'');
    return "\"" + clean + "\"";
}

} // namespace

// Rounds up, so a partly filled last sector counts as a whole one and an empty track has none.
// Samples are counted as single 16-bit values, not as stereo pairs.
std::uint32_t TImageTrack::Sectors() const
{
    if (Audio)
        return static_cast<std::uint32_t>((Samples.size() + ImageSectorSamples - 1) / ImageSectorSamples);
    return static_cast<std::uint32_t>((Blocks.size() + IsoBlockBytes - 1) / IsoBlockBytes);
}

// A gap is held as samples whatever the track's kind, so a data track's gap is measured in audio
// units too.
std::uint32_t TImageTrack::GapSectors() const
{
    return static_cast<std::uint32_t>((Gap.size() + ImageSectorSamples - 1) / ImageSectorSamples);
}

TImageTrack AudioTrack(std::vector<std::int16_t> samples, std::string title, std::string performer)
{
    TImageTrack track;
    track.Samples = std::move(samples);
    track.Title = std::move(title);
    track.Performer = std::move(performer);
    return track;
}

TImageTrack DataTrack(std::vector<std::uint8_t> blocks)
{
    TImageTrack track;
    track.Audio = false;
    track.Blocks = std::move(blocks);
    return track;
}

TImageDisc ImageDisc(std::vector<TImageTrack> tracks)
{
    TImageDisc disc;
    disc.Tracks = std::move(tracks);
    return disc;
}

namespace {

// Writes each sample low byte first, independent of the host's byte order. Padding looks at the
// size of the whole file, not of the added samples, so it completes the last sector wherever that
// began.
void AppendSamples(std::vector<std::uint8_t>& file, const std::vector<std::int16_t>& samples, bool pad)
{
    for (const std::int16_t sample : samples) {
        const auto v = static_cast<std::uint16_t>(sample);
        file.push_back(v & 0xFF);
        file.push_back(v >> 8);
    }
    while (pad && file.size() % ImageSectorBytes != 0)
        file.push_back(0);
}

// Mode 1 raw sectors: sync, header (address in BCD, mode), user data; the error correction bytes
// stay zero, which image readers do not check.
void AppendDataSectors(std::vector<std::uint8_t>& file, const TImageTrack& track, std::uint32_t lsn)
{
    std::vector<std::uint8_t> sector(ImageSectorBytes);
    for (std::uint32_t s = 0; s < track.Sectors(); ++s, ++lsn) {
        // The buffer is reused, so it is cleared each time; otherwise a short last block would
        // keep bytes of the sector before it.
        std::fill(sector.begin(), sector.end(), 0);
        // The sync pattern is twelve bytes: a zero, ten of 0xFF and a zero.
        std::fill(sector.begin() + 1, sector.begin() + 11, 0xFF);
        // Header addresses start two seconds (150 frames) before the first sector of the program
        // area, so sector 0 is stamped 00:02:00.
        const std::uint32_t address = lsn + 150;
        sector[12] = Bcd(address / 4500);
        sector[13] = Bcd(address / 75 % 60);
        sector[14] = Bcd(address % 75);
        sector[15] = 1;
        const std::size_t first = std::size_t(s) * IsoBlockBytes;
        const std::size_t count = std::min<std::size_t>(IsoBlockBytes, track.Blocks.size() - first);
        std::memcpy(sector.data() + 16, track.Blocks.data() + first, count);
        file.insert(file.end(), sector.begin(), sector.end());
    }
}

void Put32(std::vector<std::uint8_t>& to, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        to.push_back((v >> (8 * i)) & 0xFF);
}

// The bytes come by value, so swapping them for Motorola order leaves the caller's data alone.
// Only the Wave type gets a header; for the others it stays empty and the file is bare sectors.
void WriteFile(const std::string& path, std::vector<std::uint8_t> bytes, TImageFileType type)
{
    if (type == TImageFileType::Motorola)
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            std::swap(bytes[i], bytes[i + 1]);
    std::vector<std::uint8_t> header;
    if (type == TImageFileType::Wave) {
        header.insert(header.end(), { 'R', 'I', 'F', 'F' });
        // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 gives 36, plus
        // the data.
        Put32(header, static_cast<std::uint32_t>(36 + bytes.size()));
        // The numbers are little-endian fields: a format chunk of 16 bytes, PCM (1), two channels.
        header.insert(header.end(), { 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0 });
        Put32(header, 44100);
        Put32(header, 44100 * 4);
        header.insert(header.end(), { 4, 0, 16, 0, 'd', 'a', 't', 'a' });
        Put32(header, static_cast<std::uint32_t>(bytes.size()));
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream in a failed state, so this one check after the
    // flush covers them all.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

} // namespace

// Grows the cue text and the current image file side by side. INDEX times count from the start of
// the current file, while lsn counts along the whole disc and carries on when a new file opens.
void WriteBinCue(const std::string& cuePath, const TImageDisc& disc)
{
    // For "out/demo.cue" the folder is "out/" and the stem "demo". The cue sheet names image files
    // without the folder, so they are written beside it.
    const auto slash = cuePath.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : cuePath.substr(0, slash + 1);
    std::string stem = cuePath.substr(folder.size());
    stem = stem.substr(0, stem.rfind('.'));
    const bool wave = disc.Type == TImageFileType::Wave;
    const char* typeWord = wave ? "WAVE" : disc.Type == TImageFileType::Motorola ? "MOTOROLA" : "BINARY";

    std::string cue;
    if (!disc.Performer.empty())
        cue += "PERFORMER " + Quoted(disc.Performer) + "\n";
    if (!disc.Title.empty())
        cue += "TITLE " + Quoted(disc.Title) + "\n";

    const bool perTrack = disc.Files != TImageFiles::One;
    const bool appended = disc.Files == TImageFiles::PerTrackGapsAppended;
    std::string fileName;
    std::vector<std::uint8_t> file;
    // Writes out the file collected so far, if there is one, then starts the next and returns its
    // FILE line. The last file has no successor to trigger this, so it is written after the loop.
    auto newFile = [&](std::size_t t) {
        if (!fileName.empty())
            WriteFile(folder + fileName, std::move(file), disc.Type);
        // The vector was moved from, and clearing it gives it a known empty state again.
        file.clear();
        char number[32];
        std::snprintf(number, sizeof number, " (Track %zu)", t + 1);
        fileName = perTrack          ? stem + number + (wave ? ".wav" : ".bin")
            : !disc.FileName.empty() ? disc.FileName
                                     : stem + (wave ? ".wav" : ".bin");
        return "FILE " + Quoted(fileName) + " " + typeWord + "\n";
    };
    std::uint32_t lsn = 0; // on the disc, for the data sectors' headers
    for (std::size_t t = 0; t < disc.Tracks.size(); ++t) {
        const TImageTrack& track = disc.Tracks[t];
        // An appended gap goes into the file before, and the track's own file opens after it.
        const bool gapAppended = appended && t > 0 && !track.Gap.empty();
        if (t == 0 || (perTrack && !gapAppended))
            cue += newFile(t);
        char number[24];
        std::snprintf(number, sizeof number, "%02zu", t + 1);
        cue += std::string("  TRACK ") + number + (track.Audio ? " AUDIO\n" : " MODE1/2352\n");
        if (!track.Title.empty())
            cue += "    TITLE " + Quoted(track.Title) + "\n";
        if (!track.Performer.empty())
            cue += "    PERFORMER " + Quoted(track.Performer) + "\n";
        if (track.Pregap)
            cue += "    PREGAP " + Msf(track.Pregap) + "\n";
        // A PREGAP is silence the reader supplies: it moves the disc position but puts no bytes in
        // the file.
        lsn += track.Pregap;
        if (!track.Gap.empty()) {
            // The division is exact because whatever precedes in this file was padded to whole
            // sectors.
            cue += "    INDEX 00 " + Msf(static_cast<std::uint32_t>(file.size() / ImageSectorBytes)) + "\n";
            AppendSamples(file, track.Gap, true);
            lsn += track.GapSectors();
        }
        // The gap now ends the previous file, so INDEX 00 refers to that one and INDEX 01 below is
        // 00:00:00 in the new one.
        if (gapAppended)
            cue += newFile(t);
        cue += "    INDEX 01 " + Msf(static_cast<std::uint32_t>(file.size() / ImageSectorBytes)) + "\n";
        const bool last = t + 1 == disc.Tracks.size();
        // In the appended layout a following track with a gap still adds to this file, so the file
        // ends here only if that gap is empty.
        const bool fileEnds
            = last || disc.Files == TImageFiles::PerTrack || (appended && disc.Tracks[t + 1].Gap.empty());
        // Only a WAVE file may stop in mid-sector, and only at its end; anywhere else the missing
        // padding would shift the index times that follow.
        if (track.Audio)
            AppendSamples(file, track.Samples, !(wave && fileEnds));
        else
            AppendDataSectors(file, track, lsn);
        lsn += track.Sectors();
    }
    if (!disc.Tracks.empty())
        WriteFile(folder + fileName, std::move(file), disc.Type);

    // After the insertion the newline sits at at + 1, so the search resumes at at + 2; from any
    // earlier it would find the same newline again.
    if (disc.CrLf)
        for (std::size_t at = cue.find('\n'); at != std::string::npos; at = cue.find('\n', at + 2))
            cue.insert(at, "\r");
    std::ofstream out(cuePath, std::ios::binary | std::ios::trunc);
    if (disc.ByteOrderMark)
        out << "\xEF\xBB\xBF";
    out << cue;
    if (!out.flush())
        throw std::runtime_error("cannot write " + cuePath);
}

// Starts at INDEX 01 of the first track, so that track's pregap and gap are left out, while later
// ones are included. Data tracks count as silence of their full length.
std::vector<std::int16_t> PlayedSamples(const TImageDisc& disc)
{
    std::vector<std::int16_t> heard;
    auto append = [&](const std::vector<std::int16_t>& samples, std::size_t sectors) {
        heard.insert(heard.end(), samples.begin(), samples.end());
        // The size already includes the samples just added, so this tops them up with zeros to
        // whole sectors and the subtraction cannot go below zero.
        heard.resize(heard.size() + sectors * ImageSectorSamples - samples.size(), 0);
    };
    for (std::size_t t = 0; t < disc.Tracks.size(); ++t) {
        const TImageTrack& track = disc.Tracks[t];
        if (t > 0) {
            heard.resize(heard.size() + std::size_t(track.Pregap) * ImageSectorSamples, 0);
            append(track.Gap, track.GapSectors());
        }
        append(track.Audio ? track.Samples : std::vector<std::int16_t> {}, track.Sectors());
    }
    return heard;
}

// Returns interleaved stereo, left first. Each channel is the mean of its sines, which keeps it
// within -1 to 1 however many tones there are, so an amplitude up to 1 fits 16 bits.
std::vector<std::int16_t> ToneSamples(
    double seconds, const std::vector<double>& left, const std::vector<double>& right, double amplitude)
{
    const auto frames = static_cast<std::size_t>(seconds * 44100);
    const std::size_t fade = 44100 / 50;
    std::vector<std::int16_t> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 44100;
        // Fades in and out over 882 frames (20 ms) to avoid clicks; frame 441 is at half level.
        const double envelope = std::min({ 1.0, double(i) / fade, double(frames - i) / fade });
        for (int channel = 0; channel < 2; ++channel) {
            const auto& tones = channel == 0 ? left : right;
            double v = 0;
            for (double f : tones)
                v += std::sin(2 * std::numbers::pi * f * t);
            // A channel without tones stays silent; dividing by zero here would give NaN.
            if (!tones.empty())
                v /= static_cast<double>(tones.size());
            samples[2 * i + channel]
                = static_cast<std::int16_t>(std::lround(v * envelope * amplitude * 32767));
        }
    }
    return samples;
}

// Pseudo-random samples that depend only on the arguments, so a test can make the same content
// again for comparison. Unsigned arithmetic wraps, which the generator relies on.
std::vector<std::int16_t> CountingSamples(std::uint32_t sectors, std::uint32_t seed)
{
    std::vector<std::int16_t> samples(std::size_t(sectors) * ImageSectorSamples);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& s : samples) {
        state = state * 1664525u + 1013904223u;
        // The upper half is used because the low bits of such a generator repeat after short
        // periods.
        s = static_cast<std::int16_t>(state >> 16);
    }
    return samples;
}

std::vector<std::uint8_t> IsoVolume(const std::string& volumeId, std::uint32_t blocks)
{
    // Blocks count from 0, so the terminator at block 17 needs at least 18 of them.
    blocks = std::max<std::uint32_t>(blocks, 18);
    std::vector<std::uint8_t> image(std::size_t(blocks) * IsoBlockBytes, 0);
    // ISO 9660 stores these numbers twice, little-endian and then big-endian: 18 becomes 12 00 00
    // 00 00 00 00 12 in hex.
    auto both32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            image[at + i] = (v >> (8 * i)) & 0xFF;
            image[at + 7 - i] = (v >> (8 * i)) & 0xFF;
        }
    };
    auto both16 = [&](std::size_t at, std::uint16_t v) {
        image[at] = v & 0xFF;
        image[at + 1] = v >> 8;
        image[at + 2] = v >> 8;
        image[at + 3] = v & 0xFF;
    };
    // Text fields have a fixed width: short text is filled up with spaces, and longer text is cut.
    auto text = [&](std::size_t at, std::size_t size, const std::string& s) {
        std::fill(image.begin() + at, image.begin() + at + size, ' ');
        std::memcpy(image.data() + at, s.data(), std::min(size, s.size()));
    };
    const std::size_t pvd = 16 * IsoBlockBytes;
    image[pvd] = 1;
    std::memcpy(image.data() + pvd + 1, "CD001", 5);
    image[pvd + 6] = 1;
    text(pvd + 8, 32, "LINUX");
    text(pvd + 40, 32, volumeId);
    both32(pvd + 80, blocks);
    both16(pvd + 120, 1);
    both16(pvd + 124, 1);
    both16(pvd + 128, IsoBlockBytes);
    // Root directory record: one block, at block 18 (after the terminator at 17).
    const std::size_t root = pvd + 156;
    // The record is 33 fixed bytes plus a one-byte name; the root's name is a zero byte, already
    // there from the initial fill.
    image[root] = 34;
    both32(root + 2, 18);
    both32(root + 10, IsoBlockBytes);
    // The flag value 2 marks the entry as a directory.
    image[root + 25] = 2;
    both16(root + 28, 1);
    image[root + 32] = 1;
    image[pvd + 881] = 1;
    const std::size_t terminator = 17 * IsoBlockBytes;
    // Type 255 ends the list of volume descriptors.
    image[terminator] = 255;
    std::memcpy(image.data() + terminator + 1, "CD001", 5);
    image[terminator + 6] = 1;
    return image;
}
