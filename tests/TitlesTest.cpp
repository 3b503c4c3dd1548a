// Disc titles beyond the title file, from the disc itself and the files at hand: the disc ids,
// the cleaning of titles, the CDDB cache, the [Titles] settings.
#include "titles/TitlesFixture.h"

namespace {

// --- Disc ids -------------------------------------------------------------------------------

TEST(DiscIdsTest, IdsOfKnownTablesOfContents)
{
    struct TCase {
        const char* Name;
        TTableOfContents Toc;
        const char* Freedb;
        const char* MusicBrainz;
    };
    // With the starts of ExampleOffsets, 150, 15000 and 30000 frames, the seconds are 2, 200 and
    // 400 at 75 frames each. Their digit sums 2 + 2 + 4 give the leading 08, 600 - 2 = 598 seconds
    // gives 0256, and three tracks give 03. The enhanced table has the same freedb id but another
    // MusicBrainz id. A table with data alone still gets a freedb id but no MusicBrainz one, and a
    // table whose frames do not ascend, or that is empty, gets neither.
    const TCase cases[] = {
        { "worked example", ExampleToc(), "08025603", ExampleMusicBrainzId },
        { "enhanced CD", ExampleToc(true), "08025603", "vAVySOsSrwhw7DJsKNu6oUxFqZM-" },
        // libdiscid's own published example: starts 150 and 1000, lead-out 2000; freedb: digit sums
        // of 2 and 13 give 6, 26 - 2 = 24 seconds (0x18), two tracks.
        { "two tracks", { { { 1, 150, true }, { 2, 1000, true } }, 2000 }, "06001802",
            "YPv1TJ03f7pu6fgwp1cpr3cVsf0-" },
        { "data only", { { { 1, 150, false } }, 2000 }, "02001801", "" },
        { "out of order", { { { 1, 15000, true }, { 2, 150, true } }, 45000 }, "", "" },
        { "lead-out before the last track", { { { 1, 150, true }, { 2, 15000, true } }, 9000 }, "", "" },
        { "no tracks", {}, "", "" },
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(FreedbDiscId(c.Toc), c.Freedb) << c.Name;
#ifdef PELMORA_HAVE_DISCID
        EXPECT_EQ(MusicBrainzDiscId(c.Toc), c.MusicBrainz) << c.Name;
#else
        // Without libdiscid the MusicBrainz id is empty even for the good tables, so callers must
        // cope with an empty id; the freedb id above is expected in both builds.
        EXPECT_EQ(MusicBrainzDiscId(c.Toc), "") << c.Name;
#endif
    }
}

#ifdef PELMORA_HAVE_DISCID
// libdiscid's own freedb id of the table's starts, numbered from 1; empty where it refuses them.
std::string LibdiscidFreedbId(const TTableOfContents& toc)
{
    // discid_put takes the lead-out in element 0 and the start of track n in element n, so the
    // array has room for 99 tracks. The loop stops there, while discid_put is still told the full
    // count and turns a table of 100 tracks down by that count.
    int offsets[100] = { static_cast<int>(toc.LeadOutFrame) };
    for (std::size_t i = 0; i < toc.Tracks.size() && i < 99; ++i)
        offsets[i + 1] = static_cast<int>(toc.Tracks[i].StartFrame);
    DiscId* disc = discid_new();
    std::string id;
    // The id string belongs to the handle, so it is copied into a std::string before discid_free.
    // A refused table skips the copy and leaves the result empty.
    if (discid_put(disc, 1, static_cast<int>(toc.Tracks.size()), offsets))
        id = discid_get_freedb_id(disc);
    discid_free(disc);
    return id;
}

// The formula, which builds without libdiscid use, against libdiscid on tables it takes; on those
// it refuses the formula answers alone.
TEST(DiscIdsTest, TheFreedbFormulaGivesLibdiscidsAnswer)
{
    // The squared term makes the gaps grow, so the starts fall on varying seconds. For 99 tracks
    // the last start is 150 + 98 * 3500 + 98 * 98 * 5 = 391170 and the lead-out 394670, still
    // under the 405000 frames of 90 minutes. At least one track is needed, since the lead-out is
    // reckoned from the last one.
    const auto evenly = [](int tracks, std::uint32_t first, std::uint32_t step, std::uint32_t stretch) {
        TTableOfContents toc;
        for (int t = 0; t < tracks; ++t) {
            const auto n = static_cast<std::uint32_t>(t);
            toc.Tracks.push_back({ t + 1, first + n * step + n * n * stretch, true });
        }
        toc.LeadOutFrame = toc.Tracks.back().StartFrame + step;
        return toc;
    };
    // The tracks become 5, 6 and so on with unchanged starts. The id rests on the starts and the
    // count, so it must equal what libdiscid gives for the same starts numbered from 1.
    TTableOfContents numberedFrom5 = ExampleToc();
    for (TTocTrack& track : numberedFrom5.Tracks)
        track.Number += 4;
    struct TCase {
        const char* Name;
        TTableOfContents Toc;
        bool LibdiscidTakesIt;
    };
    // The case around a second shows that frames are cut to whole seconds before they are
    // subtracted. Starts 74, 75 and 149 are seconds 0, 1 and 1, and the lead-out 226 is second 3,
    // so the length is 3 - 0 = 3. Subtracting frames first would give 152 / 75 = 2. The 100 tracks
    // end at frame 150150, well within 90 minutes, so their number alone makes libdiscid refuse
    // them.
    const TCase cases[] = {
        { "worked example", ExampleToc(), true },
        { "enhanced CD", ExampleToc(true), true },
        { "one track from frame 0", { { { 1, 0, true } }, 1 }, true },
        { "starts a frame either side of a second",
            { { { 1, 74, true }, { 2, 75, true }, { 3, 149, true } }, 226 }, true },
        { "track numbers from 5", numberedFrom5, true },
        // The digit sums pass 255: only their remainder counts.
        { "99 tracks", evenly(99, 150, 3500, 5), true },
        { "90 minutes exactly", { { { 1, 150, true }, { 2, 200000, true } }, 90 * 60 * 75 }, true },
        { "a frame over 90 minutes", { { { 1, 150, true }, { 2, 200000, true } }, 90 * 60 * 75 + 1 }, false },
        { "100 tracks", evenly(100, 150, 1500, 0), false },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string formula = FreedbDiscIdByFormula(c.Toc);
        ASSERT_TRUE(IsFreedbDiscId(formula)) << formula;
        // The public function must agree with the formula also where libdiscid refuses the table,
        // so an id does not depend on how the program was built.
        EXPECT_EQ(FreedbDiscId(c.Toc), formula);
        if (c.LibdiscidTakesIt) {
            EXPECT_EQ(formula, LibdiscidFreedbId(c.Toc));
        } else {
            EXPECT_EQ(LibdiscidFreedbId(c.Toc), "");
        }
    }
}
#endif

TEST(DiscIdsTest, OnlyWhatAnIdLooksLikeNamesAnEntry)
{
    EXPECT_TRUE(IsFreedbDiscId("08025603"));
    EXPECT_TRUE(IsMusicBrainzDiscId(ExampleMusicBrainzId));
    // An id serves as a file name in the cache folders, so the form is exact: eight hex digits in
    // lower case. Seven or nine digits, a G, a capital A, a path and a trailing line break are all
    // turned down.
    for (const char* id : { "", "0802560", "080256030", "0802560G", "0802560A", "../../x", "08025603\n" })
        EXPECT_FALSE(IsFreedbDiscId(id)) << id;
    // A MusicBrainz id has 28 characters and ends in a hyphen here. The refused ones lack that
    // hyphen, have a slash where the underscore belongs, run on past the end, or start with a
    // path.
    for (const char* id : { "", "ohhlX44vA82K1SAvWfO52oJ_ZxQ", "ohhlX44vA82K1SAvWfO52oJ/ZxQ-",
             "ohhlX44vA82K1SAvWfO52oJ_ZxQ-x", "../hlX44vA82K1SAvWfO52oJ_ZxQ-" })
        EXPECT_FALSE(IsMusicBrainzDiscId(id)) << id;
}

// --- Titles made fit to show ----------------------------------------------------------------

TEST(TitleTextTest, TitlesAreCleanedAndCutAsTitleFileTitlesAre)
{
    // The limit is 1023 bytes. After 1021 letters the first two-byte character ends exactly at
    // 1023 and stays; the second would end at 1025 and goes as a whole.
    const std::string longTitle = std::string(1021, 'a') + "\xC3\xA9\xC3\xA9"; // 1025 bytes
    // Each control character becomes one blank, so CR LF leaves two, and U+0085 leaves one
    // although it is two bytes in UTF-8. Blanks at the ends are then trimmed. Of a terminal
    // sequence just the control characters go and its printable rest stays. The literals are split
    // after \x7F and \x85 because a hex escape would otherwise swallow the c or d that follows.
    struct TCase {
        const char* Name;
        std::string In;
        std::string Out;
    } cases[] = {
        { "plain", "Abbey Road", "Abbey Road" },
        { "line breaks and tabs", "Side A\r\nSide\tB", "Side A  Side B" },
        { "other controls, DEL, C1",
            std::string("a\x01", 2)
                + "b\x7F"
                  "c\xC2\x85"
                  "d",
            "a b c d" },
        { "escape sequences of a terminal", "\x1b[31mRed\x1b]0;title\x07", "[31mRed ]0;title" },
        { "blanks at either end", "  \t Title \n", "Title" },
        { "nothing but controls", "\x01\x02", "" },
        { "Shift-JIS", "\x90\x56\x82\xB5\x82\xA2\xC0\xB2\xC4\xD9", "新しいﾀｲﾄﾙ" },
        { "over 1023 bytes, cut between characters", longTitle, std::string(1021, 'a') + "\xC3\xA9" },
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CleanTitle(c.In), c.Out) << c.Name;
    EXPECT_EQ(CleanTitle(std::string(1030, 'x')).size(), 1023u);
    // freedb entries that are not UTF-8 are ISO-8859-1.
    EXPECT_EQ(CleanLatin1Title("Caf\xE9"), "Café");
    // Text that is already valid UTF-8 must pass unchanged; read as Latin-1, its two-byte
    // character would turn into two.
    EXPECT_EQ(CleanLatin1Title("Café"), "Café");
}

// --- The CDDB cache -------------------------------------------------------------------------

std::string FreedbEntry(const std::string& offsets, const std::string& body)
{
    // The offsets are comment lines of the entry, so the caller passes them complete with their
    // leading # and line breaks, and the body holds the keyword lines.
    return "# xmcd\n#\n# Track frame offsets:\n" + offsets
        + "#\n# Disc length: 600 seconds\n#\n# Revision: 1\n" + "# Submitted via: test 1.0\n#\n" + body;
}
const std::string ExampleOffsets = "#\t150\n#\t15000\n#\t30000\n";

TEST_F(TitlesFolderTest, CddbEntriesAreFoundByTheComputedIdAndMustBeTheDiscs)
{
    const fs::path cddb = Folder / ".cddb";
    const fs::path slave = Folder / ".cddbslave";
    const std::vector<std::string> folders { cddb.string(), slave.string() };
    // Nothing has been written to either folder yet, which must read as no answer and not as an
    // error.
    EXPECT_EQ(ReadCddbCache(folders, ExampleToc()), std::nullopt);

    // A collision: another disc with the same id, in the folder asked first.
    WriteText(cddb / "08025603",
        FreedbEntry("#\t150\n#\t15001\n#\t30000\n", "DISCID=08025603\nDTITLE=Someone Else / Other Album\n"));
    // Not the disc either: its ids do not include ours.
    WriteText(cddb / "blues" / "08025603", FreedbEntry(ExampleOffsets, "DISCID=11111111\nDTITLE=A / B\n"));
    // The disc's entry, in libcddb's cache: continued keywords, escapes, Latin-1, ids listed.
    WriteText(slave / "rock" / "08025603",
        FreedbEntry(ExampleOffsets,
            "DISCID=1234abcd,08025603\nDTITLE=The Band / Live at the Caf\xE9\nDTITLE= \\\\ Reprise\n"
            "DYEAR=1999\nTTITLE0=Opening\\tTheme\nTTITLE1=Second\nTTITLE1= "
            "Song\nTTITLE2=\nEXTD=\nPLAYORDER=\n"));

    // Three files bear the right name and two must be passed over. The collision differs by one
    // frame in its second start, and 15001 / 75 is still second 200, so the id cannot tell it
    // apart and the offsets have to.
    const std::optional<TDiscTitles> titles = ReadCddbCache(folders, ExampleToc());
    ASSERT_TRUE(titles);
    EXPECT_EQ(titles->Artist, "The Band");
    // Repeated DTITLE lines are joined before the text is split at " / ", and the doubled
    // backslash of the file is an escape for a single one.
    EXPECT_EQ(titles->Album, "Live at the Café \\ Reprise");
    // TTITLE counts from 0 and the map from 1. The escaped tab of the first title becomes a blank
    // in cleaning, and the empty TTITLE2 leaves no entry for track 3.
    EXPECT_EQ(titles->Tracks, (std::map<int, std::string> { { 1, "Opening Theme" }, { 2, "Second Song" } }));

    // Straight in a cache folder, without offsets or DISCID, a DTITLE without " / " is both.
    fs::remove_all(slave);
    fs::remove(cddb / "08025603");
    // This entry states neither offsets nor ids, so nothing in it contradicts the table and its
    // file name is enough. The one under blues is still there and still does not count.
    WriteText(cddb / "08025603", "DTITLE=Just One Name\n");
    const std::optional<TDiscTitles> flat = ReadCddbCache(folders, ExampleToc());
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->Album, "Just One Name");
    EXPECT_EQ(flat->Artist, "Just One Name");
}

