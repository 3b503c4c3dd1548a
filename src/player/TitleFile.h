#pragma once
// The title file "cdplayer.ini" of the system's own CD player: one section per disc, named by its
// media identity in hexadecimal, with the disc's title under "title". Only read.
#include <cstddef>
#include <string>

// The title the system's CD player gives a disc the user has not named; it counts as none.
inline constexpr char UnnamedTitle[] = "新しいﾀｲﾄﾙ";

// The title-file section of a media identity (the text of a query's buffer of that size): its
// decimal number in upper-case hexadecimal. Only plain decimal digits of a 32-bit unsigned value
// name a section; anything else (an empty answer after a failed query, a sign, a blank, a larger
// number) names none, and gives the empty text.
std::string TitleSection(const char* identity, std::size_t size);

// The title of the disc with that media identity (the text of a query's buffer of that size), as
// a 1024-byte buffer sees it, decoded and cleaned (titles/TitleText.h); empty when the file, the
// section or the key is missing or the identity is no number.
std::string TitleOfDisc(const char* identity, std::size_t size);

// The disc's title: the title file's (fileTitle, as TitleOfDisc gives it) where it names the disc,
// else the other sources' (asked only then) where they have one, else fileTitle as it stands:
// empty, or UnnamedTitle.
template <class F> std::string TitleFileElse(const std::string& fileTitle, F&& otherSources)
{
    if (!fileTitle.empty() && fileTitle != UnnamedTitle)
        return fileTitle;
    std::string other = otherSources();
    return other.empty() ? fileTitle : other;
}
