// Disc titles from the sources the user lists: for the tip, of a disc the title file does not
// name; for the media controls, of each track.
#include "player/PropertyForm.h"

#include "engine/Cdp.h"
#include "platform/profile/IniFile.h"
#include "platform/system/Folders.h"
#include "player/DiscTitles.h"
#include "runtime/Application.h"
#include "titles/TitleSources.h"

#include <algorithm>

std::optional<TDiscTitles> TPropertyForm::TitlesFromSources()
{
    return TitlesFromSources(TIniSnapshot(TIniFile(SettingsFilePath())));
}

std::optional<TDiscTitles> TPropertyForm::TitlesFromSources(const TIniSnapshot& settingsFile)
{
    const TTitleSettings settings = ReadTitleSettings(settingsFile);
    if (settings.Sources.empty())
        return std::nullopt;
    TTableOfContents toc;
    return TitleLookup(toc).Find(settings, toc, ReadDiscText(CDP->DeviceID()));
}

TTitleLookup& TPropertyForm::TitleLookup(TTableOfContents& toc)
{
    // Read once per disc (the disc events forget it), not at every tip. A table that cannot be
    // read leaves the sources that need it without a disc id, and is asked for again next time.
    if (!FDiscToc || FDiscTocDevice != CDP->DeviceID()) {
        FDiscToc.reset();
        FDiscTocDevice = CDP->DeviceID();
        if (auto read = std::make_shared<TTableOfContents>(); ReadTableOfContents(FDiscTocDevice, *read))
            FDiscToc = std::move(read);
    }
    toc = FDiscToc ? *FDiscToc : TTableOfContents();
    if (!FTitleLookup)
        FTitleLookup = std::make_shared<TTitleLookup>(Application().Loop(), TitleLookupOptions());
    return *FTitleLookup;
}

std::optional<TTrackTitles> TPropertyForm::TrackTitlesFromSources(
    const TIniSnapshot& settingsFile, int track, bool& settled)
{
    settled = true;
    const TTitleSettings settings = ReadTitleSettings(settingsFile);
    if (settings.Sources.empty())
        return std::nullopt;
    TTableOfContents toc;
    TTitleLookup& lookup = TitleLookup(toc);
    const TDiscText text = ReadDiscText(CDP->DeviceID());
    bool waiting = false;
    std::vector<TDiscTitles> sources = lookup.FindEach(settings, toc, text, waiting);
    settled = !waiting;
    // The disc's own text still names what no listed source does, as it does without [Titles].
    const auto& listed = settings.Sources;
    if (std::find(listed.begin(), listed.end(), TTitleSource::CdText) == listed.end())
        sources.push_back(CdTextFields(text));
    return TrackTitlesOf(sources, track);
}
