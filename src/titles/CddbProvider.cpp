// The cddb source: the local CDDB caches (CddbCache.h).
#include "titles/CddbCache.h"
#include "titles/TitleProvider.h"

namespace {

class TCddbProvider final : public TTitleProvider {
public:
    explicit TCddbProvider(std::vector<std::string> folders)
        : FFolders(std::move(folders))
    {
    }

    std::optional<TDiscTitles> Titles(const TTitleRequest& request, bool&) override
    {
        if (!FAnswer || FAnswer->Toc != request.Toc)
            FAnswer = TAnswer { request.Toc, ReadCddbCache(FFolders, request.Toc) };
        return FAnswer->Titles;
    }

    void ForgetDisc() override { FAnswer.reset(); }

private:
    struct TAnswer {
        TTableOfContents Toc;
        std::optional<TDiscTitles> Titles;
    };

    std::vector<std::string> FFolders;
    // A near miss of a megabyte costs milliseconds to read: not every second. What the cache
    // answered stands until another disc is asked for or the disc leaves.
    std::optional<TAnswer> FAnswer;
};

} // namespace

std::unique_ptr<TTitleProvider> MakeCddbProvider(const TTitleProviderContext& context)
{
    return std::make_unique<TCddbProvider>(context.Options.CddbFolders);
}
