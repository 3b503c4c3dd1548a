// The player on the desktop's media controls: the metadata of each track from the title sources
// listed in [Titles], and the releases' covers.
#include "mpris/MprisFixture.h"

namespace {

// --- Metadata from the title sources listed in [Titles] ----------------------------------------

class MprisTitlesTest : public MprisTest {
protected:
    void SetUp() override
    {
        MprisTest::SetUp();
        UseOwnHomeAndCache();
    }

    // The example disc's metadata of a track: its length and id, and the fields given.
    static std::string ExampleMeta(int track, const std::string& title, const std::string& album = {},
        const std::string& albumArtist = {}, const std::string& artist = {}, const std::string& artUrl = {})
    {
        const std::int64_t frames = track == 1 ? 14850 : 15000;
        std::string text = "a{sv}:{" + (artUrl.empty() ? "" : "mpris:artUrl=s:" + artUrl + ", ")
            + "mpris:length=x:" + std::to_string(frames * 1000000 / 75)
            + ", mpris:trackid=o:/org/pelmora/disc/605696/track/" + std::to_string(track);
        if (!album.empty())
            text += ", xesam:album=s:" + album;
        if (!albumArtist.empty())
            text += ", xesam:albumArtist=as:[" + albumArtist + "]";
        if (!artist.empty())
            text += ", xesam:artist=as:[" + artist + "]";
        return text + ", xesam:title=s:" + title + ", xesam:trackNumber=i:" + std::to_string(track) + "}";
    }

