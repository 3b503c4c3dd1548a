// MusicBrainz on arbitrary bytes: the input is both an answer of the web service and our cache
// file. The answer gives titles only of tracks 1 to 99, each cleaned, and an album that is never
// empty; the track it starts at is picked by the last input byte. As a cache file it is read by a
// lookup whose wall clock the last byte also sets (from before 1970 to the far future), and which
// asks for the disc whatever the file says without overflowing on the way.
#include "TitleChecks.h"

#include "runtime/VirtualEventLoop.h"
#include "titles/MusicBrainz.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* DiscId = "ohhlX44vA82K1SAvWfO52oJ_ZxQ-";

fs::path Folder;

// Answers nothing: the request is only recorded.
class TSilentClient : public THttpClient {
public:
    void Get(const THttpRequest&, std::function<void(THttpAnswer)>) override { ++Asked; }
    void Cancel() override { }
    int Asked = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* tmp = std::getenv("TMPDIR");
    Folder = fs::path(tmp ? tmp : "/tmp") / ("pelmora-musicbrainz-fuzz-" + std::to_string(getpid()));
    fs::create_directories(Folder);
    std::atexit([] {
        std::error_code error;
        fs::remove_all(Folder, error);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const unsigned choice = size ? data[size - 1] : 0;

    const int firstTrack = 1 + static_cast<int>(choice % 99);
    if (const std::optional<TDiscTitles> titles = ParseMusicBrainzAnswer(input, DiscId, firstTrack))
        CheckTitles(*titles, firstTrack, 99);

    for (const auto& [id, entry] : ParseMusicBrainzCache(input)) {
        Check(entry.Checked >= 0 && entry.CoverChecked >= 0, "a checked time before 1970");
        if (entry.Titles)
            CheckTitles(*entry.Titles, 1, 99);
    }

    const fs::path cache = Folder / "musicbrainz.json";
    std::ofstream(cache, std::ios::binary | std::ios::trunc) << input;
    static const std::int64_t clocks[] = { std::numeric_limits<std::int64_t>::min(), -1, 0, 1'800'000'000,
        std::numeric_limits<std::int64_t>::max() };
    const std::int64_t now = clocks[choice % 5];
    TVirtualEventLoop loop;
    auto client = std::make_shared<TSilentClient>();
    TMusicBrainzLookup::TOptions options;
    options.CacheFile = cache.string();
    options.WallClock = [now] { return now; };
    options.MakeClient = [client] { return client; };
    {
        TMusicBrainzLookup lookup(loop, options);
        if (const std::optional<TDiscTitles> titles
            = lookup.Find(DiscId, firstTrack, "https://musicbrainz.org"))
            CheckTitles(*titles, 1, 99);
        Check(client->Asked <= 1, "a disc asked for more than once");
    }
    return 0;
}
