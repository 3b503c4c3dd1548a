// The HTTP client lives in a module of its own (QtHttpClient.cpp), loaded when a title is first
// asked of the network: QtNetwork and what it brings with it (Kerberos, proxy lookup) are then
// mapped only into a program whose settings list MusicBrainz.
#include "titles/HttpClient.h"

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* ModuleName = "libpelmora_http.so";

// Installed beside the program (<prefix>/lib/pelmora), or where the build made it.
void* LoadModule()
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
        if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            return module;
        std::fprintf(stderr, "pelmora: cannot load %s: %s\n", path.c_str(), dlerror());
    }
    return nullptr;
}

} // namespace

std::shared_ptr<THttpClient> CreateHttpClient()
{
    // NOTE: never closed: the clients' code lives in it.
    static void* const module = LoadModule();
    using TNew = THttpClient* (*)();
    const auto make = module ? reinterpret_cast<TNew>(dlsym(module, "PelmoraNewHttpClient")) : nullptr;
    if (!make)
        return nullptr;
    return std::shared_ptr<THttpClient>(make());
}
