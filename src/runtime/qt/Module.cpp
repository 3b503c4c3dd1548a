/*
 * Looks for a module along candidate paths, the executable's own prefix first, and returns the
 * functions of the first one that resolves every requested name.
 */
#include "runtime/qt/Module.h"

#include <QLibrary>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::vector<TModuleFunction> LoadProgramModule(const char* fileName, std::initializer_list<const char*> names)
{
    std::vector<fs::path> candidates;
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    // Two parent_path calls drop the program's name and its directory: /opt/x/bin/app leads to
    // /opt/x/lib/pelmora.
    if (!error)
        candidates.push_back(exe.parent_path().parent_path() / "lib" / "pelmora" / fileName);
#ifdef PELMORA_MODULE_DIR
    candidates.push_back(fs::path(PELMORA_MODULE_DIR) / fileName);
#endif
    for (const fs::path& path : candidates) {
        if (!fs::exists(path, error))
            continue;
        // A QLibrary that goes leaves its library loaded.
        QLibrary module(QString::fromStdString(path.string()));
        // Binding every symbol at load makes an unresolved one fail here, while another candidate
        // can still be tried.
        module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        std::vector<TModuleFunction> functions;
        for (const char* name : names) {
            const TModuleFunction function = module.resolve(name);
            if (!function)
                break;
            functions.push_back(function);
        }
        // One missing name leaves the list short, which rejects the whole module.
        if (functions.size() == names.size())
            return functions;
        std::fprintf(stderr, "pelmora: cannot load %s: %s\n", path.c_str(), qPrintable(module.errorString()));
        module.unload();
    }
    return {};
}
