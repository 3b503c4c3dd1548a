#pragma once
// Titles from every source (the title file, the disc's CD-Text, the CDDB cache, the web service)
// made fit to show on the desktop, to hand to other programs and to keep. Every title goes
// through here before it is shown, exported or cached, so that a terminal or a panel that prints
// one runs no escape sequence: valid UTF-8 stays as it is and anything else is decoded as the
// title file's text is (AnsiText.h: nothing invalid is left), each control character (C0, DEL
// and the C1 controls) becomes a space, blanks at either end go, and at most maxBytes bytes are
// kept, cut between characters.
#include <cstddef>
#include <string>
#include <string_view>

// As much of a title as the title file's buffer shows.
inline constexpr std::size_t MaxTitleBytes = 1023;

std::string CleanTitle(std::string_view text, std::size_t maxBytes = MaxTitleBytes);
// The same for text that is either UTF-8 or ISO-8859-1 (as freedb entries are).
std::string CleanLatin1Title(std::string_view text);
