#pragma once
// The clock of an audio CD: every place and length on a disc is counted in its frames (its
// sectors), 75 to the second, and written as minutes, seconds and frames.
#include <cstdint>

inline constexpr std::uint32_t CD_FRAMES_PER_SECOND = 75;

constexpr std::uint32_t CdFrames(std::uint32_t minutes, std::uint32_t seconds, std::uint32_t frames)
{
    return (minutes * 60 + seconds) * CD_FRAMES_PER_SECOND + frames;
}
