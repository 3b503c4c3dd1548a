#pragma once
// A name (a drive, a file, a path) as the program prints it on a terminal: control characters and
// backslashes written as escapes, so that a name cannot start a line of its own or take over the
// terminal. Every layer that prints a name it did not make goes through it.
#include <string>

std::string Printable(const std::string& name);
