#pragma once
// The clock of an audio CD: every place and length on a disc is counted in its frames (its
// sectors), 75 to the second, and written as minutes, seconds and frames.
#include <cstdint>

inline constexpr std::uint32_t CdFramesPerSecond = 75;

constexpr std::uint32_t CdFrames(std::uint32_t minutes, std::uint32_t seconds, std::uint32_t frames)
{
    return (minutes * 60 + seconds) * CdFramesPerSecond + frames;
}

// Frames as a time in units of which there are unitsPerSecond (1000: milliseconds), and back,
// each to the nearest: a frame is no whole number of either, and rounding both ways takes a time
// that frames gave back to the very same frames (truncating lost one each way).
constexpr std::int64_t CdFramesToTime(std::int64_t frames, std::int64_t unitsPerSecond)
{
    return (frames * unitsPerSecond + CdFramesPerSecond / 2) / CdFramesPerSecond;
}
constexpr std::int64_t CdTimeToFrames(std::int64_t time, std::int64_t unitsPerSecond)
{
    return (time * CdFramesPerSecond + unitsPerSecond / 2) / unitsPerSecond;
}
