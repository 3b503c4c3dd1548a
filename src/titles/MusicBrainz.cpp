/*
 * Answers questions about titles and covers by disc id from a table in memory, FEntries, which is
 * kept in a JSON file. Find and Cover return at once with what is known and, where an attempt is
 * due, start a request; its answer comes later to Finished or CoverFinished, which update the
 * table and save it, so that a later call finds the result. FAsking and FCoverAsking hold the ids
 * under way and prevent a second request for the same disc. LoadCache must run before the table is
 * used, and a cover can be asked for only once titles with a release id are known.
 */
#include "titles/MusicBrainz.h"

#include "platform/profile/RegularFile.h"
#include "platform/system/Folders.h"
#include "titles/CoverArt.h"
#include "titles/DiscIds.h"
#include "titles/TitleText.h"
#include "titles/TitlesLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUrl>

#include <cmath>
#include <ctime>

#include <sys/stat.h>

Q_LOGGING_CATEGORY(lcTitles, "pelmora.titles", QtWarningMsg)

namespace {

// Far more than the entries of every disc a person owns; a larger file is not ours.
constexpr std::size_t MaxCacheBytes = 16 << 20;
// The end of the year 9999: a later time in the cache is none of ours.
constexpr double MaxCheckedSeconds = 253402300799.0;
// The highest track number a CD can have; the cache's keys and the service's positions are both
// held to it.
constexpr int MaxTrack = 99;

std::int64_t CheckedTime(const QJsonValue& value)
{
    const double checked = value.toDouble(0);
    const bool plausible = checked >= 0 && checked <= MaxCheckedSeconds && checked == std::floor(checked);
    return plausible ? static_cast<std::int64_t>(checked) : 0;
}

std::string Text(const QJsonValue& value)
{
    return CleanTitle(value.toString().toStdString());
}

std::string LookupUrl(const std::string& server, const std::string& discId)
{
    return ServiceUrl(server, TMusicBrainzLookup::DefaultServer, "/ws/2/discid/" + discId,
        "inc=artist-credits+recordings&cdstubs=no&fmt=json");
}

QJsonObject TrackMapToJson(const std::map<int, std::string>& map)
{
    QJsonObject json;
    for (const auto& [number, text] : map)
        json[QString::number(number)] = QString::fromStdString(text);
    return json;
}

// Keys that are not numbers from 1 to 99 and texts that clean to nothing are dropped one by one,
// so a damaged entry loses only those tracks.
std::map<int, std::string> TrackMapFromJson(const QJsonObject& json)
{
    std::map<int, std::string> map;
    for (auto it = json.begin(); it != json.end(); ++it) {
        bool number = false;
        const int track = it.key().toInt(&number);
        std::string text = Text(it.value());
        if (number && track >= 1 && track <= MaxTrack && !text.empty())
            map[track] = std::move(text);
    }
    return map;
}

// Its keys are the ones TitlesFromJson reads, so the two change together. CoverFile is not stored:
// Cover looks for the file itself at each call.
QJsonObject TitlesToJson(const TDiscTitles& titles)
{
    QJsonObject json { { "album", QString::fromStdString(titles.Album) },
        { "artist", QString::fromStdString(titles.Artist) }, { "tracks", TrackMapToJson(titles.Tracks) } };
    if (!titles.TrackArtists.empty())
        json["trackArtists"] = TrackMapToJson(titles.TrackArtists);
    if (!titles.ReleaseId.empty())
        json["release"] = QString::fromStdString(titles.ReleaseId);
    return json;
}

// The names of an artist credit with their join phrases, as the service shows them.
std::string CreditText(const QJsonValue& credits)
{
    std::string text;
    for (const QJsonValue credit : credits.toArray())
        text += credit.toObject()["name"].toString().toStdString()
            + credit.toObject()["joinphrase"].toString().toStdString();
    // Cleaned only once joined, so that cleaning sees the phrase between its names: "A" with the
    // phrase " feat. " and then "B" give "A feat. B".
    return CleanTitle(text);
}

std::optional<TDiscTitles> TitlesFromJson(const QJsonObject& entry)
{
    TDiscTitles titles;
    titles.Album = Text(entry["album"]);
    // This is also how a disc without titles is read back: its entry has a time but no album.
    if (titles.Album.empty())
        return std::nullopt;
    titles.Artist = Text(entry["artist"]);
    titles.Tracks = TrackMapFromJson(entry["tracks"].toObject());
    titles.TrackArtists = TrackMapFromJson(entry["trackArtists"].toObject());
    // The id later becomes part of a file name and of an address. One of another form is left out
    // and the titles stand without it.
    if (const std::string release = entry["release"].toString().toStdString();
        IsMusicBrainzReleaseId(release))
        titles.ReleaseId = release;
    return titles;
}

} // namespace