    TLocalHttpServer HttpServer;
};

// Each field from the first listed source that has it: the track's title, its performer (a
// source that names none gives its disc's), the album and the album's artist; the title file
// still names the album, and the disc's own CD-Text fills in where it is not listed.
TEST_F(MprisTitlesTest, MetadataFieldByFieldFromTheListedSources)
{
    const TCdText fullText = { { "冬の歌", "ペルモラ" }, { { 1, { "雪", "" } }, { 3, { "", "Trio" } } } };
    const TCdText trackText = { {}, { { 1, { "雪", "" } }, { 3, { "", "Trio" } } } };
    const std::string cddb = "DISCID=08025603\nDTITLE=The Band / Cached Album\nTTITLE0=One\nTTITLE1=Two\n"
                             "TTITLE2=Caf\xE9\x07\n";
    const std::string cddbSecond = "DISCID=08025603\nDTITLE=The Band / Cached Album\nTTITLE1=Two\n";
    const std::string musicBrainz = R"({"releases":[{"title":"Live in Tōkyō",
        "artist-credit":[{"name":"Ann","joinphrase":" & "},{"name":"Bo","joinphrase":""}],
        "media":[{"discs":[{"id":"ohhlX44vA82K1SAvWfO52oJ_ZxQ-"}],"tracks":[
         {"position":1,"title":"First","artist-credit":[{"name":"Ann","joinphrase":" & "},{"name":"Bo"}]},
         {"position":2,"title":"Second\u001b[31m","artist-credit":[{"name":"Cy","joinphrase":""}]},
         {"position":3,"title":"","artist-credit":[]}]}]}]})";
    const std::string band = "The Band", cached = "Cached Album", live = "Live in Tōkyō", ab = "Ann & Bo";
    const struct {
        const char* Name;
        std::string Sources;
        TCdText CdText;
        std::string Cddb; // the disc's CDDB entry, or none
        std::string MusicBrainz; // the service's answer; none: 404
        const char* TitleFile;
        std::string Tracks[3];
    } cases[] = {
        { "CD-Text only", "cdtext,cddb,musicbrainz", fullText, "", "", nullptr,
            { ExampleMeta(1, "雪", "冬の歌", "ペルモラ", "ペルモラ"),
                ExampleMeta(2, "トラック 2", "冬の歌", "ペルモラ", "ペルモラ"),
                ExampleMeta(3, "トラック 3", "冬の歌", "ペルモラ", "Trio") } },
        { "CDDB only", "cddb", {}, cddb, "", nullptr,
            { ExampleMeta(1, "One", cached, band, band), ExampleMeta(2, "Two", cached, band, band),
                ExampleMeta(3, "Café", cached, band, band) } },
        { "MusicBrainz only", "musicbrainz", {}, "", musicBrainz, nullptr,
            { ExampleMeta(1, "First", live, ab, ab), ExampleMeta(2, "Second [31m", live, ab, "Cy"),
                ExampleMeta(3, "トラック 3", live, ab, ab) } },
        { "two sources, each with some fields", "cdtext,cddb", trackText, cddbSecond, "", nullptr,
            { ExampleMeta(1, "雪", cached, band, band), ExampleMeta(2, "Two", cached, band, band),
                ExampleMeta(3, "トラック 3", cached, band, "Trio") } },
        { "the same the other way round", "cddb,cdtext", trackText, cddb, "", nullptr,
            { ExampleMeta(1, "One", cached, band, band), ExampleMeta(2, "Two", cached, band, band),
                ExampleMeta(3, "Café", cached, band, band) } },
        { "CD-Text not listed fills in", "cddb", fullText, cddbSecond, "", nullptr,
            { ExampleMeta(1, "雪", cached, band, band), ExampleMeta(2, "Two", cached, band, band),
                ExampleMeta(3, "トラック 3", cached, band, band) } },
        { "the title file names the album", "musicbrainz", {}, "", musicBrainz,
            "[93E00]\ntitle=Winter Songs\n",
            { ExampleMeta(1, "First", "Winter Songs", ab, ab),
                ExampleMeta(2, "Second [31m", "Winter Songs", ab, "Cy"),
                ExampleMeta(3, "トラック 3", "Winter Songs", ab, ab) } },
        { "none", "cdtext,cddb,musicbrainz", {}, "", "", nullptr,
            { ExampleMeta(1, "トラック 1"), ExampleMeta(2, "トラック 2"), ExampleMeta(3, "トラック 3") } },
    };
    std::size_t asked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(Home / "home");
        std::filesystem::remove_all(Home / "cache");
        std::filesystem::remove(TitleFile());
        if (c.TitleFile)
            WriteFile(TitleFile(), c.TitleFile);
        if (!c.Cddb.empty()) {
            std::filesystem::create_directories(Home / "home" / ".cddb");
            WriteFile(Home / "home" / ".cddb" / "08025603", c.Cddb);
        }
        WriteFile(SettingsFile(),
            "[Titles]\nSources=" + c.Sources + "\nMusicBrainzServer=" + HttpServer.Address() + "\n");
        const bool asks = c.Sources.find("musicbrainz") != std::string::npos;
        // Held until the request is in, so that the answer cannot come while the clock moves.
        if (asks)
            HttpServer.Script({ c.MusicBrainz.empty() ? 404 : 200,
                c.MusicBrainz.empty() ? R"({"error":"Not Found"})" : c.MusicBrainz, true });
        TSimDisc disc = ExampleDisc();
        disc.CdText = c.CdText;
        Restart(disc);
        UntilTipTick();
#ifdef PELMORA_HAVE_DISCID
        if (asks) {
            ASSERT_TRUE(HttpServer.WaitForRequests(++asked));
            HttpServer.Release();
            ASSERT_TRUE(Loop.WaitForPost(std::chrono::seconds(20)));
            UntilTipTick();
        }
#else
        if (!c.MusicBrainz.empty())
            continue;
#endif
        for (int track = 1; track <= 3; ++track) {
            EXPECT_EQ(Get("Metadata"), c.Tracks[track - 1]) << track;
            Method("Next");
        }
    }
    EXPECT_EQ(HttpServer.Requests().size(), asked);
    EXPECT_TRUE(Errors.empty());
}