TEST(CddbEntryTest, EntriesWithoutATitleOrNotTheDiscsGiveNothing)
{
    const TTableOfContents toc = ExampleToc();
    // A title needs an album part, so an artist followed by nothing is no answer. Offsets and ids
    // are optional, but where present they must fit: two offsets for three tracks, or a DISCID
    // list without the computed id, reject the entry.
    for (const std::string& text :
        { std::string(), std::string("DTITLE=\n"), std::string("DTITLE=Artist / \n"),
            FreedbEntry("#\t150\n#\t15000\n", "DTITLE=A / Two offsets of three\n"),
            FreedbEntry(ExampleOffsets, "DISCID=08025604\nDTITLE=A / Another id\n") })
        EXPECT_EQ(ParseFreedbEntry(text, toc), std::nullopt) << text;
    // A table without tracks has no id, so it matches no entry, however good the title.
    EXPECT_EQ(ParseFreedbEntry("DTITLE=A / B\n", TTableOfContents {}), std::nullopt);
}

// --- The [Titles] settings ------------------------------------------------------------------

TEST_F(TitlesFolderTest, SourcesAreReadInTheirOrderAndUnknownOnesArePassedOver)
{
    using S = TTitleSource;
    struct TCase {
        const char* File;
        std::vector<TTitleSource> Sources;
    } cases[] = {
        { "", {} },
        { "[Titles]\nSources=\n", {} },
        { "[Titles]\nSources=cdtext,cddb,musicbrainz\n", { S::CdText, S::Cddb, S::MusicBrainz } },
        { "[titles]\nsources= MusicBrainz , CDDB\n", { S::MusicBrainz, S::Cddb } },
        { "[Titles]\nSources=freedb,cddb,,cddb, cd text,cdtext\n", { S::Cddb, S::CdText } },
        { "[Other_TabSheet]\nSources=cddb\n", {} },
    };
    const fs::path file = Folder / "settings.ini";
    // The file is rewritten and a new TIniFile opened for each case, so no case sees the settings
    // of the one before. Names of sections, keys and sources match in either case and blanks
    // around a source are dropped. Unknown, empty and repeated names fall out, which leaves cddb
    // and cdtext of the six items in the fifth case.
    for (const TCase& c : cases) {
        WriteText(file, c.File);
        EXPECT_EQ(ReadTitleSettings(TIniFile(file.string())).Sources, c.Sources) << c.File;
    }
    // The file still holds the last case, which has no [Titles] section, so this is the default
    // server.
    EXPECT_EQ(ReadTitleSettings(TIniFile(file.string())).MusicBrainzServer, "https://musicbrainz.org");
    WriteText(file, "[Titles]\nMusicBrainzServer=http://127.0.0.1:8080\n");
    EXPECT_EQ(ReadTitleSettings(TIniFile(file.string())).MusicBrainzServer, "http://127.0.0.1:8080");
}

