#pragma once
// The program's own modules, loaded when first needed so that what they bring (QtNetwork,
// QtSvg) is mapped only into a program that uses it: installed beside the program
// (<prefix>/lib/pelmora) or where the build made them.
#include <initializer_list>
#include <vector>

using TModuleFunction = void (*)();

// The module's functions by name, in the order asked; none when the module is not there, and
// none with one line on standard error when it is there and cannot be loaded or lacks one.
// NOTE: a module that answers is never unloaded: its code is in use from then on.
std::vector<TModuleFunction> LoadProgramModule(
    const char* fileName, std::initializer_list<const char*> names);