#ifdef PELMORA_HAVE_DISCID
// The release's front cover from the cover archive (the test's server stands in for it and for
// MusicBrainz), fetched once behind the titles' request, kept in the cache folder and shown as a
// file:// URL of the kept image; without one there is no artUrl, and the album all the same.
TEST_F(MprisTitlesTest, TheReleasesCoverIsShownOnceFetchedAndKept)
{
    namespace fs = std::filesystem;
    using TAnswer = TLocalHttpServer::TAnswer;
    const std::string release = "b5e7c6a4-3f1d-4e2a-9c8b-7a6f5e4d3c2b";
    const auto answer = [](const std::string& id) {
        return R"({"releases":[{)" + id + R"("title":"Live in Tōkyō","artist-credit":[{"name":"Ann"}],
            "media":[{"discs":[{"id":"ohhlX44vA82K1SAvWfO52oJ_ZxQ-"}],"tracks":[{"position":1,"title":"First"}]}]}]})";
    };
    const std::string jpeg = CoverImageBytes("JPEG");
    const fs::path kept = Home / "cache" / "pelmora" / "covers" / (release + ".jpg");
    const struct {
        const char* Name;
        bool ReleaseId;
        std::optional<TAnswer> Cover; // the archive's answer; none: it is not asked
        bool Spoilt; // a kept cover that is no image is there before
        bool Shown;
    } cases[] = {
        { "a cover", true, TAnswer { 200, jpeg }, false, true },
        { "no release to ask for", false, std::nullopt, false, false },
        { "a broken image", true, TAnswer { 200, jpeg.substr(0, jpeg.size() - 20) }, false, false },
        { "a 404", true, TAnswer { 404, R"({"error":"Not Found"})" }, false, false },
        { "a slow answer", true, TAnswer { 200, jpeg, true }, false, false },
        { "a spoilt kept cover", true, TAnswer { 200, jpeg }, true, true },
    };
    std::size_t asked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Home / "cache");
        if (c.Spoilt) {
            fs::create_directories(kept.parent_path());
            WriteFile(kept, "<html>moved</html>");
        }
        WriteFile(SettingsFile(),
            "[Titles]\nSources=musicbrainz\nMusicBrainzServer=" + HttpServer.Address()
                + "\nCoverArtServer=" + HttpServer.Address() + "/caa\n");
        // Every answer is held until its request is in, so that none can come while the clock
        // moves; a slow one is let go only after its timeout.
        HttpServer.Script({ 200, answer(c.ReleaseId ? "\"id\":\"" + release + "\"," : ""), true });
        if (c.Cover)
            HttpServer.Script({ c.Cover->Status, c.Cover->Body, true });
        Restart(ExampleDisc());
        UntilTipTick();
        ASSERT_TRUE(HttpServer.WaitForRequests(++asked));
        HttpServer.Release();
        ASSERT_TRUE(Loop.WaitForPost(std::chrono::seconds(20)));
        UntilTipTick();
        if (c.Cover) {
            // Its second behind the titles' request.
            Advance(1000);
            ASSERT_TRUE(HttpServer.WaitForRequests(++asked));
            const std::string request = HttpServer.Requests().back();
            EXPECT_EQ(request.rfind("GET /caa/release/" + release + "/front-500 HTTP/1.1\r\n", 0), 0u)
                << request;
            if (c.Cover->Hold) {
                Advance(TMusicBrainzLookup::DefaultTimeoutMs);
            } else {
                HttpServer.Release();
                ASSERT_TRUE(Loop.WaitForPost(std::chrono::seconds(20)));
            }
            UntilTipTick();
        }
        EXPECT_EQ(Get("Metadata"),
            ExampleMeta(1, "First", "Live in Tōkyō", "Ann", "Ann", c.Shown ? "file://" + kept.string() : ""));
        EXPECT_EQ(fs::exists(kept), c.Shown);
        EXPECT_TRUE(!c.Shown || ReadFile(kept) == jpeg);
        const std::string cache = ReadFile(Home / "cache" / "pelmora" / "musicbrainz.json");
        EXPECT_EQ(cache.find("\"coverChecked\"") != std::string::npos, c.Cover && !c.Shown) << cache;
        if (c.Cover && c.Cover->Hold) {
            // The answer the archive sends after all reaches nobody.
            HttpServer.Release();
            ASSERT_TRUE(HttpServer.WaitUntilIdle());
            Loop.ProcessMessages();
            UntilTipTick();
            EXPECT_FALSE(fs::exists(kept));
        }
        // Nothing more is asked: the next run has it all from the cache.
        Restart(ExampleDisc());
        Advance(5000);
        EXPECT_EQ(HttpServer.Requests().size(), asked);
    }
    EXPECT_TRUE(Errors.empty());
}
#endif

} // namespace
