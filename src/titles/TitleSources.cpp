#include "titles/TitleSources.h"

#include "platform/profile/IniFile.h"
#include "platform/profile/ReadOnlySettings.h"
#include "titles/CddbCache.h"
#include "titles/DiscIds.h"
#include "titles/TitleText.h"

#include <algorithm>
#include <cctype>

// Both keys from one look at the file.
TTitleSettings ReadTitleSettings(const TIniFile& settings)
{
    return ReadTitleSettings(TIniSnapshot(settings));
}

TTitleSettings ReadTitleSettings(const TIniSnapshot& settings)
{
    TTitleSettings result;
    const std::string list = ReadSetting(settings, ReadOnlyKey("Titles", "Sources"));
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string name;
        for (std::size_t i = start; i < comma; ++i) {
            if (list[i] != ' ' && list[i] != '\t')
                name += static_cast<char>(std::tolower(static_cast<unsigned char>(list[i])));
        }
        start = comma + 1;
        TTitleSource source;
        if (name == "cdtext")
            source = TTitleSource::CdText;
        else if (name == "cddb")
            source = TTitleSource::Cddb;
        else if (name == "musicbrainz")
            source = TTitleSource::MusicBrainz;
        else
            continue;
        if (std::find(result.Sources.begin(), result.Sources.end(), source) == result.Sources.end())
            result.Sources.push_back(source);
    }
    result.MusicBrainzServer = ReadSetting(settings, ReadOnlyKey("Titles", "MusicBrainzServer"));
    result.CoverArtServer = ReadSetting(settings, ReadOnlyKey("Titles", "CoverArtServer"));
    return result;
}

TDiscTitles CdTextFields(const TDiscText& text)
{
    TDiscTitles titles;
    titles.Album = CleanTitle(text.Title);
    titles.Artist = CleanTitle(text.Performer);
    const auto add = [](std::map<int, std::string>& to, const std::map<int, std::string>& from) {
        for (const auto& [number, raw] : from) {
            std::string title = CleanTitle(raw);
            if (!title.empty())
                to[number] = std::move(title);
        }
    };
    add(titles.Tracks, text.TrackTitles);
    add(titles.TrackArtists, text.TrackPerformers);
    return titles;
}

std::optional<TDiscTitles> TitlesFromCdText(const TDiscText& text)
{
    TDiscTitles titles = CdTextFields(text);
    if (titles.Album.empty())
        return std::nullopt;
    return titles;
}

TTrackTitles TrackTitlesOf(const std::vector<TDiscTitles>& sources, int track)
{
    TTrackTitles fields;
    const auto take = [](std::string& field, const std::string& value) {
        if (field.empty())
            field = value;
    };
    for (const TDiscTitles& source : sources) {
        const auto title = source.Tracks.find(track);
        if (title != source.Tracks.end())
            take(fields.Title, title->second);
        const auto artist = source.TrackArtists.find(track);
        take(fields.Artist, artist != source.TrackArtists.end() ? artist->second : source.Artist);
        take(fields.Album, source.Album);
        take(fields.AlbumArtist, source.Artist);
        take(fields.CoverFile, source.CoverFile);
    }
    return fields;
}

TTitleLookup::TTitleLookup(TEventLoop& loop, TOptions options)
    : FLoop(loop)
    , FOptions(std::move(options))
{
}

std::optional<TDiscTitles> TTitleLookup::Ask(TTitleSource source, const TTitleSettings& settings,
    const TTableOfContents& toc, const TDiscText& text, bool cover, bool& waiting)
{
    switch (source) {
    case TTitleSource::CdText:
        return CdTextFields(text);
    case TTitleSource::Cddb:
        if (!FCddb || FCddb->Toc != toc)
            FCddb = TCddbAnswer { toc, ReadCddbCache(FOptions.CddbFolders, toc) };
        return FCddb->Titles;
    case TTitleSource::MusicBrainz: {
        const std::string id = MusicBrainzDiscId(toc);
        if (id.empty())
            return std::nullopt;
        if (!FMusicBrainz)
            FMusicBrainz = std::make_unique<TMusicBrainzLookup>(FLoop, FOptions.MusicBrainz);
        std::optional<TDiscTitles> titles
            = FMusicBrainz->Find(id, MusicBrainzFirstTrack(toc), settings.MusicBrainzServer);
        waiting = waiting || FMusicBrainz->Waiting(id);
        if (titles && cover) {
            titles->CoverFile = FMusicBrainz->Cover(id, settings.CoverArtServer);
            waiting = waiting || FMusicBrainz->WaitingForCover(id);
        }
        return titles;
    }
    }
    return std::nullopt;
}

std::optional<TDiscTitles> TTitleLookup::Find(
    const TTitleSettings& settings, const TTableOfContents& toc, const TDiscText& text)
{
    bool waiting = false;
    for (const TTitleSource source : settings.Sources) {
        std::optional<TDiscTitles> titles = Ask(source, settings, toc, text, false, waiting);
        if (titles && !titles->Album.empty())
            return titles;
    }
    return std::nullopt;
}

std::vector<TDiscTitles> TTitleLookup::FindEach(
    const TTitleSettings& settings, const TTableOfContents& toc, const TDiscText& text, bool& waiting)
{
    waiting = false;
    std::vector<TDiscTitles> each;
    for (const TTitleSource source : settings.Sources) {
        std::optional<TDiscTitles> titles = Ask(source, settings, toc, text, true, waiting);
        if (titles
            && (!titles->Album.empty() || !titles->Artist.empty() || !titles->Tracks.empty()
                || !titles->TrackArtists.empty()))
            each.push_back(std::move(*titles));
    }
    return each;
}

void TTitleLookup::ForgetDisc()
{
    FCddb.reset();
}
