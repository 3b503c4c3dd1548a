/*
 * Fills the table of PulseAudio functions once and hands out the same pointer at every call.
 */
#include "platform/audio/PulseLibrary.h"

#include <dlfcn.h>

const TPulseLibrary* PulseLibrary()
{
    // A failure is kept as well: later calls answer null without another try.
    static const TPulseLibrary* const library = []() -> const TPulseLibrary* {
        void* pulse = dlopen(PulseLibraryName, RTLD_NOW | RTLD_LOCAL);
        if (!pulse)
            return nullptr;
        static TPulseLibrary found;
        // One absent function spoils the whole table, so callers test only the pointer.
        bool all = true;
#define PELMORA_PULSE_FIND(name)                                                                             \
    found.name = reinterpret_cast<decltype(found.name)>(dlsym(pulse, #name));                                \
    all = all && found.name;
        PELMORA_PULSE_FUNCTIONS(PELMORA_PULSE_FIND)
#undef PELMORA_PULSE_FIND
        return all ? &found : nullptr;
    }();
    return library;
}
