// The HTTP client lives in a module of its own (QtHttpClient.cpp), loaded when a title is first
// asked of the network: QtNetwork and what it brings with it (Kerberos, proxy lookup) are then
// mapped only into a program whose settings list MusicBrainz.
#include "titles/HttpClient.h"

#include <QLibrary>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* ModuleName = "libpelmora_http.so";

using TNewHttpClient = THttpClient* (*)();

// Installed beside the program (<prefix>/lib/pelmora), or where the build made it.
TNewHttpClient LoadModule()
{
    std::vector<fs::path> candidates;
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error)
        candidates.push_back(exe.parent_path().parent_path() / "lib" / "pelmora" / ModuleName);
#ifdef PELMORA_HTTP_MODULE_DIR
    candidates.push_back(fs::path(PELMORA_HTTP_MODULE_DIR) / ModuleName);
#endif
    for (const fs::path& path : candidates) {
        if (!fs::exists(path, error))
            continue;
        // NOTE: never unloaded once it answers (a QLibrary that goes leaves it loaded): the clients'
        // code lives in it.
        QLibrary module(QString::fromStdString(path.string()));
        module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (const auto make = reinterpret_cast<TNewHttpClient>(module.resolve("PelmoraNewHttpClient")))
            return make;
        std::fprintf(stderr, "pelmora: cannot load %s: %s\n", path.c_str(), qPrintable(module.errorString()));
        module.unload();
    }
    return nullptr;
}

} // namespace

std::shared_ptr<THttpClient> CreateHttpClient()
{
    static const TNewHttpClient make = LoadModule();
    if (!make)
        return nullptr;
    return std::shared_ptr<THttpClient>(make());
}
