/*
 * Looks for a module beside the running program first, then in the build's directory if one was
 * compiled in, and returns the first that loads.
 */
#include "runtime/Module.h"

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

void* LoadProgramModule(const std::string& fileName)
{
    std::vector<fs::path> candidates;
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    // A program at /usr/bin/x gives /usr/lib/pelmora/fileName.
    if (!error)
        candidates.push_back(exe.parent_path().parent_path() / "lib" / "pelmora" / fileName);
#ifdef PELMORA_MODULE_DIR
    candidates.push_back(fs::path(PELMORA_MODULE_DIR) / fileName);
#endif
    for (const fs::path& path : candidates) {
        if (!fs::exists(path, error))
            continue;
        if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            return module;
        // A candidate that fails to load does not end the search.
        std::fprintf(stderr, "pelmora: cannot load %s: %s\n", path.c_str(), dlerror());
    }
    return nullptr;
}
