#pragma once
// Titles from the disc, the CDDB cache or the web service, made fit to show as titles from the
// title file are: valid UTF-8 as it is and anything else decoded as the title file's text is
// (AnsiText.h), each control character a space, no blanks at either end, at most 1023 bytes cut
// between characters.
#include <string>
#include <string_view>

std::string CleanTitle(std::string_view text);
// The same for text that is either UTF-8 or ISO-8859-1 (as freedb entries are).
std::string CleanLatin1Title(std::string_view text);
