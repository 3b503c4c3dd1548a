#pragma once
// Disc titles from the MusicBrainz web service, asked by disc id through TPoliteHttpClient (one
// request at a time, at most one a second, each given up after a timeout on the loop's clock).
// Every answer and every failure is kept in a cache file of ours, so that a disc is asked once
// and one that found nothing is asked again at most once a day. The network is reached only
// through Find.
#include "runtime/EventLoop.h"
#include "titles/DiscFacts.h"
#include "titles/HttpClient.h"
#include "titles/PoliteHttpClient.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// The titles in an answer to a disc id lookup: the release whose media hold the disc (else the
// first release), its artist credit, and the tracks of that medium by position, the first one
// being track firstTrack. Nothing for a body that is not such an answer or names no title.
std::optional<TDiscTitles> ParseMusicBrainzAnswer(
    std::string_view body, const std::string& discId, int firstTrack);

class TMusicBrainzLookup {
public:
    static constexpr const char* DefaultServer = "https://musicbrainz.org";
    static constexpr int RequestIntervalMs = TPoliteHttpClient::RequestIntervalMs;
    static constexpr int DefaultTimeoutMs = TPoliteHttpClient::DefaultTimeoutMs;
    static constexpr std::int64_t RetrySeconds = 24 * 60 * 60;

    struct TOptions {
        std::string UserAgent;
        std::string CacheFile;
        int TimeoutMs = DefaultTimeoutMs;
        // Seconds since the epoch, for the once-a-day rule across runs.
        std::function<std::int64_t()> WallClock;
        // Made on the first request; null: the QtNetwork client.
        std::function<std::shared_ptr<THttpClient>()> MakeClient;
    };

    TMusicBrainzLookup(TEventLoop& loop, TOptions options);
    ~TMusicBrainzLookup();

    // What is known of the disc. When nothing is, and the disc has not been asked within a day,
    // a request to server (http or https; anything else means the default) is queued.
    std::optional<TDiscTitles> Find(const std::string& discId, int firstTrack, const std::string& server);

    struct TEntry {
        std::int64_t Checked = 0;
        std::optional<TDiscTitles> Titles;
    };

private:
    void LoadCache();
    void SaveCache();
    void Finished(const std::string& discId, int firstTrack, const THttpAnswer& answer);
    void Record(const std::string& discId, std::optional<TDiscTitles> titles);

    TEventLoop& FLoop;
    TOptions FOptions;
    // Made at the first request, so that a run that asks nothing starts no thread.
    std::unique_ptr<TPoliteHttpClient> FHttp;

    bool FLoaded = false;
    std::map<std::string, TEntry> FEntries;
    // Asked and not yet answered.
    std::set<std::string> FAsking;
};

// The entries of a cache file's text, by disc id: what is not such a file, or not such an entry,
// is left out, and a time that cannot be one of ours reads as never checked.
std::map<std::string, TMusicBrainzLookup::TEntry> ParseMusicBrainzCache(std::string_view text);
