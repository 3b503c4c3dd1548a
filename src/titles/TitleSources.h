#pragma once
// Disc titles beyond the title file, from the sources the user lists in the [Titles] section of
// the settings file, which the program reads and never writes (platform/profile/ReadOnlySettings.h):
//   Sources=cdtext,cddb,musicbrainz   in the order they are asked; empty or missing: none
//   MusicBrainzServer=https://...     the web service's address (the real service by default)
//   CoverArtServer=https://...        the cover archive's address (the real archive by default)
// The first listed source that has a title for the disc answers. Each source is a TTitleProvider
// (TitleProvider.h) in a file of its own.
#include "runtime/EventLoop.h"
#include "titles/CoverArt.h"
#include "titles/DiscFacts.h"
#include "titles/MusicBrainz.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TIniFile;
class TIniSnapshot;
class TTitleProvider;

// A title source, by the name the [Titles] Sources list gives it.
struct TTitleSource {
    std::string_view Name;

    bool operator==(const TTitleSource&) const = default;

    // The sources the program and its tests name; listing a source needs none of these.
    static const TTitleSource CdText;
    static const TTitleSource Cddb;
    static const TTitleSource MusicBrainz;
};

inline constexpr TTitleSource TTitleSource::CdText { "cdtext" };
inline constexpr TTitleSource TTitleSource::Cddb { "cddb" };
inline constexpr TTitleSource TTitleSource::MusicBrainz { "musicbrainz" };

struct TTitleSettings {
    std::vector<TTitleSource> Sources;
    std::string MusicBrainzServer = TMusicBrainzLookup::DefaultServer;
    std::string CoverArtServer = DefaultCoverArtServer;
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
    ~TTitleLookup();

    // The titles of the first source in settings that has them now. A source that must ask the
    // network answers from its cache and asks in the background; a later call sees the answer.
    // The CDDB cache is looked at once for a disc: what it answered stands until another disc
    // is asked for or ForgetDisc.
    std::optional<TDiscTitles> Find(
        const TTitleSettings& settings, const TTableOfContents& toc, const TDiscText& text);
    // What each source in settings has now, in their order, those with nothing left out (the
    // disc's CD-Text counts without a title of its own), with the release's cover where
    // MusicBrainz has found one (and asks for it). waiting: a source has yet to answer, and a
    // later call may find more.
    std::vector<TDiscTitles> FindEach(
        const TTitleSettings& settings, const TTableOfContents& toc, const TDiscText& text, bool& waiting);
    // The disc has left: when it comes back, its files are looked at afresh.
    void ForgetDisc();

private:
    std::optional<TDiscTitles> Ask(TTitleSource source, const TTitleSettings& settings,
        const TTableOfContents& toc, const TDiscText& text, bool cover, bool& waiting);

    TEventLoop& FLoop;
    TOptions FOptions;
    // Each made when its source is first asked, so that a run without a source never starts what
    // it needs (MusicBrainz's thread). By the name in the table of sources.
    std::map<std::string_view, std::unique_ptr<TTitleProvider>> FProviders;
};

// The cdtext source alone: the disc's CD-Text title, its performer and its tracks' titles and
// performers, cleaned; nothing without the disc's title.
std::optional<TDiscTitles> TitlesFromCdText(const TDiscText& text);
// The same whether the disc has a title or not.
TDiscTitles CdTextFields(const TDiscText& text);

// One track, each field from the first of sources (in order) that has it. A source that names no
// performer of the track gives its disc's.
TTrackTitles TrackTitlesOf(const std::vector<TDiscTitles>& sources, int track);
