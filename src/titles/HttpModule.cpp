// The HTTP client lives in a module of its own (QtHttpClient.cpp), loaded when a title is first
// asked of the network: QtNetwork and what it brings with it (Kerberos, proxy lookup) are then
// mapped only into a program whose settings list MusicBrainz.
#include "titles/HttpClient.h"

#include "runtime/qt/Module.h"

std::shared_ptr<THttpClient> CreateHttpClient()
{
    using TNewHttpClient = THttpClient* (*)();
    static const TNewHttpClient make = [] {
        const auto functions = LoadProgramModule("libpelmora_http.so", { "PelmoraNewHttpClient" });
        return functions.empty() ? nullptr : reinterpret_cast<TNewHttpClient>(functions[0]);
    }();
    if (!make)
        return nullptr;
    return std::shared_ptr<THttpClient>(make());
}
