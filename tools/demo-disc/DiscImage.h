#pragma once
// Writes BIN/CUE disc images of our own: audio tracks from samples, data tracks holding an
// ISO 9660 volume, CD-Text titles in the cue sheet. Used by the demo-disc generator and by the
// tests that need discs.
#include <cstdint>
#include <string>
#include <vector>

constexpr unsigned IMAGE_SECTOR_BYTES = 2352;
constexpr unsigned IMAGE_SECTOR_SAMPLES = 588 * 2; // interleaved stereo samples in one sector
constexpr unsigned ISO_BLOCK_BYTES = 2048;

struct TImageTrack {
    bool Audio = true;
    // Audio: interleaved stereo samples, padded with silence to whole sectors when written.
    std::vector<std::int16_t> Samples;
    // Data: 2048-byte blocks (Mode 1).
    std::vector<std::uint8_t> Blocks;
    std::string Title;
    std::string Performer;

    std::uint32_t Sectors() const;
};

struct TImageDisc {
    std::string Title;
    std::string Performer;
    std::vector<TImageTrack> Tracks;
};

// Writes cuePath and, beside it, the .bin of the same name. Throws std::runtime_error.
void WriteBinCue(const std::string& cuePath, const TImageDisc& disc);

// A sum of sine tones (Hz), each channel its own set, with short fades at both ends.
std::vector<std::int16_t> ToneSamples(double seconds, const std::vector<double>& left,
    const std::vector<double>& right, double amplitude = 0.25);

// Samples that name their own place: a different value at every position, so that a lost,
// repeated or reordered stretch shows.
std::vector<std::int16_t> CountingSamples(std::uint32_t sectors, std::uint32_t seed);

// A minimal ISO 9660 volume of the given size in blocks whose primary volume descriptor
// carries the volume id (at most 32 characters, d-characters).
std::vector<std::uint8_t> IsoVolume(const std::string& volumeId, std::uint32_t blocks);
