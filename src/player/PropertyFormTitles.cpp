// Disc titles from the sources the user lists, for a disc the title file does not name.
#include "player/PropertyForm.h"

#include "engine/Cdp.h"
#include "platform/profile/IniFile.h"
#include "platform/system/Folders.h"
#include "player/DiscTitles.h"
#include "runtime/Application.h"
#include "titles/TitleSources.h"

std::optional<TDiscTitles> TPropertyForm::TitlesFromSources()
{
    return TitlesFromSources(TIniSnapshot(TIniFile(SettingsFilePath())));
}

std::optional<TDiscTitles> TPropertyForm::TitlesFromSources(const TIniSnapshot& settingsFile)
{
    const TTitleSettings settings = ReadTitleSettings(settingsFile);
    if (settings.Sources.empty())
        return std::nullopt;
    // A table that cannot be read leaves the sources that need it without a disc id.
    TTableOfContents toc;
    ReadTableOfContents(CDP->DeviceID(), toc);
    if (!FTitleLookup)
        FTitleLookup = std::make_shared<TTitleLookup>(Application().Loop(), TitleLookupOptions());
    return FTitleLookup->Find(settings, toc, ReadDiscText(CDP->DeviceID()));
}
