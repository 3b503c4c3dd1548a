#pragma once
// Writes BIN/CUE disc images of our own: audio tracks from samples, data tracks holding an
// ISO 9660 volume, CD-Text titles in the cue sheet; one file or one per track, BINARY, MOTOROLA
// or WAVE, with gaps. Used by the demo-disc generator and by the tests that need discs.
#include <cstdint>
#include <string>
#include <vector>

constexpr unsigned ImageSectorBytes = 2352;
constexpr unsigned ImageSectorSamples = 588 * 2; // interleaved stereo samples in one sector
constexpr unsigned IsoBlockBytes = 2048;

struct TImageTrack {
    bool Audio = true;
    // Audio: interleaved stereo samples, padded with silence to whole sectors when written.
    std::vector<std::int16_t> Samples;
    // Data: 2048-byte blocks (Mode 1).
    std::vector<std::uint8_t> Blocks;
    std::string Title;
    std::string Performer;
    // Audio before the track's INDEX 01, in its file (INDEX 00), padded to whole sectors.
    std::vector<std::int16_t> Gap;
    // Sectors of silence before the track that are not in the file (PREGAP).
    std::uint32_t Pregap = 0;

    std::uint32_t Sectors() const;
    std::uint32_t GapSectors() const;
};

// PerTrackGapsAppended: one file per track, each track's INDEX 00 gap at the end of the file
// before it, as rippers write them by default; a FILE line then stands inside a track.
enum class TImageFiles { One, PerTrack, PerTrackGapsAppended };
enum class TImageFileType { Binary, Motorola, Wave };

struct TImageDisc {
    std::string Title;
    std::string Performer;
    std::vector<TImageTrack> Tracks;
    TImageFiles Files = TImageFiles::One;
    TImageFileType Type = TImageFileType::Binary;
    // The one file's name; empty: the sheet's name with .bin (or .wav). Files of one track each
    // are named "<sheet name> (Track N).bin".
    std::string FileName;
    bool ByteOrderMark = false;
    bool CrLf = false;
};

TImageTrack AudioTrack(std::vector<std::int16_t> samples, std::string title = {}, std::string performer = {});
TImageTrack DataTrack(std::vector<std::uint8_t> blocks);
TImageDisc ImageDisc(std::vector<TImageTrack> tracks);

// Writes cuePath and, beside it, the files it names. A WAVE file holds the samples as they are:
// where it ends (one file per track, or the last track) its last sector may be short. Throws
// std::runtime_error.
void WriteBinCue(const std::string& cuePath, const TImageDisc& disc);

// What a play from track 1's INDEX 01 to the end of the disc hears: every track padded with
// silence to whole sectors, each later track's PREGAP silence and INDEX 00 gap before it.
std::vector<std::int16_t> PlayedSamples(const TImageDisc& disc);

// A sum of sine tones (Hz), each channel its own set, with short fades at both ends.
std::vector<std::int16_t> ToneSamples(double seconds, const std::vector<double>& left,
    const std::vector<double>& right, double amplitude = 0.25);

// Samples that name their own place: a different value at every position, so that a lost,
// repeated or reordered stretch shows.
std::vector<std::int16_t> CountingSamples(std::uint32_t sectors, std::uint32_t seed);

// A minimal ISO 9660 volume of the given size in blocks whose primary volume descriptor
// carries the volume id (at most 32 characters, d-characters).
std::vector<std::uint8_t> IsoVolume(const std::string& volumeId, std::uint32_t blocks);
