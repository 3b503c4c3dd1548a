#include "titles/MusicBrainz.h"

#include "platform/profile/RegularFile.h"
#include "platform/system/Folders.h"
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
constexpr int MaxTrack = 99;

std::string Text(const QJsonValue& value)
{
    return CleanTitle(value.toString().toStdString());
}

// The lookup address of a disc on server, or on the default server when server is no http or
// https address of a host.
std::string LookupUrl(const std::string& server, const std::string& discId)
{
    QUrl base(QString::fromStdString(server), QUrl::StrictMode);
    if (!base.isValid() || (base.scheme() != "http" && base.scheme() != "https") || base.host().isEmpty()
        || base.hasQuery() || base.hasFragment())
        base = QUrl(TMusicBrainzLookup::DefaultServer);
    QString path = base.path();
    while (path.endsWith('/'))
        path.chop(1);
    base.setPath(path + "/ws/2/discid/" + QString::fromStdString(discId));
    base.setQuery("inc=artist-credits+recordings&cdstubs=no&fmt=json");
    return base.toString(QUrl::FullyEncoded).toStdString();
}

QJsonObject TitlesToJson(const TDiscTitles& titles)
{
    QJsonObject tracks;
    for (const auto& [number, title] : titles.Tracks)
        tracks[QString::number(number)] = QString::fromStdString(title);
    return { { "album", QString::fromStdString(titles.Album) },
        { "artist", QString::fromStdString(titles.Artist) }, { "tracks", tracks } };
}

std::optional<TDiscTitles> TitlesFromJson(const QJsonObject& entry)
{
    TDiscTitles titles;
    titles.Album = Text(entry["album"]);
    if (titles.Album.empty())
        return std::nullopt;
    titles.Artist = Text(entry["artist"]);
    const QJsonObject tracks = entry["tracks"].toObject();
    for (auto it = tracks.begin(); it != tracks.end(); ++it) {
        bool number = false;
        const int track = it.key().toInt(&number);
        std::string title = Text(it.value());
        if (number && track >= 1 && track <= MaxTrack && !title.empty())
            titles.Tracks[track] = std::move(title);
    }
    return titles;
}

} // namespace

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

    QJsonObject release = releases.first().toObject();
    QJsonObject medium;
    const QString id = QString::fromStdString(discId);
    for (const QJsonValue candidate : releases) {
        for (const QJsonValue media : candidate.toObject()["media"].toArray()) {
            for (const QJsonValue disc : media.toObject()["discs"].toArray()) {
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
    std::string artist;
    for (const QJsonValue credit : release["artist-credit"].toArray())
        artist += credit.toObject()["name"].toString().toStdString()
            + credit.toObject()["joinphrase"].toString().toStdString();
    titles.Artist = CleanTitle(artist);
    for (const QJsonValue value : medium["tracks"].toArray()) {
        const QJsonObject track = value.toObject();
        // Both in range before they are added: the server's numbers are anyone's.
        const int position = track["position"].toInt();
        if (position < 1 || position > MaxTrack || firstTrack < 1 || firstTrack > MaxTrack
            || firstTrack + position - 1 > MaxTrack)
            continue;
        std::string title = Text(track["title"]);
        if (!title.empty())
            titles.Tracks[firstTrack + position - 1] = std::move(title);
    }
    return titles;
}

TMusicBrainzLookup::TMusicBrainzLookup(TEventLoop& loop, TOptions options)
    : FLoop(loop)
    , FOptions(std::move(options))
{
    if (!FOptions.WallClock)
        FOptions.WallClock = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
}

TMusicBrainzLookup::~TMusicBrainzLookup() = default;

std::optional<TDiscTitles> TMusicBrainzLookup::Find(
    const std::string& discId, int firstTrack, const std::string& server)
{
    if (!IsMusicBrainzDiscId(discId))
        return std::nullopt;
    LoadCache();
    const auto known = FEntries.find(discId);
    if (known != FEntries.end()) {
        if (known->second.Titles)
            return known->second.Titles;
        const std::int64_t now = FOptions.WallClock();
        // A clock set back since counts from now on.
        if (now >= known->second.Checked && now - known->second.Checked < RetrySeconds)
            return std::nullopt;
    }
    if (!FAsking.insert(discId).second)
        return std::nullopt;
    if (!FHttp)
        FHttp = std::make_unique<TPoliteHttpClient>(FLoop,
            TPoliteHttpClient::TOptions { FOptions.UserAgent, FOptions.TimeoutMs, FOptions.MakeClient });
    THttpRequest request;
    request.Url = LookupUrl(server, discId);
    FHttp->Get(std::move(request),
        [this, discId, firstTrack](const THttpAnswer& answer) { Finished(discId, firstTrack, answer); });
    return std::nullopt;
}

void TMusicBrainzLookup::Finished(const std::string& discId, int firstTrack, const THttpAnswer& answer)
{
    FAsking.erase(discId);
    std::optional<TDiscTitles> titles;
    if (answer.Answered && answer.Status == 200)
        titles = ParseMusicBrainzAnswer(answer.Body, discId, firstTrack);
    if (answer.Answered)
        qCDebug(lcTitles).noquote() << "disc" << QString::fromStdString(discId) << "answered with status"
                                    << answer.Status << (titles ? "and a title" : "and no title");
    Record(discId, std::move(titles));
}

void TMusicBrainzLookup::Record(const std::string& discId, std::optional<TDiscTitles> titles)
{
    FEntries[discId] = TEntry { FOptions.WallClock(), std::move(titles) };
    SaveCache();
}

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
        const double checked = entry["checked"].toDouble(0);
        const bool plausible = checked >= 0 && checked <= MaxCheckedSeconds && checked == std::floor(checked);
        entries[id] = TMusicBrainzLookup::TEntry { plausible ? static_cast<std::int64_t>(checked) : 0,
            TitlesFromJson(entry) };
    }
    return entries;
}

void TMusicBrainzLookup::LoadCache()
{
    if (FLoaded)
        return;
    FLoaded = true;
    std::string text;
    if (FOptions.CacheFile.empty()
        || ReadRegularFile(FOptions.CacheFile, MaxCacheBytes, text, TLogCategory::Titles) != TFileRead::Read)
        return;
    FEntries = ParseMusicBrainzCache(text);
}

void TMusicBrainzLookup::SaveCache()
{
    if (FOptions.CacheFile.empty())
        return;
    QJsonObject discs;
    for (const auto& [id, entry] : FEntries) {
        QJsonObject json = entry.Titles ? TitlesToJson(*entry.Titles) : QJsonObject();
        json["checked"] = static_cast<qint64>(entry.Checked);
        discs[QString::fromStdString(id)] = json;
    }
    const std::string folder = FOptions.CacheFile.substr(0, FOptions.CacheFile.rfind('/'));
    if (!folder.empty())
        MakeFolders(folder);
    // NOTE: QSaveFile follows a link and renames its new file over what it finds there: through
    // a link to a device, a program run as root would put a file in the device's place. Only a
    // regular file, or nothing, is replaced.
    struct stat info { };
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
    if (!file.commit())
        qCDebug(lcTitles).noquote() << "the cache cannot be written:" << file.errorString();
}
