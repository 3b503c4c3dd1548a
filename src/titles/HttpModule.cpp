// The HTTP client lives in a module of its own (QtHttpClient.cpp), loaded when a title is first
// asked of the network: QtNetwork and what it brings with it (Kerberos, proxy lookup) are then
// mapped only into a program whose settings list MusicBrainz.
#include "titles/HttpClient.h"

#include "runtime/Module.h"

#include <dlfcn.h>

std::shared_ptr<THttpClient> CreateHttpClient()
{
    static void* const module = LoadProgramModule("libpelmora_http.so");
    using TNew = THttpClient* (*)();
    const auto make = module ? reinterpret_cast<TNew>(dlsym(module, "PelmoraNewHttpClient")) : nullptr;
    if (!make)
        return nullptr;
    return std::shared_ptr<THttpClient>(make());
}
