#pragma once
// Disc titles beyond the title file, from the sources the user lists in the [Titles] section of
// the settings file, which the program reads and never writes:
//   Sources=cdtext,cddb,musicbrainz   in the order they are asked; empty or missing: none
//   MusicBrainzServer=https://...     the web service's address (the real service by default)
// The first listed source that has a title for the disc answers.
#include "runtime/EventLoop.h"
#include "titles/DiscFacts.h"
#include "titles/MusicBrainz.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class TIniFile;
class TIniSnapshot;

enum class TTitleSource { CdText, Cddb, MusicBrainz };

struct TTitleSettings {
    std::vector<TTitleSource> Sources;
    std::string MusicBrainzServer = TMusicBrainzLookup::DefaultServer;
};

// Names are matched without regard to ASCII case and blanks; unknown names and repeats are
// passed over.
TTitleSettings ReadTitleSettings(const TIniFile& settings);
TTitleSettings ReadTitleSettings(const TIniSnapshot& settings);

class TTitleLookup {
public:
    struct TOptions {
        std::vector<std::string> CddbFolders;
        TMusicBrainzLookup::TOptions MusicBrainz;
    };

    TTitleLookup(TEventLoop& loop, TOptions options);

    // The titles of the first source in settings that has them now. A source that must ask the
    // network answers from its cache and asks in the background; a later call sees the answer.
    // The CDDB cache is looked at once for a disc: what it answered stands until another disc
    // is asked for or ForgetDisc.
    std::optional<TDiscTitles> Find(
        const TTitleSettings& settings, const TTableOfContents& toc, const TDiscText& text);
    // The disc has left: when it comes back, its files are looked at afresh.
    void ForgetDisc();

private:
    struct TCddbAnswer {
        TTableOfContents Toc;
        std::optional<TDiscTitles> Titles;
    };

    TEventLoop& FLoop;
    TOptions FOptions;
    // Made when the source is first asked, so that a run without it never starts a thread.
    std::unique_ptr<TMusicBrainzLookup> FMusicBrainz;
    // A near miss of a megabyte costs milliseconds to read: not every second.
    std::optional<TCddbAnswer> FCddb;
};

// The cdtext source alone: the disc's CD-Text title, its performer and its track titles, cleaned.
std::optional<TDiscTitles> TitlesFromCdText(const TDiscText& text);
