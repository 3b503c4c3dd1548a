/*
 * Escapes a name byte by byte; bytes from 0x80 up pass unchanged, so UTF-8 text stays readable.
 */
#include "runtime/Printable.h"

#include <cstdio>

std::string Printable(const std::string& name)
{
    std::string text;
    for (const unsigned char c : name) {
        if (c == '\\') {
            text += "\\\\";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            // Backslash, x, two digits and the terminator: byte 0x1b becomes \x1b.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            text += escape;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}
