// Writes the disc images the whole-program benchmarks play: tones of the given length in whole
// seconds, cut into tracks of at most a minute so that a long play crosses track boundaries as a
// real disc does. Usage: pelmora_bench_disc <cue sheet to write> <seconds>
#include "DiscImage.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

int main(int argc, char** argv)
{
    const long seconds = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: %s <cue sheet> <seconds>\n", argv[0]);
        return 2;
    }
    static const double notes[] = { 261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 493.88 };
    TImageDisc disc;
    disc.Title = "Pelmora Bench Disc";
    disc.Performer = "Pelmora";
    for (long start = 0, n = 0; start < seconds; start += 60, ++n) {
        const long length = seconds - start < 60 ? seconds - start : 60;
        const double left = notes[n % 7], right = notes[(n + 2) % 7];
        TImageTrack track;
        track.Samples = ToneSamples(static_cast<double>(length), { left }, { right });
        track.Title = "Tone " + std::to_string(n + 1);
        track.Performer = "Pelmora";
        disc.Tracks.push_back(std::move(track));
    }
    try {
        WriteBinCue(argv[1], disc);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
