#pragma once
// The title file "cdplayer.ini" of the system's own CD player: one section per disc, named by its
// media identity in hexadecimal, with the disc's title under "title". Only read.
#include <cstddef>
#include <string>

// The title the system's CD player gives a disc the user has not named; it counts as none.
inline constexpr char UnnamedTitle[] = "新しいﾀｲﾄﾙ";

// The title of the disc with that media identity (the text of a query's buffer of that size), as
// a 1024-byte buffer sees it, decoded and cleaned (titles/TitleText.h); empty when the file, the
// section or the key is missing or the identity is no number.
std::string TitleOfDisc(const char* identity, std::size_t size);
