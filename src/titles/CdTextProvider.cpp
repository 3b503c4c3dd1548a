// The cdtext source: the disc's own CD-Text.
#include "titles/TitleProvider.h"
#include "titles/TitleText.h"

namespace {

class TCdTextProvider final : public TTitleProvider {
public:
    std::optional<TDiscTitles> Titles(const TTitleRequest& request, bool&) override
    {
        // An answer comes back even when its fields are all empty, so that track titles without an
        // album are still handed on; TitlesFromCdText is the stricter reading.
        return CdTextFields(request.Text);
    }
};

} // namespace

std::unique_ptr<TTitleProvider> MakeCdTextProvider(const TTitleProviderContext&)
{
    return std::make_unique<TCdTextProvider>();
}

TDiscTitles CdTextFields(const TDiscText& text)
{
    TDiscTitles titles;
    titles.Album = CleanTitle(text.Title);
    titles.Artist = CleanTitle(text.Performer);
    const auto add = [](std::map<int, std::string>& to, const std::map<int, std::string>& from) {
        for (const auto& [number, raw] : from) {
            std::string title = CleanTitle(raw);
            // A text that cleans to nothing gets no key, so a lookup by number finds a title or no
            // entry.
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
    // Track titles alone are no answer here: without an album the disc counts as having none.
    if (titles.Album.empty())
        return std::nullopt;
    return titles;
}