TEST(TitleSourcesTest, CdTextGivesTheDiscsTitlePerformerAndTrackTitlesCleaned)
{
    TDiscText text;
    EXPECT_EQ(TitlesFromCdText(text), std::nullopt);
    text.Title = "Pelmora Demo Disc\r\n";
    text.Performer = "\x83\x79\x83\x8B\x83\x82\x83\x89"; // ペルモラ in Shift-JIS
    // The title of track 2 is blank after cleaning and so gets no entry, yet its performer is kept
    // below. The two maps are filled independently and a track may be in one alone.
    text.TrackTitles = { { 1, "A Above Middle C" }, { 2, " " }, { 3, "G\tMajor" } };
    text.TrackPerformers = { { 2, "Trio\x1b" } };
    const std::optional<TDiscTitles> titles = TitlesFromCdText(text);
    ASSERT_TRUE(titles);
    EXPECT_EQ(titles->Album, "Pelmora Demo Disc");
    EXPECT_EQ(titles->Artist, "ペルモラ");
    EXPECT_EQ(titles->Tracks, (std::map<int, std::string> { { 1, "A Above Middle C" }, { 3, "G Major" } }));
    EXPECT_EQ(titles->TrackArtists, (std::map<int, std::string> { { 2, "Trio" } }));
    // Without the disc's title there is no answer for the tip, but the tracks' fields remain.
    text.Title = "";
    EXPECT_EQ(TitlesFromCdText(text), std::nullopt);
    EXPECT_EQ(CdTextFields(text).Tracks, titles->Tracks);
}

