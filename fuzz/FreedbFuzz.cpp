// freedb files of the CDDB cache on arbitrary bytes: the input is an entry, read for two discs
// (three tracks, and 99), straight and from a cache folder. An entry that is the disc's gives an
// album that is never empty, titles only of the disc's own tracks, and every title cleaned.
#include "TitleChecks.h"

#include "titles/CddbCache.h"
#include "titles/DiscIds.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

fs::path Folder;

TTableOfContents Disc(int tracks)
{
    TTableOfContents toc;
    for (int t = 0; t < tracks; ++t)
        toc.Tracks.push_back({ t + 1, 150 + static_cast<std::uint32_t>(t) * 15000, true });
    toc.LeadOutFrame = 150 + static_cast<std::uint32_t>(tracks) * 15000;
    return toc;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* tmp = std::getenv("TMPDIR");
    Folder = fs::path(tmp ? tmp : "/tmp") / ("pelmora-freedb-fuzz-" + std::to_string(getpid()));
    std::atexit([] {
        std::error_code error;
        fs::remove_all(Folder, error);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (const int tracks : { 3, 99 }) {
        const TTableOfContents toc = Disc(tracks);
        const std::optional<TDiscTitles> titles = ParseFreedbEntry(input, toc);
        if (titles)
            CheckTitles(*titles, 1, tracks);
        const fs::path entry = Folder / "misc" / FreedbDiscId(toc);
        fs::create_directories(entry.parent_path());
        std::ofstream(entry, std::ios::binary | std::ios::trunc) << input;
        const std::optional<TDiscTitles> cached = ReadCddbCache({ Folder.string() }, toc);
        // Within the bound of an entry file, the file reads as its text does.
        if (size <= 1 << 20)
            Check(cached == titles, "the cache reads an entry otherwise than the entry reads");
        fs::remove(entry);
    }
    return 0;
}
