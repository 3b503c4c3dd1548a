// Writes the demo disc: three short tracks of distinct tones with CD-Text titles, for machines
// without a CD drive. Usage: pelmora_demo_disc <folder> [--ten-seconds]
// --ten-seconds writes pelmora-bench.cue instead: the same tones cut to 3, 4 and 3 s, the
// image the playback benchmark plays.
#include "DiscImage.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    const bool bench = argc == 3 && std::string(argv[2]) == "--ten-seconds";
    if (argc != 2 && !bench) {
        std::fprintf(stderr, "usage: %s <folder> [--ten-seconds]\n", argv[0]);
        return 2;
    }
    TImageDisc disc;
    disc.Title = "Pelmora Demo Disc";
    disc.Performer = "Pelmora";
    disc.Tracks.push_back(
        AudioTrack(ToneSamples(bench ? 3 : 10, { 440.0 }, { 440.0 }), "A Above Middle C", "Pelmora"));
    disc.Tracks.push_back(AudioTrack(
        ToneSamples(bench ? 4 : 12, { 523.25, 659.25 }, { 523.25, 783.99 }), "Major Third", "Pelmora"));
    disc.Tracks.push_back(AudioTrack(
        ToneSamples(bench ? 3 : 8, { 196.0, 246.94, 293.66 }, { 196.0, 293.66 }), "G Major", "Pelmora"));
    try {
        WriteBinCue(std::string(argv[1]) + (bench ? "/pelmora-bench.cue" : "/pelmora-demo.cue"), disc);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
