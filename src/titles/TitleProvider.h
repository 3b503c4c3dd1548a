#pragma once
// One source of disc titles, as TTitleLookup asks it: a source that has its answer at hand and one
// that must ask the network alike. A source is a file that implements TTitleProvider and defines
// its maker, and a line in the table of TitleSources.cpp that names it.
#include "runtime/EventLoop.h"
#include "titles/DiscFacts.h"
#include "titles/TitleSources.h"

#include <memory>
#include <optional>

// What a source is asked about: the disc, and the settings of the sources listed.
struct TTitleRequest {
    const TTitleSettings& Settings;
    const TTableOfContents& Toc;
    const TDiscText& Text;
    // The release's cover is wanted as well, where the source knows one (CoverFile).
    bool Cover = false;
};

class TTitleProvider {
public:
    virtual ~TTitleProvider() = default;

    // What the source has for the disc now, any of its fields possibly empty; nothing when it has
    // nothing. A source that must ask elsewhere answers from what it holds, asks in the background
    // on the loop's thread, and sets waiting until its answer has come, when a later call sees it;
    // one that answers at once leaves waiting as it is. Asked on the loop's thread only.
    virtual std::optional<TDiscTitles> Titles(const TTitleRequest& request, bool& waiting) = 0;
    // The disc has left: what the source kept of it is looked at afresh when it comes back.
    virtual void ForgetDisc() { }
};

// What a source is made with when it is first asked.
struct TTitleProviderContext {
    TEventLoop& Loop;
    const TTitleLookup::TOptions& Options;
};

using TTitleProviderMaker = std::unique_ptr<TTitleProvider> (*)(const TTitleProviderContext& context);
