#pragma once
// Reads back what a WAV sink wrote, checking on the way that the header describes CD audio and
// the file's real size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::uint32_t WavLe32(const std::vector<unsigned char>& b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Whether the header's sizes are the file's: a sink that is inside a write has added samples and
// not yet the header that counts them.
inline bool WavIsWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return b.size() >= 44 && WavLe32(b, 4) == b.size() - 8 && WavLe32(b, 40) == b.size() - 44;
}

// The samples of a WAV file, after checking that its header describes CD audio and its size.
inline std::vector<std::int16_t> ReadWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_GE(b.size(), 44u);
    if (b.size() < 44)
        return {};
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(WavLe32(b, 4), b.size() - 8);
    EXPECT_EQ(WavLe32(b, 16), 16u);
    EXPECT_EQ(b[20] | (b[21] << 8), 1); // PCM
    EXPECT_EQ(b[22] | (b[23] << 8), 2); // channels
    EXPECT_EQ(WavLe32(b, 24), 44100u);
    EXPECT_EQ(WavLe32(b, 28), 44100u * 4);
    EXPECT_EQ(b[32] | (b[33] << 8), 4);
    EXPECT_EQ(b[34] | (b[35] << 8), 16);
    EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
    EXPECT_EQ(WavLe32(b, 40), b.size() - 44);
    std::vector<std::int16_t> samples((b.size() - 44) / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(b[44 + 2 * i] | (b[45 + 2 * i] << 8));
    return samples;
}