TEST_F(TitlesFolderTest, TheFirstListedSourceWithATitleAnswers)
{
    TVirtualEventLoop loop;
    TTitleLookup::TOptions options;
    options.CddbFolders = { (Folder / ".cddb").string() };
    options.MusicBrainz.CacheFile = (Folder / "cache" / "musicbrainz.json").string();
    // Neither case lists MusicBrainz, so a request for a client means that the lookup went past
    // its listed sources; that fails the test.
    options.MusicBrainz.MakeClient = []() -> std::shared_ptr<THttpClient> {
        ADD_FAILURE() << "the network was asked";
        return nullptr;
    };
    TTitleLookup lookup(loop, options);
    WriteText(Folder / ".cddb" / "misc" / "08025603", "DTITLE=Cached / From CDDB\n");
    TDiscText text;
    text.Title = "From CD-Text";

    using S = TTitleSource;
    struct TCase {
        std::vector<TTitleSource> Sources;
        const char* Album;
    } cases[] = {
        { { S::CdText, S::Cddb }, "From CD-Text" },
        { { S::Cddb, S::CdText }, "From CDDB" },
    };
    // Both sources hold a title for the disc throughout, so the order of the list alone decides
    // the album.
    for (const TCase& c : cases) {
        TTitleSettings settings;
        settings.Sources = c.Sources;
        const std::optional<TDiscTitles> titles = lookup.Find(settings, ExampleToc(), text);
        ASSERT_TRUE(titles);
        EXPECT_EQ(titles->Album, c.Album);
    }
    TTitleSettings none;
    EXPECT_EQ(lookup.Find(none, ExampleToc(), text), std::nullopt);
    // An unasked MusicBrainz source must not create its cache folder either.
    EXPECT_FALSE(fs::exists(Folder / "cache"));
}

