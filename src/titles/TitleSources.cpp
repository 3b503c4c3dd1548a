#include "titles/TitleSources.h"

#include "platform/profile/IniFile.h"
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
    const std::string list = settings.ReadString("Titles", "Sources", "");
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
    result.MusicBrainzServer = settings.ReadString("Titles", "MusicBrainzServer", result.MusicBrainzServer);
    return result;
}

std::optional<TDiscTitles> TitlesFromCdText(const TDiscText& text)
{
    TDiscTitles titles;
    titles.Album = CleanTitle(text.Title);
    if (titles.Album.empty())
        return std::nullopt;
    titles.Artist = CleanTitle(text.Performer);
    for (const auto& [number, raw] : text.TrackTitles) {
        std::string title = CleanTitle(raw);
        if (!title.empty())
            titles.Tracks[number] = std::move(title);
    }
    return titles;
}

TTitleLookup::TTitleLookup(TEventLoop& loop, TOptions options)
    : FLoop(loop)
    , FOptions(std::move(options))
{
}

std::optional<TDiscTitles> TTitleLookup::Find(
    const TTitleSettings& settings, const TTableOfContents& toc, const TDiscText& text)
{
    for (const TTitleSource source : settings.Sources) {
        std::optional<TDiscTitles> titles;
        switch (source) {
        case TTitleSource::CdText:
            titles = TitlesFromCdText(text);
            break;
        case TTitleSource::Cddb:
            if (!FCddb || FCddb->Toc != toc)
                FCddb = TCddbAnswer { toc, ReadCddbCache(FOptions.CddbFolders, toc) };
            titles = FCddb->Titles;
            break;
        case TTitleSource::MusicBrainz: {
            const std::string id = MusicBrainzDiscId(toc);
            if (id.empty())
                break;
            if (!FMusicBrainz)
                FMusicBrainz = std::make_unique<TMusicBrainzLookup>(FLoop, FOptions.MusicBrainz);
            titles = FMusicBrainz->Find(id, MusicBrainzFirstTrack(toc), settings.MusicBrainzServer);
            break;
        }
        }
        if (titles)
            return titles;
    }
    return std::nullopt;
}

void TTitleLookup::ForgetDisc()
{
    FCddb.reset();
}
