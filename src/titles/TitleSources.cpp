/*
 * Turns the [Titles] Sources list into known sources and asks them for a disc's titles in the
 * listed order. ReadTitleSettings keeps the names found in the table; Find and FindEach hand each
 * source to Ask, which makes its provider on first use and keeps it in FProviders. Find stops at
 * the first source with an album title, while FindEach goes through the whole list, and
 * TrackTitlesOf merges such a list for one track.
 */
#include "titles/TitleSources.h"

#include "platform/profile/IniFile.h"
#include "platform/profile/ReadOnlySettings.h"
#include "titles/TitleProvider.h"

#include <algorithm>
#include <cctype>

// Every source there is, by the name [Titles] Sources lists it under, each in a file of its own
// that defines its maker: a new source is that file, its maker here and its row in the table.
std::unique_ptr<TTitleProvider> MakeCdTextProvider(const TTitleProviderContext& context);
std::unique_ptr<TTitleProvider> MakeCddbProvider(const TTitleProviderContext& context);
std::unique_ptr<TTitleProvider> MakeMusicBrainzProvider(const TTitleProviderContext& context);

namespace {

struct TTitleSourceEntry {
    TTitleSource Source;
    TTitleProviderMaker Make;
};

// Names here must be lower case and without blanks, since ReadTitleSettings brings a listed name
// to that form and FindSource compares exactly. The order of the rows does not set the order of
// asking.
const TTitleSourceEntry TitleSourceTable[] = {
    { TTitleSource::CdText, MakeCdTextProvider },
    { TTitleSource::Cddb, MakeCddbProvider },
    { TTitleSource::MusicBrainz, MakeMusicBrainzProvider },
};

const TTitleSourceEntry* FindSource(std::string_view name)
{
    for (const TTitleSourceEntry& entry : TitleSourceTable) {
        if (entry.Source.Name == name)
            return &entry;
    }
    return nullptr;
}

} // namespace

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
    // The end of the list counts as a last comma. "CDDB, cdtext,cddb" gives cddb, cdtext and a
    // repeat that is dropped, so Cddb, then CdText; an empty name matches no row.
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string name;
        for (std::size_t i = start; i < comma; ++i) {
            if (list[i] != ' ' && list[i] != '\t')
                name += static_cast<char>(std::tolower(static_cast<unsigned char>(list[i])));
        }
        start = comma + 1;
        const TTitleSourceEntry* entry = FindSource(name);
        if (!entry)
            continue;
        const TTitleSource source = entry->Source;
        if (std::find(result.Sources.begin(), result.Sources.end(), source) == result.Sources.end())
            result.Sources.push_back(source);
    }
    result.MusicBrainzServer = ReadSetting(settings, ReadOnlyKey("Titles", "MusicBrainzServer"));
    result.CoverArtServer = ReadSetting(settings, ReadOnlyKey("Titles", "CoverArtServer"));
    return result;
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
        // The disc's performer counts as this source's answer, so it wins over a track performer
        // that only a later source names.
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

// Defined here because the header only declares TTitleProvider, and destroying the map's
// unique_ptrs needs the whole class.
TTitleLookup::~TTitleLookup() = default;

std::optional<TDiscTitles> TTitleLookup::Ask(TTitleSource source, const TTitleSettings& settings,
    const TTableOfContents& toc, const TDiscText& text, bool cover, bool& waiting)
{
    const TTitleSourceEntry* entry = FindSource(source.Name);
    if (!entry)
        return std::nullopt;
    // Keyed by the table's name, which lasts as long as the program; the caller's view might not.
    // A maker that throws leaves an empty pointer here: the next Ask tries again and ForgetDisc
    // skips it.
    std::unique_ptr<TTitleProvider>& provider = FProviders[entry->Source.Name];
    if (!provider)
        provider = entry->Make(TTitleProviderContext { FLoop, FOptions });
    return provider->Titles(TTitleRequest { settings, toc, text, cover }, waiting);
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
        // A cover file alone does not count as an answer.
        if (titles
            && (!titles->Album.empty() || !titles->Artist.empty() || !titles->Tracks.empty()
                || !titles->TrackArtists.empty()))
            each.push_back(std::move(*titles));
    }
    return each;
}

void TTitleLookup::ForgetDisc()
{
    for (auto& [name, provider] : FProviders) {
        if (provider)
            provider->ForgetDisc();
    }
}
