// Writes the demo disc: three short tracks of distinct tones with CD-Text titles, for machines
// without a CD drive. Usage: pelmora-demo-disc <folder>
#include "DiscImage.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    TImageDisc disc;
    disc.Title = "Pelmora Demo Disc";
    disc.Performer = "Pelmora";
    disc.Tracks.push_back({ true, ToneSamples(10, { 440.0 }, { 440.0 }), {}, "A Above Middle C", "Pelmora" });
    disc.Tracks.push_back(
        { true, ToneSamples(12, { 523.25, 659.25 }, { 523.25, 783.99 }), {}, "Major Third", "Pelmora" });
    disc.Tracks.push_back(
        { true, ToneSamples(8, { 196.0, 246.94, 293.66 }, { 196.0, 293.66 }), {}, "G Major", "Pelmora" });
    try {
        WriteBinCue(std::string(argv[1]) + "/pelmora-demo.cue", disc);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
