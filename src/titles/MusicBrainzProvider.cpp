// The musicbrainz source: the MusicBrainz web service by the disc's MusicBrainz id, and the cover
// of the release it finds (MusicBrainz.h). The cover comes with this source: it is found by the
// release this source has found.
#include "titles/DiscIds.h"
#include "titles/MusicBrainz.h"
#include "titles/TitleProvider.h"

namespace {

class TMusicBrainzProvider final : public TTitleProvider {
public:
    TMusicBrainzProvider(TEventLoop& loop, TMusicBrainzLookup::TOptions options)
        : FLoop(loop)
        , FOptions(std::move(options))
    {
    }

    std::optional<TDiscTitles> Titles(const TTitleRequest& request, bool& waiting) override
    {
        const std::string id = MusicBrainzDiscId(request.Toc);
        if (id.empty())
            return std::nullopt;
        if (!FLookup)
            FLookup = std::make_unique<TMusicBrainzLookup>(FLoop, FOptions);
        std::optional<TDiscTitles> titles
            = FLookup->Find(id, MusicBrainzFirstTrack(request.Toc), request.Settings.MusicBrainzServer);
        waiting = waiting || FLookup->Waiting(id);
        if (titles && request.Cover) {
            titles->CoverFile = FLookup->Cover(id, request.Settings.CoverArtServer);
            waiting = waiting || FLookup->WaitingForCover(id);
        }
        return titles;
    }

private:
    TEventLoop& FLoop;
    TMusicBrainzLookup::TOptions FOptions;
    // Made for the first disc that has an id, so that a run that asks for none starts no thread.
    std::unique_ptr<TMusicBrainzLookup> FLookup;
};

} // namespace

std::unique_ptr<TTitleProvider> MakeMusicBrainzProvider(const TTitleProviderContext& context)
{
    return std::make_unique<TMusicBrainzProvider>(context.Loop, context.Options.MusicBrainz);
}
