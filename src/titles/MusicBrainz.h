#pragma once
// Disc titles from the MusicBrainz web service, asked by disc id through TPoliteHttpClient (one
// request at a time, at most one a second, each given up after a timeout on the loop's clock).
// Every answer and every failure is kept in a cache file of ours, so that a disc is asked once
// and one that found nothing is asked again at most once a day; so is the front cover of the
// release found, from the Cover Art Archive (CoverArt.h). The network is reached only through
// Find and Cover.
#include "platform/profile/ReadOnlySettings.h"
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

// The address of path (and query) on server, or on fallback when server is no http or https
// address of a host (or has a query or a fragment of its own).
std::string ServiceUrl(
    const std::string& server, const char* fallback, const std::string& path, const std::string& query);

// The titles in an answer to a disc id lookup: the release whose media hold the disc (else the
// first release), its artist credit, and the tracks of that medium by position, the first one
// being track firstTrack, with the artist credit of each that differs from the release's.
// The release's id where it is one. Nothing for a body that is not such an answer or names no
// title.
std::optional<TDiscTitles> ParseMusicBrainzAnswer(
    std::string_view body, const std::string& discId, int firstTrack);

class TMusicBrainzLookup {
public:
    // The real service, unless [Titles] MusicBrainzServer names another.
    static constexpr const char* DefaultServer = ReadOnlyKey("Titles", "MusicBrainzServer").Default.data();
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
        // Where the releases' covers are kept; empty: none is asked for.
        std::string CoverFolder;
    };

    TMusicBrainzLookup(TEventLoop& loop, TOptions options);
    ~TMusicBrainzLookup();

    // What is known of the disc. When nothing is, and the disc has not been asked within a day,
    // a request to server (http or https; anything else means the default) is queued.
    std::optional<TDiscTitles> Find(const std::string& discId, int firstTrack, const std::string& server);
    // The disc has been asked for and its answer has not come yet.
    bool Waiting(const std::string& discId) const;
    // The kept front cover of the release found for the disc: its file, empty while there is
    // none. When there is none and the release's cover has not been asked within a day, it is
    // asked of server (the Cover Art Archive or a mirror; http or https, anything else means the
    // archive) behind the titles' requests and under their rules; the archive's redirects to the
    // Internet Archive, where it keeps its images, are followed over https.
    std::string Cover(const std::string& discId, const std::string& server);
    bool WaitingForCover(const std::string& discId) const;

    struct TEntry {
        std::int64_t Checked = 0;
        std::optional<TDiscTitles> Titles;
        std::int64_t CoverChecked = 0; // when the cover was last asked for and none came
    };

private:
    void LoadCache();
    void SaveCache();
    void Finished(const std::string& discId, int firstTrack, const THttpAnswer& answer);
    void Record(const std::string& discId, std::optional<TDiscTitles> titles);
    TPoliteHttpClient& Http();
    void AskCover(const std::string& discId, const std::string& releaseId, std::string url, int hops);
    void CoverFinished(
        const std::string& discId, const std::string& releaseId, const THttpAnswer& answer, int hops);

    TEventLoop& FLoop;
    TOptions FOptions;
    // Made at the first request, so that a run that asks nothing starts no thread.
    std::unique_ptr<TPoliteHttpClient> FHttp;

    bool FLoaded = false;
    std::map<std::string, TEntry> FEntries;
    // Asked and not yet answered.
    std::set<std::string> FAsking;
    std::set<std::string> FCoverAsking; // by disc id
};

// The entries of a cache file's text, by disc id: what is not such a file, or not such an entry,
// is left out, and a time that cannot be one of ours reads as never checked.
std::map<std::string, TMusicBrainzLookup::TEntry> ParseMusicBrainzCache(std::string_view text);
