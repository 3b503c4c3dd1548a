#pragma once
// A disc's CD-Text as the player uses it: the disc's and each track's title and performer, in
// UTF-8. A text the disc does not carry is empty.
#include <map>
#include <string>

struct TCdTextEntry {
    std::string Title;
    std::string Performer;

    bool operator==(const TCdTextEntry&) const = default;
};

struct TCdText {
    TCdTextEntry Disc;
    std::map<int, TCdTextEntry> Tracks; // by track number; tracks without any text are left out

    // The track's entry, or an empty one.
    const TCdTextEntry& Track(int number) const
    {
        static const TCdTextEntry none;
        const auto it = Tracks.find(number);
        return it == Tracks.end() ? none : it->second;
    }
    bool operator==(const TCdText&) const = default;
};