// A CDDB entry that is not the disc's (a near miss of a megabyte) is read once for the disc, not
// at every look: what the cache answered stands until another disc is asked or the disc leaves.
TEST_F(TitlesFolderTest, TheCddbCacheIsLookedAtOnceForADisc)
{
    TVirtualEventLoop loop;
    TTitleLookup lookup(loop, TTitleLookup::TOptions { { (Folder / ".cddb").string() }, {} });
    TTitleSettings settings;
    settings.Sources = { TTitleSource::Cddb };
    const fs::path entry = Folder / ".cddb" / "rock" / "08025603";
    WriteText(entry,
        FreedbEntry(
            "#\t150\n#\t15001\n#\t30000\n", "DTITLE=Near / Miss\nEXTD=" + std::string(1000000, 'x') + "\n"));
    for (int look = 0; look < 5; ++look)
        EXPECT_EQ(lookup.Find(settings, ExampleToc(), {}), std::nullopt);

    // The right entry is now in place, yet the answer stays empty until ForgetDisc. This shows
    // that the earlier looks were answered from memory, which equal results alone would not prove.
    WriteText(entry, FreedbEntry(ExampleOffsets, "DTITLE=The Band / The Disc\n"));
    EXPECT_EQ(lookup.Find(settings, ExampleToc(), {}), std::nullopt) << "looked at again for the same disc";
    lookup.ForgetDisc();
    const std::optional<TDiscTitles> named = lookup.Find(settings, ExampleToc(), {});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->Album, "The Disc");

    // Another disc is looked up on its own, and the first one's answer is gone with it.
    fs::remove(entry);
    // Both tables have the freedb id 08025603, so an answer remembered by that id alone would come
    // back here as The Disc. The next line shows that asking for the second disc also dropped the
    // first one's answer, since the file is gone.
    EXPECT_EQ(lookup.Find(settings, ExampleToc(true), {}), std::nullopt);
    EXPECT_EQ(lookup.Find(settings, ExampleToc(), {}), std::nullopt);
}

} // namespace
