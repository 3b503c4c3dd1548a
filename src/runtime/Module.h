#pragma once
// The program's own modules, loaded when first needed so that what they bring (QtNetwork,
// QtSvg) is mapped only into a program that uses it: installed beside the program
// (<prefix>/lib/pelmora) or where the build made them.
#include <string>

// The module's handle (never closed: its code is in use from then on), or null when it is not
// there; one line on standard error when it is there and cannot be loaded.
void* LoadProgramModule(const std::string& fileName);