// A server that is not an http or https address with a host, or that brings its own query or
// fragment, is replaced by the fallback as a whole. No error is reported.
std::string ServiceUrl(
    const std::string& server, const char* fallback, const std::string& path, const std::string& query)
{
    QUrl base(QString::fromStdString(server), QUrl::StrictMode);
    if (!base.isValid() || (base.scheme() != "http" && base.scheme() != "https") || base.host().isEmpty()
        || base.hasQuery() || base.hasFragment())
        base = QUrl(QString::fromLatin1(fallback));
    QString folder = base.path();
    // A server may keep the service below a folder of its own. Its closing slashes go because path
    // brings one: "/mirror/" and "/ws/2" make "/mirror/ws/2".
    while (folder.endsWith('/'))
        folder.chop(1);
    base.setPath(folder + QString::fromStdString(path));
    if (!query.empty())
        base.setQuery(QString::fromStdString(query));
    return base.toString(QUrl::FullyEncoded).toStdString();
}

std::optional<TDiscTitles> ParseMusicBrainzAnswer(
    std::string_view body, const std::string& discId, int firstTrack)
{
    QJsonParseError error {};
    const QJsonDocument document
        = QJsonDocument::fromJson(QByteArray(body.data(), static_cast<qsizetype>(body.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonArray releases = document.object()["releases"].toArray();
    if (releases.isEmpty())
        return std::nullopt;

    // The first release is the answer until one is found that lists this disc. Without such a
    // match medium stays empty, and the answer has an album and artist but no tracks.
    QJsonObject release = releases.first().toObject();
    QJsonObject medium;
    const QString id = QString::fromStdString(discId);
    for (const QJsonValue candidate : releases) {
        for (const QJsonValue media : candidate.toObject()["media"].toArray()) {
            for (const QJsonValue disc : media.toObject()["discs"].toArray()) {
                // An empty medium means nothing was found yet, so the first match stands and the
                // rest of the loops change nothing. Of a set of several discs, only the medium
                // that holds this one gives the tracks.
                if (medium.isEmpty() && disc.toObject()["id"].toString() == id) {
                    release = candidate.toObject();
                    medium = media.toObject();
                }
            }
        }
    }

    TDiscTitles titles;
    titles.Album = Text(release["title"]);
    if (titles.Album.empty())
        return std::nullopt;
    if (const std::string releaseId = release["id"].toString().toStdString();
        IsMusicBrainzReleaseId(releaseId))
        titles.ReleaseId = releaseId;
    titles.Artist = CreditText(release["artist-credit"]);
    for (const QJsonValue value : medium["tracks"].toArray()) {
        const QJsonObject track = value.toObject();
        // Both in range before they are added: the server's numbers are anyone's.
        const int position = track["position"].toInt();
        // A missing position reads as 0 and is skipped here. Positions count from 1 on the medium:
        // with firstTrack 5, position 3 is track 7; with firstTrack 98 it would be 100 and is left
        // out.
        if (position < 1 || position > MaxTrack || firstTrack < 1 || firstTrack > MaxTrack
            || firstTrack + position - 1 > MaxTrack)
            continue;
        const int number = firstTrack + position - 1;
        std::string title = Text(track["title"]);
        if (!title.empty())
            titles.Tracks[number] = std::move(title);
        std::string artist = CreditText(track["artist-credit"]);
        // An artist is noted for a track only where it differs from the disc's, so a missing entry
        // means the disc's artist.
        if (!artist.empty() && artist != titles.Artist)
            titles.TrackArtists[number] = std::move(artist);
    }
    return titles;
}

TMusicBrainzLookup::TMusicBrainzLookup(TEventLoop& loop, TOptions options)
    : FLoop(loop)
    , FOptions(std::move(options))
{
    // The clock can be given from outside; filling it here lets the other methods call it without
    // a test.
    if (!FOptions.WallClock)
        FOptions.WallClock = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
}

TMusicBrainzLookup::~TMusicBrainzLookup() = default;

// No value can mean that the disc has no titles, that a request has just started or that one is
// still under way; Waiting tells the last two from the first. The caller asks again later to get
// the result.
std::optional<TDiscTitles> TMusicBrainzLookup::Find(
    const std::string& discId, int firstTrack, const std::string& server)
{
    // Only an id of the right form becomes a key of the table and part of an address.
    if (!IsMusicBrainzDiscId(discId))
        return std::nullopt;
    LoadCache();
    const auto known = FEntries.find(discId);
    if (known != FEntries.end()) {
        // Titles once found do not expire; only an entry without titles is asked about again.
        if (known->second.Titles)
            return known->second.Titles;
        const std::int64_t now = FOptions.WallClock();
        // A clock set back since counts from now on.
        if (now >= known->second.Checked && now - known->second.Checked < RetrySeconds)
            return std::nullopt;
    }
    // The insertion is test and mark in one: it fails when the disc is already being asked about.
    // Finished takes the mark away.
    if (!FAsking.insert(discId).second)
        return std::nullopt;
    THttpRequest request;
    request.Url = LookupUrl(server, discId);
    // The id is captured by value, since the caller's string may be gone when the answer comes.
    Http().Get(std::move(request),
        [this, discId, firstTrack](const THttpAnswer& answer) { Finished(discId, firstTrack, answer); });
    return std::nullopt;
}

TPoliteHttpClient& TMusicBrainzLookup::Http()
{
    // Made at the first request, so as long as the cache answers everything no client exists.
    if (!FHttp)
        FHttp = std::make_unique<TPoliteHttpClient>(FLoop,
            TPoliteHttpClient::TOptions { FOptions.UserAgent, FOptions.TimeoutMs, FOptions.MakeClient });
    return *FHttp;
}

std::string TMusicBrainzLookup::Cover(const std::string& discId, const std::string& server)
{
    LoadCache();
    const auto known = FEntries.find(discId);
    if (known == FEntries.end() || !known->second.Titles || FOptions.CoverFolder.empty())
        return {};
    const std::string release = known->second.Titles->ReleaseId;
    if (!IsMusicBrainzReleaseId(release))
        return {};
    // The folder is looked at in each call, and the file is read and decoded there, so a cover
    // that was deleted or damaged is noticed and can be fetched again.
    if (std::string kept = KeptCover(FOptions.CoverFolder, release); !kept.empty())
        return kept;
    const std::int64_t checked = known->second.CoverChecked;
    const std::int64_t now = FOptions.WallClock();
    // CoverChecked is the time of the last failed attempt, 0 where there is none. A time ahead of
    // the clock does not hold the request back.
    if (FCoverAsking.count(discId) > 0 || (checked != 0 && now >= checked && now - checked < RetrySeconds))
        return {};
    // Marked once for the whole chain of redirects; CoverFinished clears it at the end.
    FCoverAsking.insert(discId);
    AskCover(discId, release, CoverUrl(server, release), 0);
    return {};
}

bool TMusicBrainzLookup::WaitingForCover(const std::string& discId) const
{
    return FCoverAsking.count(discId) > 0;
}

// Starts one request of the chain; hops is the number of redirects followed to reach url, 0 for
// the first.
void TMusicBrainzLookup::AskCover(
    const std::string& discId, const std::string& releaseId, std::string url, int hops)
{
    THttpRequest request;
    request.Url = std::move(url);
    request.Accept = "image/jpeg, image/png";
    request.MaxBodyBytes = MaxCoverBytes;
    Http().Get(std::move(request), [this, discId, releaseId, hops](const THttpAnswer& answer) {
        CoverFinished(discId, releaseId, answer, hops);
    });
}

void TMusicBrainzLookup::CoverFinished(
    const std::string& discId, const std::string& releaseId, const THttpAnswer& answer, int hops)
{
    // The polite client follows no redirect off its server; the archive's to where it keeps its
    // images is followed here, a request of its own.
    if (!answer.Answered && !answer.Location.empty() && hops < TPoliteHttpClient::MaxRedirects) {
        if (std::optional<std::string> target = CoverStorageRedirect(answer.Location)) {
            // The disc stays in FCoverAsking across the hop, so WaitingForCover remains true and
            // Cover starts no second chain. The count ends a chain that leads round in a circle.
            AskCover(discId, releaseId, std::move(*target), hops + 1);
            return;
        }
    }
    FCoverAsking.erase(discId);
    // The type comes from the bytes themselves, not from what the server calls them, and gives the
    // kept file its ending.
    const std::string type
        = answer.Answered && answer.Status == 200 ? CoverImageType(answer.Body) : std::string();
    const bool kept = !type.empty() && KeepCover(FOptions.CoverFolder, releaseId, answer.Body, type);
    if (answer.Answered)
        qCDebug(lcTitles).noquote() << "the cover of release" << QString::fromStdString(releaseId)
                                    << "answered with status" << answer.Status
                                    << (kept ? "and is kept" : "and no cover");
    const auto entry = FEntries.find(discId);
    if (entry == FEntries.end())
        return;
    // After a success the time goes back to 0, so that a cover that later disappears is asked for
    // at once. A failure of any kind, also in keeping the file, waits for RetrySeconds.
    entry->second.CoverChecked = kept ? 0 : FOptions.WallClock();
    SaveCache();
}

bool TMusicBrainzLookup::Waiting(const std::string& discId) const
{
    return FAsking.count(discId) > 0;
}

void TMusicBrainzLookup::Finished(const std::string& discId, int firstTrack, const THttpAnswer& answer)
{
    // Cleared whatever came back, else a failed request would bar the disc from being asked again.
    FAsking.erase(discId);
    std::optional<TDiscTitles> titles;
    if (answer.Answered && answer.Status == 200)
        titles = ParseMusicBrainzAnswer(answer.Body, discId, firstTrack);
    if (answer.Answered)
        qCDebug(lcTitles).noquote() << "disc" << QString::fromStdString(discId) << "answered with status"
                                    << answer.Status << (titles ? "and a title" : "and no title");
    // No connection, an error status and an answer without titles are recorded alike, so each puts
    // the next question off by RetrySeconds.
    Record(discId, std::move(titles));
}

void TMusicBrainzLookup::Record(const std::string& discId, std::optional<TDiscTitles> titles)
{
    // Replaces the entry as a whole; a CoverChecked from before is not carried over.
    FEntries[discId] = TEntry { FOptions.WallClock(), std::move(titles) };
    SaveCache();
}

// Text that is no JSON, or has no "discs" object, gives an empty table. An entry without an album
// is kept for its time, so a disc found to have no titles is not asked about again after each
// start.
std::map<std::string, TMusicBrainzLookup::TEntry> ParseMusicBrainzCache(std::string_view text)
{
    std::map<std::string, TMusicBrainzLookup::TEntry> entries;
    const QJsonObject discs
        = QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())))
              .object()["discs"]
              .toObject();
    for (auto it = discs.begin(); it != discs.end(); ++it) {
        const std::string id = it.key().toStdString();
        if (!IsMusicBrainzDiscId(id))
            continue;
        const QJsonObject entry = it.value().toObject();
        // A time that is no time of ours (far past, far future, not a whole number) was never
        // checked: asked again.
        entries[id] = TMusicBrainzLookup::TEntry { CheckedTime(entry["checked"]), TitlesFromJson(entry),
            CheckedTime(entry["coverChecked"]) };
    }
    return entries;
}

void TMusicBrainzLookup::LoadCache()
{
    if (FLoaded)
        return;
    // Set before reading, so a missing or unreadable file is tried once and not at every call.
    // What is written to the file by others afterwards is not seen.
    FLoaded = true;
    std::string text;
    if (FOptions.CacheFile.empty()
        || ReadRegularFile(FOptions.CacheFile, MaxCacheBytes, text, TLogCategory::Titles) != TFileRead::Read)
        return;
    FEntries = ParseMusicBrainzCache(text);
}

void TMusicBrainzLookup::SaveCache()
{
    // Without a file the table lives in memory only.
    if (FOptions.CacheFile.empty())
        return;
    QJsonObject discs;
    for (const auto& [id, entry] : FEntries) {
        QJsonObject json = entry.Titles ? TitlesToJson(*entry.Titles) : QJsonObject();
        json["checked"] = static_cast<qint64>(entry.Checked);
        // Left out when 0, since a missing value reads back as 0.
        if (entry.CoverChecked != 0)
            json["coverChecked"] = static_cast<qint64>(entry.CoverChecked);
        discs[QString::fromStdString(id)] = json;
    }
    const std::string folder = FOptions.CacheFile.substr(0, FOptions.CacheFile.rfind('/'));
    if (!folder.empty())
        MakeFolders(folder);
    // NOTE: QSaveFile follows a link and renames its new file over what it finds there: through
    // a link to a device, a program run as root would put a file in the device's place. Only a
    // regular file, or nothing, is replaced.
    struct stat info {};
    if (stat(FOptions.CacheFile.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        qCDebug(lcTitles).noquote() << "the cache is not written: no regular file at"
                                    << QString::fromStdString(FOptions.CacheFile);
        return;
    }
    // A cache that cannot be written costs a question next time, nothing more.
    QSaveFile file(QString::fromStdString(FOptions.CacheFile));
    if (!file.open(QIODevice::WriteOnly)) {
        qCDebug(lcTitles).noquote() << "the cache cannot be written:" << file.errorString();
        return;
    }
    file.write(QJsonDocument(QJsonObject { { "discs", discs } }).toJson(QJsonDocument::Indented));
    // A failed write needs no test of its own: QSaveFile remembers it and refuses the commit, and
    // the file from before stays in place.
    if (!file.commit())
        qCDebug(lcTitles).noquote() << "the cache cannot be written:" << file.errorString();
}
