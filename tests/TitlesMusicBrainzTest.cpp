// Disc titles from MusicBrainz: its answers, look-ups and requests scheduled on the virtual
// loop's clock with a fake client, the releases' covers, and the service asked for real over HTTP
// from a server of the test's own on 127.0.0.1.
#include "titles/TitlesFixture.h"

namespace {

// --- MusicBrainz answers --------------------------------------------------------------------

// An answer as the service gives it, cut to what is read: two releases, the second holding the disc.
std::string ExampleAnswer()
{
    return R"({"id":"ohhlX44vA82K1SAvWfO52oJ_ZxQ-","sectors":45000,"offset-count":3,"offsets":[150,15000,30000],
"releases":[
 {"id":"0c8f0a1e-9d2b-4c3a-8e7f-6b5a4c3d2e1f","title":"Wrong Release","artist-credit":[{"name":"Nobody","joinphrase":""}],
  "media":[{"position":1,"discs":[{"id":"someOtherDiscIdxxxxxxxxxxxx-"}],"tracks":[{"position":1,"title":"No"}]}]},
 {"id":"b5e7c6a4-3f1d-4e2a-9c8b-7a6f5e4d3c2b","title":"Live\nin Tōkyō","artist-credit":[{"name":"Ann","joinphrase":" & "},{"name":"Bo","joinphrase":""}],
  "media":[
   {"position":1,"discs":[{"id":"someOtherDiscIdxxxxxxxxxxxx-"}],"tracks":[{"position":1,"title":"Disc one"}]},
   {"position":2,"discs":[{"id":"ohhlX44vA82K1SAvWfO52oJ_ZxQ-"}],
    "tracks":[{"position":1,"number":"1","title":"First",
               "artist-credit":[{"name":"Ann","joinphrase":" & "},{"name":"Bo","joinphrase":""}]},
              {"position":2,"number":"2","title":"","artist-credit":[{"name":"Cy\u0085","joinphrase":""}]},
              {"position":3,"number":"3","title":"Third\u0007"}]}]}]})";
}

// Must stay the id of the second release in ExampleAnswer: the cover tests build their expected
// addresses and file names from it.
constexpr const char* ExampleReleaseId = "b5e7c6a4-3f1d-4e2a-9c8b-7a6f5e4d3c2b";

TEST(MusicBrainzAnswerTest, TheReleaseAndMediumHoldingTheDiscGiveTheTitles)
{
    // The last argument is the number of the disc's first track. With 1, positions in the answer
    // and track numbers are the same.
    const std::optional<TDiscTitles> titles
        = ParseMusicBrainzAnswer(ExampleAnswer(), ExampleMusicBrainzId, 1);
    ASSERT_TRUE(titles);
    // The line break inside the title has become a space, so the album fits on one line.
    EXPECT_EQ(titles->Album, "Live in Tōkyō");
    // Built from the credit list, each name followed by its joinphrase: "Ann" + " & " + "Bo" + "".
    EXPECT_EQ(titles->Artist, "Ann & Bo");
    // Track 2 has an empty title and so no entry, rather than an entry with an empty string. The
    // control character at the end of track 3's title is gone.
    EXPECT_EQ(titles->Tracks, (std::map<int, std::string> { { 1, "First" }, { 3, "Third" } }));
    // Only a track's own artist, where it is not the release's.
    EXPECT_EQ(titles->TrackArtists, (std::map<int, std::string> { { 2, "Cy" } }));
    EXPECT_EQ(titles->ReleaseId, ExampleReleaseId);

    // Without a medium that holds the disc, the first release and no track titles.
    const std::optional<TDiscTitles> first
        = ParseMusicBrainzAnswer(ExampleAnswer(), "notInTheAnswerxxxxxxxxxxxxx-", 1);
    // A disc id that no medium lists is still an answer. The album then comes from the first
    // release, which is the one the disc's own id passes over.
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Album, "Wrong Release");
    // That release does have a track, "No", but nothing ties it to this disc, so it must not be
    // shown as a title.
    EXPECT_TRUE(first->Tracks.empty());
}

TEST(MusicBrainzAnswerTest, BodiesThatAreNoAnswerGiveNothing)
{
    // The bodies go from no JSON at all, over JSON of the wrong shape (an array at the top,
    // releases as an object, a title that is a number), to an answer cut off in the middle of its
    // title. An empty title counts as none, so a release with nothing else to offer gives no
    // result either.
    for (const char* body : { "", "not json", "[]", "{}", R"({"error":"Not Found"})", R"({"releases":[]})",
             R"({"releases":{}})", R"({"releases":[{"title":""}]})", R"({"releases":[{"title":42}]})",
             R"({"releases":[{"title":"Cut)" })
        EXPECT_EQ(ParseMusicBrainzAnswer(body, ExampleMusicBrainzId, 1), std::nullopt) << body;
}

// The server's numbers are anyone's: a position far out of range is passed over, not added.
TEST(MusicBrainzAnswerTest, TrackPositionsOutOfRangeArePassedOver)
{
    // Wraps the given tracks in a medium that holds the example disc. Without that disc id the
    // parser would take no track titles at all, and the cases below would pass for the wrong
    // reason.
    const auto answer = [](const std::string& positions) {
        return R"({"releases":[{"title":"Album","media":[{"discs":[{"id":"ohhlX44vA82K1SAvWfO52oJ_ZxQ-"}],"tracks":[)"
            + positions + "]}]}]}";
    };
    // A track's number is its position + FirstTrack - 1, and numbers past 99 are dropped. With
    // FirstTrack 99, position 1 gives 99 and is kept, while position 2 gives 100 and is not. With
    // FirstTrack 2, position 2147483647 would give 2147483648, which no int holds, so the range
    // has to be checked before the sum is made.
    struct TCase {
        const char* Name;
        std::string Positions;
        int FirstTrack;
        std::map<int, std::string> Tracks;
    } cases[] = {
        { "the largest int", R"({"position":2147483647,"title":"Max"},{"position":1,"title":"One"})", 2,
            { { 2, "One" } } },
        { "the smallest int", R"({"position":-2147483648,"title":"Min"})", 99, {} },
        { "past 99 from a late first track", R"({"position":1,"title":"A"},{"position":2,"title":"B"})", 99,
            { { 99, "A" } } },
        { "no number", R"({"position":"1","title":"Text"},{"position":1.5,"title":"Half"})", 1, {} },
        { "a first track out of range", R"({"position":1,"title":"A"})", 2147483647, {} },
    };
    for (const TCase& c : cases) {
        const std::optional<TDiscTitles> titles
            = ParseMusicBrainzAnswer(answer(c.Positions), ExampleMusicBrainzId, c.FirstTrack);
        // Bad positions cost only the tracks concerned. The release itself is still found, even
        // where no track is left.
        ASSERT_TRUE(titles) << c.Name;
        EXPECT_EQ(titles->Tracks, c.Tracks) << c.Name;
    }
}

// --- MusicBrainz look-ups, on the loop's clock ----------------------------------------------

class TFakeHttpClient : public THttpClient {
public:
    // One request as it was made, with the callback that answers it, so that a test chooses when
    // the answer comes and what it holds.
    struct TCall {
        std::string Url;
        std::string UserAgent;
        std::function<void(THttpAnswer)> Done;
    };
    // Answers nothing by itself: the question stays out until the test calls the stored Done. That
    // is how the tests hold a question open while they move the clock.
    void Get(const THttpRequest& request, std::function<void(THttpAnswer)> done) override
    {
        Calls.push_back({ request.Url, request.UserAgent, std::move(done) });
    }
    // Counts the call and leaves the stored callbacks alone, so a test can still answer a
    // cancelled request and see that the late answer is ignored.
    void Cancel() override { ++Cancels; }

    // In the order asked. Tests that run several cases clear it between them, so that the expected
    // counts start from nothing again.
    std::vector<TCall> Calls;
    int Cancels = 0;
};

// Runs look-ups against a virtual clock, a wall clock the test sets, and a cache file under the
// test's folder. A second look-up made by the same test stands for the next run of the program: it
// shares nothing with the first but that file, the clocks and the fake client.
class MusicBrainzLookupTest : public TitlesFolderTest {
protected:
    // On the fake client, or on the real one over HTTP.
    std::unique_ptr<TMusicBrainzLookup> MakeLookup(bool overHttp = false)
    {
        TMusicBrainzLookup::TOptions options;
        options.UserAgent = "Pelmora/0.16 ( https://example.org/pelmora/ )";
        options.CacheFile = CacheFile().string();
        // Reads the member at each call instead of copying its value, so a look-up already made
        // sees the test move WallClock.
        options.WallClock = [this] { return WallClock; };
        options.CoverFolder = (Folder / "cache" / "pelmora" / "covers").string();
        // Over HTTP the option is left unset, and the look-up falls back on the real client.
        if (!overHttp) {
            options.MakeClient = [this] {
                // Counted when the look-up asks for a client, not when the look-up is made, so
                // that a test can tell an answer from the cache, which needs no client, from one
                // that was asked for.
                ++ClientsMade;
                return Client;
            };
        }
        return std::make_unique<TMusicBrainzLookup>(Loop, options);
    }
    fs::path CacheFile() const { return Folder / "cache" / "pelmora" / "musicbrainz.json"; }
    void Answer(std::size_t call, int status, const std::string& body)
    {
        // The messages are pumped straight after the callback, so that work the look-up posted in
        // reply is done before the test goes on to its checks. An index with no request behind it
        // throws instead of answering the wrong one.
        Client->Calls.at(call).Done(THttpAnswer { true, status, body, {}, {} });
        Loop.ProcessMessages();
    }
    QJsonObject CachedEntry(const std::string& id) const
    {
        // Reads the file anew each time, so it shows what was really written, not what a look-up
        // holds in memory. An unknown disc gives an empty object, for which contains("album") is
        // false as well. That is why tests of a failure also compare "checked", which shows that
        // an entry is there.
        return QJsonDocument::fromJson(QByteArray::fromStdString(ReadText(CacheFile())))
            .object()["discs"]
            .toObject()[QString::fromStdString(id)]
            .toObject();
    }

    TVirtualEventLoop Loop;
    std::shared_ptr<TFakeHttpClient> Client = std::make_shared<TFakeHttpClient>();
    int ClientsMade = 0;
    // In seconds, and apart from the loop's clock, which counts milliseconds. The loop's clock
    // rules the spacing of requests and the timeout, this one the daily retry. Moving one does not
    // move the other, so a test that needs both to pass has to move both.
    std::int64_t WallClock = 1'800'000'000;
    const std::string Server = "https://musicbrainz.org";
};

TEST_F(MusicBrainzLookupTest, ADiscIsAskedOnceAndItsAnswerKeptAcrossRuns)
{
    {
        // The block ends this look-up before the next one is made, so that the second has only the
        // file to go by.
        auto lookup = MakeLookup();
        // Find does not wait: it sends the question and returns nothing. The caller has to ask
        // again once the answer is in.
        EXPECT_EQ(lookup->Find(ExampleMusicBrainzId, 1, Server), std::nullopt);
        ASSERT_EQ(Client->Calls.size(), 1u);
        EXPECT_EQ(Client->Calls[0].Url,
            "https://musicbrainz.org/ws/2/discid/ohhlX44vA82K1SAvWfO52oJ_ZxQ-"
            "?inc=artist-credits+recordings&cdstubs=no&fmt=json");
        EXPECT_EQ(Client->Calls[0].UserAgent, "Pelmora/0.16 ( https://example.org/pelmora/ )");
        // Asked again while the question is out: no second question.
        EXPECT_EQ(lookup->Find(ExampleMusicBrainzId, 1, Server), std::nullopt);
        EXPECT_EQ(Client->Calls.size(), 1u);

        Answer(0, 200, ExampleAnswer());
        const std::optional<TDiscTitles> titles = lookup->Find(ExampleMusicBrainzId, 1, Server);
        ASSERT_TRUE(titles);
        EXPECT_EQ(titles->Album, "Live in Tōkyō");
        // Both clocks go ten days on, well past the daily retry of a failure. A disc that was
        // found is not asked again for all that.
        Loop.Advance(10 * 24 * 3600 * 1000LL);
        WallClock += 10 * 24 * 3600;
        EXPECT_TRUE(lookup->Find(ExampleMusicBrainzId, 1, Server));
        EXPECT_EQ(Client->Calls.size(), 1u);
    }
    EXPECT_EQ(CachedEntry(ExampleMusicBrainzId)["album"].toString().toStdString(), "Live in Tōkyō");

    // The next run answers from the cache file without making a client at all.
    ClientsMade = 0;
    auto again = MakeLookup();
    const std::optional<TDiscTitles> cached = again->Find(ExampleMusicBrainzId, 1, Server);
    ASSERT_TRUE(cached);
    // The whole value is compared, not just the album, so what the file stores has to come back
    // equal to a fresh parse of the same answer.
    EXPECT_EQ(*cached, *ParseMusicBrainzAnswer(ExampleAnswer(), ExampleMusicBrainzId, 1));
    EXPECT_EQ(ClientsMade, 0);
}

TEST_F(MusicBrainzLookupTest, AtMostOneRequestASecondOnTheLoopsClock)
{
    auto lookup = MakeLookup();
    // Both further ids have to look like real disc ids, since Find sends no request for one that
    // does not.
    const std::string second = "vAVySOsSrwhw7DJsKNu6oUxFqZM-";
    const std::string third = "YPv1TJ03f7pu6fgwp1cpr3cVsf0-";
    lookup->Find(ExampleMusicBrainzId, 1, Server);
    lookup->Find(second, 1, Server);
    lookup->Find(third, 1, Server);
    // All three were asked at the same moment on the loop's clock. One went out and the other two
    // wait their turn.
    ASSERT_EQ(Client->Calls.size(), 1u);
    Answer(0, 404, R"({"error":"Not Found"})");
    // Stops one millisecond short of the second: at 999 nothing more may have gone out, at 1000
    // the next one must.
    Loop.Advance(999);
    EXPECT_EQ(Client->Calls.size(), 1u);
    Loop.Advance(1);
    ASSERT_EQ(Client->Calls.size(), 2u);
    EXPECT_NE(Client->Calls[1].Url.find(second), std::string::npos);
    // A question still out holds the next one back, however long it takes.
    Loop.Advance(5000);
    EXPECT_EQ(Client->Calls.size(), 2u);
    Answer(1, 404, "{}");
    // The last request went out 5000 ms ago, so the second is long over. The third goes as soon as
    // the answer is in, without the clock moving again.
    EXPECT_EQ(Client->Calls.size(), 3u);
}

TEST_F(MusicBrainzLookupTest, NoAnswerWithinTheTimeoutIsAFailureAndALateOneIsIgnored)
{
    auto lookup = MakeLookup();
    lookup->Find(ExampleMusicBrainzId, 1, Server);
    ASSERT_EQ(Client->Calls.size(), 1u);
    // Checks both sides of the limit: one millisecond before it the request is still left alone,
    // and at the limit it is cancelled.
    Loop.Advance(TMusicBrainzLookup::DefaultTimeoutMs - 1);
    EXPECT_EQ(Client->Cancels, 0);
    Loop.Advance(1);
    EXPECT_EQ(Client->Cancels, 1);
    // Giving up is written to the cache as a failure at the current wall time, with no album. This
    // entry is what holds back the next question.
    EXPECT_EQ(CachedEntry(ExampleMusicBrainzId)["checked"].toInteger(), WallClock);
    EXPECT_FALSE(CachedEntry(ExampleMusicBrainzId).contains("album"));

    // A complete, good answer on purpose: if the look-up still listened, the title would turn up
    // in the next Find.
    Answer(0, 200, ExampleAnswer());
    EXPECT_EQ(lookup->Find(ExampleMusicBrainzId, 1, Server), std::nullopt);
    // That Find sends no new question either, because the failure was noted just now and its day
    // has not passed.
    EXPECT_EQ(Client->Calls.size(), 1u);
}

TEST_F(MusicBrainzLookupTest, EveryFailureIsRetriedAtMostOnceADayAlsoInTheNextRun)
{
    struct TCase {
        const char* Name;
        // False stands for a request that got no HTTP answer at all, which is why its status is 0.
        bool Answered;
        int Status;
        const char* Body;
    } cases[] = {
        { "not found", true, 404, R"({"error":"Not Found"})" },
        { "server error", true, 503, "" },
        { "malformed body", true, 200, "{\"releases\":[" },
        { "no releases", true, 200, R"({"releases":[]})" },
        { "no answer", false, 0, "" },
    };
    for (const TCase& c : cases) {
        // The failure kept by the case before would otherwise hold back this case's first request.
        fs::remove_all(Folder / "cache");
        Client->Calls.clear();
        auto lookup = MakeLookup();
        lookup->Find(ExampleMusicBrainzId, 1, Server);
        ASSERT_EQ(Client->Calls.size(), 1u) << c.Name;
        // Calls Done directly because Answer() always reports an answered request, and the last
        // case needs one that was not.
        Client->Calls[0].Done(THttpAnswer { c.Answered, c.Status, c.Body, {}, {} });
        Loop.ProcessMessages();
        // Lets the once-a-second spacing run out first. From here on, a request that does not go
        // out is held back by the daily rule alone.
        Loop.Advance(TMusicBrainzLookup::RequestIntervalMs);

        WallClock += TMusicBrainzLookup::RetrySeconds - 1;
        EXPECT_EQ(lookup->Find(ExampleMusicBrainzId, 1, Server), std::nullopt) << c.Name;
        // A new look-up knows of the failure only through the cache file, so this checks that the
        // retry time outlives the run.
        EXPECT_EQ(MakeLookup()->Find(ExampleMusicBrainzId, 1, Server), std::nullopt) << c.Name;
        EXPECT_EQ(Client->Calls.size(), 1u) << c.Name;
        // The failure is now exactly RetrySeconds old. One second earlier was still too soon, so
        // the limit itself already counts as over.
        WallClock += 1;
        lookup->Find(ExampleMusicBrainzId, 1, Server);
        EXPECT_EQ(Client->Calls.size(), 2u) << c.Name;
    }
}

// Values read from the cache are checked before any arithmetic: a time that cannot be one of
// ours is none, and the disc is asked again.
TEST_F(MusicBrainzLookupTest, ACheckedTimeThatCannotBeOursCountsAsNeverChecked)
{
    // The wall clock stands at 1800000000, so 1799999000 is 1000 seconds old and still holds the
    // question back. The others cannot be used as times: the smallest 64-bit number would overflow
    // when subtracted from the present, the largest lies in the future, and the rest are too
    // large, negative, fractional, or no number at all.
    struct TCase {
        const char* Checked;
        bool AskedAgain;
    } cases[] = {
        { "1799999000", false }, // this morning
        { "-9223372036854775808", true },
        { "9223372036854775807", true },
        { "1e300", true },
        { "-1", true },
        { "1799999000.5", true },
        { "\"1799999000\"", true },
        { "null", true },
    };
    for (const TCase& c : cases) {
        Client->Calls.clear();
        // No look-up has written here yet, so the folder has to be made before the file can be.
        fs::create_directories(CacheFile().parent_path());
        WriteText(CacheFile(),
            std::string(R"({"discs":{")") + ExampleMusicBrainzId + R"(":{"checked":)" + c.Checked + "}}}");
        // The look-up is gone at the end of this statement, but the request it made stays in the
        // fake client, where the next line counts it.
        EXPECT_EQ(MakeLookup()->Find(ExampleMusicBrainzId, 1, Server), std::nullopt) << c.Checked;
        EXPECT_EQ(Client->Calls.size(), c.AskedAgain ? 1u : 0u) << c.Checked;
    }
    const auto parsed = ParseMusicBrainzCache(
        R"({"discs":{"ohhlX44vA82K1SAvWfO52oJ_ZxQ-":{"checked":-9223372036854775808}}})");
    // The entry is kept and only its time is dropped: Checked becomes 0, the same as for a disc
    // never checked.
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed.begin()->second.Checked, 0);
}

TEST_F(MusicBrainzLookupTest, AServerThatIsNoHttpAddressMeansTheRealService)
{
    // Start is how the address asked for must begin. A server with a path keeps it, without a
    // doubled slash. One with a query is refused, as the request's own path would end up behind
    // the question mark. One with another scheme or no host is refused too.
    struct TCase {
        const char* Server;
        const char* Start;
    } cases[] = {
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080/ws/2/discid/" },
        { "https://mirror.example/musicbrainz/", "https://mirror.example/musicbrainz/ws/2/discid/" },
        { "", "https://musicbrainz.org/ws/2/discid/" },
        { "ftp://127.0.0.1", "https://musicbrainz.org/ws/2/discid/" },
        { "file:///etc/passwd", "https://musicbrainz.org/ws/2/discid/" },
        { "http://", "https://musicbrainz.org/ws/2/discid/" },
        { "http://host/?a=b", "https://musicbrainz.org/ws/2/discid/" },
    };
    for (const TCase& c : cases) {
        Client->Calls.clear();
        // Each case asks for the same disc, so the cache must be empty for a request to go out.
        fs::remove_all(Folder / "cache");
        MakeLookup()->Find(ExampleMusicBrainzId, 1, c.Server);
        ASSERT_EQ(Client->Calls.size(), 1u) << c.Server;
        // rfind from position 0 finds the text only at the very start, which makes this a test for
        // a prefix.
        EXPECT_EQ(Client->Calls[0].Url.rfind(c.Start, 0), 0u) << c.Server << " -> " << Client->Calls[0].Url;
    }
    // An id that is not one is never asked for.
    MakeLookup()->Find("../../../etc/passwdxxxxxxxxxx", 1, Server);
    // Still the one request of the last case above, as Calls was not cleared after it.
    EXPECT_EQ(Client->Calls.size(), 1u);
}

// --- Requests to a web service, on the loop's clock ----------------------------------------

class PoliteHttpTest : public ::testing::Test {
protected:
    // Each client starts with no request behind it, so its first one goes out at once. The fake
    // behind it is the same for all of them.
    std::unique_ptr<TPoliteHttpClient> MakeHttp()
    {
        return std::make_unique<TPoliteHttpClient>(Loop,
            TPoliteHttpClient::TOptions {
                "Pelmora/0.16", TPoliteHttpClient::DefaultTimeoutMs, [this] { return Client; } });
    }
    void Redirect(std::size_t call, const std::string& location)
    {
        // The redirect carries a body on purpose, so the test can check that it does not reach the
        // caller when the redirect is refused.
        Client->Calls.at(call).Done(THttpAnswer { true, 302, "<html>moved</html>", location, {} });
        Loop.ProcessMessages();
    }

    TVirtualEventLoop Loop;
    std::shared_ptr<TFakeHttpClient> Client = std::make_shared<TFakeHttpClient>();
};

TEST_F(PoliteHttpTest, RedirectsAreFollowedOnTheSameServerOnlyAndEachWaitsItsSecond)
{
    // Fewer entries in Followed than in Locations means that the last redirect must be refused.
    // The loop case has four redirects and three followed, so with the first request the server is
    // asked four times.
    struct TCase {
        const char* Name;
        std::string From;
        std::vector<std::string> Locations; // the answers, one redirect after another
        std::vector<std::string> Followed; // the addresses asked after them
    } cases[] = {
        { "same server, a path", "https://mb.example/ws/2/discid/a", { "/ws/2/discid/b?fmt=json" },
            { "https://mb.example/ws/2/discid/b?fmt=json" } },
        { "same server, whole address", "http://127.0.0.1:8080/a", { "http://127.0.0.1:8080/b#part" },
            { "http://127.0.0.1:8080/b" } },
        { "another host", "https://mb.example/a", { "https://elsewhere.example/a" }, {} },
        { "another scheme", "https://mb.example/a", { "http://mb.example/a" }, {} },
        { "another port", "http://127.0.0.1:8080/a", { "http://127.0.0.1:8081/a" }, {} },
        { "a user's name", "https://mb.example/a", { "https://someone@mb.example/a" }, {} },
        { "no address", "https://mb.example/a", { "http://" }, {} },
        { "a loop, given up after three", "https://mb.example/a", { "/a", "/a", "/a", "/a" },
            { "https://mb.example/a", "https://mb.example/a", "https://mb.example/a" } },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Client->Calls.clear();
        auto http = MakeHttp();
        // A list rather than a single value, so that an answer delivered twice would show up as
        // well.
        std::vector<THttpAnswer> answers;
        THttpRequest request;
        request.Url = c.From;
        http->Get(request, [&](const THttpAnswer& answer) { answers.push_back(answer); });
        ASSERT_EQ(Client->Calls.size(), 1u);
        for (std::size_t hop = 0; hop < c.Locations.size(); ++hop) {
            Redirect(hop, c.Locations[hop]);
            // Checks the spacing for each hop that is followed. For the first, one request is
            // counted at 999 ms and two at 1000 ms. For a refused hop there is nothing to wait
            // for.
            if (hop < c.Followed.size()) {
                // Each redirect followed is a request of its own, a second after the one before.
                Loop.Advance(TPoliteHttpClient::RequestIntervalMs - 1);
                EXPECT_EQ(Client->Calls.size(), hop + 1);
                Loop.Advance(1);
                ASSERT_EQ(Client->Calls.size(), hop + 2);
                EXPECT_EQ(Client->Calls[hop + 1].Url, c.Followed[hop]);
                EXPECT_EQ(Client->Calls[hop + 1].UserAgent, "Pelmora/0.16");
            }
        }
        // Every redirect was followed, so the caller must have heard nothing yet. It gets a single
        // answer, that of the last address.
        if (c.Followed.size() == c.Locations.size()) {
            EXPECT_TRUE(answers.empty());
            Client->Calls.back().Done(THttpAnswer { true, 200, "found", {}, {} });
            Loop.ProcessMessages();
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_TRUE(answers[0].Answered);
            EXPECT_EQ(answers[0].Body, "found");
        } else {
            // Not followed: a failure, with the reason for the log, and nothing more is asked.
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_FALSE(answers[0].Answered);
            EXPECT_NE(answers[0].Error.find("not followed"), std::string::npos) << answers[0].Error;
            EXPECT_TRUE(answers[0].Body.empty());
            // A full minute is far more than the spacing, so a request that was merely waiting its
            // turn would have gone out by now.
            Loop.Advance(60000);
            EXPECT_EQ(Client->Calls.size(), c.Followed.size() + 1);
        }
    }
}

// --- Covers of the releases found -----------------------------------------------------------

TEST(CoverArtTest, OnlyTheArchivesStorageIsFollowedAndOnlyOverHttps)
{
    const std::string file = "/download/mbid-x/mbid-x-1-500.jpg";
    // Plain http is turned into https instead of being refused. The host is compared without
    // regard to case, and the default port and the fragment are dropped. A subdomain counts only
    // after a dot, so notarchive.org is refused though it ends in the same letters. A user's name,
    // another port, another scheme or a bare path is refused too.
    const struct {
        std::string Location;
        std::string Followed; // empty: not followed
    } cases[] = {
        { "http://archive.org" + file, "https://archive.org" + file },
        { "https://ia800905.us.archive.org/2/items" + file,
            "https://ia800905.us.archive.org/2/items" + file },
        { "https://Archive.ORG:443" + file + "#top", "https://archive.org" + file },
        { "https://archive.org.example" + file, "" },
        { "https://notarchive.org" + file, "" },
        { "https://example.org/?u=archive.org", "" },
        { "https://user@archive.org" + file, "" },
        { "https://archive.org:8443" + file, "" },
        { "ftp://archive.org" + file, "" },
        { "file:///etc/passwd", "" },
        { file, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CoverStorageRedirect(c.Location).value_or(""), c.Followed) << c.Location;
    // An empty server means the archive's own address. The next check shows that another server
    // keeps its path and loses its last slash.
    EXPECT_EQ(CoverUrl("", ExampleReleaseId),
        "https://coverartarchive.org/release/b5e7c6a4-3f1d-4e2a-9c8b-7a6f5e4d3c2b/front-500");
    EXPECT_EQ(CoverUrl("http://127.0.0.1:8080/caa/", ExampleReleaseId),
        "http://127.0.0.1:8080/caa/release/b5e7c6a4-3f1d-4e2a-9c8b-7a6f5e4d3c2b/front-500");
    // The id becomes part of an address and of a file name, so only the exact lower-case form
    // passes. Refused here are an empty id, one in capitals, one a digit short and one that is a
    // path.
    for (const char* id : { "", "B5E7C6A4-3F1D-4E2A-9C8B-7A6F5E4D3C2B", "b5e7c6a4-3f1d-4e2a-9c8b-7a6f5e4d3c2",
             "../../etc/passwd-xxxxxxxxxxxxxxxxxxxx" })
        EXPECT_FALSE(IsMusicBrainzReleaseId(id)) << id;
}

TEST_F(TitlesFolderTest, OnlyAnImageThatDecodesIsACoverAndAKeptOneThatDoesNotGoes)
{
    const std::string jpeg = CoverImageBytes("JPEG");
    // Type is the file extension the bytes earn, empty when they are no cover. The bytes decide,
    // down to the end of the image: a JPEG that lacks its last ten bytes is refused though nearly
    // all of it is there. The PNG 5000 pixels wide and 1 high shows that size is judged by width,
    // not by the number of bytes.
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Type;
    } cases[] = {
        { "JPEG", jpeg, ".jpg" },
        { "PNG", CoverImageBytes("PNG"), ".png" },
        { "cut short", jpeg.substr(0, jpeg.size() / 2), "" },
        { "its end cut off", jpeg.substr(0, jpeg.size() - 10), "" },
        { "a PNG cut off", CoverImageBytes("PNG").substr(0, 60), "" },
        { "GIF", CoverImageBytes("GIF"), "" },
        { "wider than any cover", CoverImageBytes("PNG", 5000, 1), "" },
        { "HTML", "<html><body>Not Found</body></html>", "" },
        { "empty", "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(CoverImageType(c.Bytes), c.Type) << c.Name;

    const std::string folder = (Folder / "covers").string();
    // Nothing is kept yet, and that is reported as an empty path, not as an error.
    EXPECT_EQ(KeptCover(folder, ExampleReleaseId), "");
    ASSERT_TRUE(KeepCover(folder, ExampleReleaseId, jpeg, ".jpg"));
    const std::string kept = folder + "/" + ExampleReleaseId + ".jpg";
    EXPECT_EQ(KeptCover(folder, ExampleReleaseId), kept);
    EXPECT_EQ(ReadText(kept), jpeg);
    // Spoilt in the cache since: dropped.
    WriteText(kept, jpeg.substr(0, 100));
    // A kept file is checked again each time it is asked for. One that no longer decodes is
    // deleted on the spot, so that it cannot stand in the way of a fresh copy.
    EXPECT_EQ(KeptCover(folder, ExampleReleaseId), "");
    EXPECT_FALSE(fs::exists(kept));
    // The id is checked before it is joined to the folder. Otherwise "../escape" would name a file
    // outside it.
    EXPECT_FALSE(KeepCover(folder, "../escape", jpeg, ".jpg"));
}

class CoverLookupTest : public MusicBrainzLookupTest {
protected:
    // A lookup that has found the example disc's release.
    std::unique_ptr<TMusicBrainzLookup> FoundLookup()
    {
        // Uses up one request, so with an empty call list the first one for a cover is number 2.
        // That is where the counts given to Next start.
        auto lookup = MakeLookup();
        lookup->Find(ExampleMusicBrainzId, 1, Server);
        Answer(Client->Calls.size() - 1, 200, ExampleAnswer());
        return lookup;
    }
    // The next request, once the once-a-second rule lets it go.
    const TFakeHttpClient::TCall& Next(std::size_t count)
    {
        // The clock has to move a whole interval, since the request before was made less than a
        // second ago on the loop's clock. The reference returned points into Calls and is good
        // only until the next request is added, so the tests read it at once.
        Loop.Advance(TMusicBrainzLookup::RequestIntervalMs);
        EXPECT_EQ(Client->Calls.size(), count);
        return Client->Calls.back();
    }
    void Reply(const THttpAnswer& answer)
    {
        Client->Calls.back().Done(answer);
        Loop.ProcessMessages();
    }
    std::string KeptFile() const { return CoverFolder() + "/" + ExampleReleaseId + ".jpg"; }
    std::string CoverFolder() const { return (Folder / "cache" / "pelmora" / "covers").string(); }
    const std::string Archive = "https://coverartarchive.org";
};

// The archive answers with a redirect to the Internet Archive, which redirects to one of its
// hosts: each a request of its own behind the titles' requests, the last one's image kept.
TEST_F(CoverLookupTest, TheReleasesCoverIsFetchedOnceFromWhereTheArchiveKeepsItAndKept)
{
    const std::string jpeg = CoverImageBytes("JPEG");
    const std::string file = std::string("/download/mbid-") + ExampleReleaseId + "/mbid-1-500.jpg";
    {
        auto lookup = FoundLookup();
        // Like Find, Cover returns at once with an empty path while the image is on its way.
        // WaitingForCover tells this state apart from there being no cover.
        EXPECT_EQ(lookup->Cover(ExampleMusicBrainzId, Archive), "");
        EXPECT_TRUE(lookup->WaitingForCover(ExampleMusicBrainzId));
        EXPECT_EQ(Next(2).Url, Archive + "/release/" + ExampleReleaseId + "/front-500");
        // Asked again while the question is out: no second question.
        EXPECT_EQ(lookup->Cover(ExampleMusicBrainzId, Archive), "");
        // The archive redirects to plain http, and the next request must go to the same path over
        // https.
        Reply({ true, 307, "", "http://archive.org" + file, "" });
        EXPECT_EQ(Next(3).Url, "https://archive.org" + file);
        Reply({ true, 302, "", "https://ia601.us.archive.org/0/items" + file, "" });
        EXPECT_EQ(Next(4).Url, "https://ia601.us.archive.org/0/items" + file);
        Reply({ true, 200, jpeg, "", "" });
        EXPECT_FALSE(lookup->WaitingForCover(ExampleMusicBrainzId));
        // The path is there as soon as the image is in: the reply has been checked and written to
        // the folder by the time the messages are pumped.
        EXPECT_EQ(lookup->Cover(ExampleMusicBrainzId, Archive), KeptFile());
    }
    EXPECT_EQ(ReadText(KeptFile()), jpeg);
    // This time is noted only when no cover was had, to hold back the next try. With the image
    // kept, the file itself is the record.
    EXPECT_FALSE(CachedEntry(ExampleMusicBrainzId).contains("coverChecked"));
    EXPECT_EQ(CachedEntry(ExampleMusicBrainzId)["release"].toString().toStdString(), ExampleReleaseId);
    // The next run has it from the cache, without a client.
    ClientsMade = 0;
    // Cover is called without a Find before it. The release id comes from the cached entry, and
    // the image from the folder.
    EXPECT_EQ(MakeLookup()->Cover(ExampleMusicBrainzId, Archive), KeptFile());
    EXPECT_EQ(ClientsMade, 0);
}

TEST_F(CoverLookupTest, AReleaseWithoutACoverIsAskedAgainAtMostOnceADay)
{
    const struct {
        const char* Name;
        THttpAnswer Answer;
    } cases[] = {
        { "no cover", { true, 404, "Not Found", "", "" } },
        { "a broken image", { true, 200, CoverImageBytes("JPEG").substr(0, 200), "", "" } },
        { "a redirect elsewhere", { true, 307, "", "https://images.example/cover.jpg", "" } },
        { "a server error", { true, 503, "", "", "" } },
        { "no answer", { false, 0, "", "", "refused" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(Folder / "cache");
        Client->Calls.clear();
        auto lookup = FoundLookup();
        EXPECT_EQ(lookup->Cover(ExampleMusicBrainzId, Archive), "");
        // Request 1 was for the titles, so the cover's is the second.
        Next(2);
        Reply(c.Answer);
        Loop.Advance(TMusicBrainzLookup::RequestIntervalMs);
        // No third request: neither the failure nor the redirect to a foreign host leads to
        // another one, although the spacing is over.
        EXPECT_EQ(Client->Calls.size(), 2u);
        EXPECT_FALSE(lookup->WaitingForCover(ExampleMusicBrainzId));
        EXPECT_EQ(CachedEntry(ExampleMusicBrainzId)["coverChecked"].toInteger(), WallClock);
        // The folder may be missing or may be there and empty. What matters is that no part of a
        // refused image was left in it.
        EXPECT_FALSE(fs::exists(CoverFolder()) && !fs::is_empty(CoverFolder()));

        WallClock += TMusicBrainzLookup::RetrySeconds - 1;
        EXPECT_EQ(lookup->Cover(ExampleMusicBrainzId, Archive), "");
        EXPECT_EQ(MakeLookup()->Cover(ExampleMusicBrainzId, Archive), "");
        // A cover request may wait for its turn, so the clock has to move before the count can
        // show that none was made.
        Loop.Advance(TMusicBrainzLookup::RequestIntervalMs);
        EXPECT_EQ(Client->Calls.size(), 2u);
        WallClock += 1;
        lookup->Cover(ExampleMusicBrainzId, Archive);
        Loop.Advance(TMusicBrainzLookup::RequestIntervalMs);
        // The titles are still in the cache, so the third request is for the cover alone.
        EXPECT_EQ(Client->Calls.size(), 3u);
    }
}

// --- MusicBrainz over HTTP, from a server on 127.0.0.1 --------------------------------------

class MusicBrainzHttpTest : public MusicBrainzLookupTest {
protected:
    // The client's answer, posted from its thread.
    void Deliver()
    {
        // The wait is in real time, because the real client works on a thread of its own, whatever
        // the loop's clock says. The posted answer has no effect until the messages are pumped.
        ASSERT_TRUE(Loop.WaitForPost(std::chrono::seconds(20)));
        Loop.ProcessMessages();
    }

    TLocalHttpServer HttpServer;
};

#ifdef PELMORA_HAVE_DISCID
TEST_F(MusicBrainzHttpTest, AnAnswerIsAskedForWithOurNameAndACachedDiscIsNotAskedAgain)
{
    // The answer has to be scripted before the question is asked, since the client's thread may
    // reach the server at any time after that.
    HttpServer.Script({ 200, ExampleAnswer() });
    {
        auto lookup = MakeLookup(true);
        EXPECT_EQ(lookup->Find(ExampleMusicBrainzId, 1, HttpServer.Address()), std::nullopt);
        Deliver();
        const std::optional<TDiscTitles> titles = lookup->Find(ExampleMusicBrainzId, 1, HttpServer.Address());
        ASSERT_TRUE(titles);
        EXPECT_EQ(titles->Album, "Live in Tōkyō");
    }
    ASSERT_EQ(HttpServer.Requests().size(), 1u);
    const std::string request = HttpServer.Requests()[0];
    EXPECT_EQ(
        request.rfind("GET /ws/2/discid/ohhlX44vA82K1SAvWfO52oJ_ZxQ-?inc=artist-credits+recordings&cdstubs=no"
                      "&fmt=json HTTP/1.1\r\n",
            0),
        0u)
        << request;
    // Compared as a whole list, so a User-Agent sent twice would fail just like a wrong one.
    EXPECT_EQ(TLocalHttpServer::Header(request, "User-Agent"),
        std::vector<std::string> { "Pelmora/0.16 ( https://example.org/pelmora/ )" })
        << request;

    auto nextRun = MakeLookup(true);
    EXPECT_TRUE(nextRun->Find(ExampleMusicBrainzId, 1, HttpServer.Address()));
    // A minute on the loop's clock would let a waiting request go out. The connection count shows
    // that there was none.
    Loop.Advance(60000);
    EXPECT_EQ(HttpServer.Connections(), 1);
}

TEST_F(MusicBrainzHttpTest, ErrorAnswersAndMalformedBodiesLeaveNoTitleAndAreNotAskedAgainToday)
{
    for (const TLocalHttpServer::TAnswer& answer : { TLocalHttpServer::TAnswer { 503, R"({"error":"busy"})" },
             TLocalHttpServer::TAnswer { 404, R"({"error":"Not Found","help":"..."})" },
             TLocalHttpServer::TAnswer { 200, "<html>not json</html>" },
             TLocalHttpServer::TAnswer { 200, R"({"releases":[{"title":"Cut)" } }) {
        fs::remove_all(Folder / "cache");
        // The server counts over the whole test, so each case looks at the difference.
        const int before = HttpServer.Connections();
        HttpServer.Script(answer);
        auto lookup = MakeLookup(true);
        lookup->Find(ExampleMusicBrainzId, 1, HttpServer.Address());
        Deliver();
        Loop.Advance(TMusicBrainzLookup::RequestIntervalMs);
        EXPECT_EQ(lookup->Find(ExampleMusicBrainzId, 1, HttpServer.Address()), std::nullopt) << answer.Body;
        EXPECT_EQ(CachedEntry(ExampleMusicBrainzId)["checked"].toInteger(), WallClock) << answer.Body;
        EXPECT_EQ(HttpServer.Connections(), before + 1) << answer.Body;
    }
}

// The issue of a redirect to another server: its title must never be shown nor kept.
TEST_F(MusicBrainzHttpTest, ARedirectToAnotherServerIsNotFollowedAndALoopEndsWithinTheRateLimit)
{
    // This server would give the right titles for the disc. If the redirect were followed, the
    // album would appear, and the checks below could not miss it.
    TLocalHttpServer elsewhere;
    elsewhere.Script({ 200, ExampleAnswer() });
    HttpServer.Script({ 302, "", false, "Location: " + elsewhere.Address() + "/ws/2/discid/x\r\n" });
    auto lookup = MakeLookup(true);
    lookup->Find(ExampleMusicBrainzId, 1, HttpServer.Address());
    Deliver();
    EXPECT_EQ(lookup->Find(ExampleMusicBrainzId, 1, HttpServer.Address()), std::nullopt);
    EXPECT_FALSE(CachedEntry(ExampleMusicBrainzId).contains("album"));
    EXPECT_EQ(CachedEntry(ExampleMusicBrainzId)["checked"].toInteger(), WallClock);
    EXPECT_EQ(elsewhere.Connections(), 0);

    // A redirect loop on the same server: one request a second on the loop's clock, four in all.
    fs::remove_all(Folder / "cache");
    // One answer more than the four requests expected, so that a client that failed to stop would
    // be answered again and counted.
    for (int i = 0; i < 5; ++i)
        HttpServer.Script({ 302, "", false, "Location: /ws/2/discid/loop\r\n" });
    auto again = MakeLookup(true);
    again->Find(ExampleMusicBrainzId, 1, HttpServer.Address());
    // The server has already had one request from the first half of the test and one that starts
    // the loop, so the count begins at 2. Each round delivers a redirect, finds the count
    // unchanged at 999 ms and one higher at 1000 ms. With three redirects followed, it ends at 5.
    for (std::size_t asked = 2; asked <= 1 + TPoliteHttpClient::MaxRedirects; ++asked) {
        Deliver();
        Loop.Advance(TPoliteHttpClient::RequestIntervalMs - 1);
        EXPECT_EQ(HttpServer.Requests().size(), asked); // the one before, and the first
        Loop.Advance(1);
        ASSERT_TRUE(HttpServer.WaitForRequests(asked + 1));
    }
    // Delivers the redirect that is one too many. It ends the look-up as a failure instead of
    // leading to a sixth request.
    Deliver();
    EXPECT_EQ(HttpServer.Requests().size(), 2u + TPoliteHttpClient::MaxRedirects);
    EXPECT_EQ(CachedEntry(ExampleMusicBrainzId)["checked"].toInteger(), WallClock);
    EXPECT_NE(HttpServer.Requests().back().find("GET /ws/2/discid/loop HTTP/1.1"), std::string::npos);
}

TEST_F(MusicBrainzHttpTest, ASlowAnswerIsGivenUpAfterTheTimeoutOnTheLoopsClock)
{
    // The last value makes the server hold its answer back until Release.
    HttpServer.Script({ 200, ExampleAnswer(), true });
    auto lookup = MakeLookup(true);
    lookup->Find(ExampleMusicBrainzId, 1, HttpServer.Address());
    // The request must have reached the server before the clock moves. Otherwise the timeout could
    // strike before anything was sent, and the test would not be about a slow answer.
    ASSERT_TRUE(HttpServer.WaitForRequests(1));
    // Nothing is written while the question is out, so ending the program now would not count as a
    // failed try.
    EXPECT_FALSE(fs::exists(CacheFile()));
    Loop.Advance(TMusicBrainzLookup::DefaultTimeoutMs);
    EXPECT_EQ(lookup->Find(ExampleMusicBrainzId, 1, HttpServer.Address()), std::nullopt);
    EXPECT_EQ(CachedEntry(ExampleMusicBrainzId)["checked"].toInteger(), WallClock);

    // The answer the server sends after all reaches nobody and changes nothing.
    HttpServer.Release();
    // Only when the server has finished is it certain that the late answer was sent. Pumping the
    // messages after that gives it its chance to do harm.
    ASSERT_TRUE(HttpServer.WaitUntilIdle());
    Loop.ProcessMessages();
    EXPECT_EQ(lookup->Find(ExampleMusicBrainzId, 1, HttpServer.Address()), std::nullopt);
    EXPECT_FALSE(CachedEntry(ExampleMusicBrainzId).contains("album"));
    EXPECT_EQ(HttpServer.Connections(), 1);
}

// The transport on its own: it follows nothing and holds no more of a body than its cap.
class HttpTransportTest : public ::testing::Test {
protected:
    // Turns the callback into a plain return value by waiting on a future. There is no loop here
    // to pump, so the answer has to come from the client's own thread. After 60 seconds it gives
    // up, so that a lost answer fails the test instead of hanging it.
    THttpAnswer Get(const std::string& path, std::size_t cap = THttpRequest::DefaultMaxBodyBytes)
    {
        const std::shared_ptr<THttpClient> client = CreateHttpClient();
        if (!client)
            return { false, 0, {}, {}, "no client" };
        std::promise<THttpAnswer> answer;
        THttpRequest request;
        request.Url = Server.Address() + path;
        request.MaxBodyBytes = cap;
        client->Get(request, [&answer](THttpAnswer got) { answer.set_value(std::move(got)); });
        std::future<THttpAnswer> future = answer.get_future();
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            return { false, 0, {}, {}, "no answer in time" };
        return future.get();
    }

    TLocalHttpServer Server;
};

TEST_F(HttpTransportTest, ARedirectComesBackAsItIs)
{
    TLocalHttpServer elsewhere;
    Server.Script({ 301, "moved", false, "Location: " + elsewhere.Address() + "/b\r\n" });
    const THttpAnswer answer = Get("/a");
    EXPECT_TRUE(answer.Answered);
    EXPECT_EQ(answer.Status, 301);
    // The status and the target are handed over for the caller to judge. Following a redirect is
    // the business of TPoliteHttpClient.
    EXPECT_EQ(answer.Location, elsewhere.Address() + "/b");
    EXPECT_EQ(elsewhere.Connections(), 0);
}

TEST_F(HttpTransportTest, ABodyIsReadAsItComesAndNeverHeldPastItsCap)
{
    constexpr std::size_t MiB = 1 << 20;
    // The cases use the default cap, which must lie between the 3 MiB that pass and the 50 MiB
    // that do not. A body may have its length told or simply end with the connection. In the
    // second form no header gives the size away, so the cap has to be applied while reading.
    struct TCase {
        const char* Name;
        TLocalHttpServer::TAnswer Answer;
        bool Answered;
    } cases[] = {
        { "within the cap, length told", { 200, "", false, "", false, 0, false, 3 * MiB }, true },
        { "within the cap, ended by the connection", { 200, "", false, "", true, 0, false, 3 * MiB }, true },
        // Refused from its headers alone: the server holds the body back until the answer is in.
        { "a Content-Length over the cap", { 200, "", false, "", false, 50 * MiB, true, 0 }, false },
        { "200 MiB ended by the connection", { 200, "", false, "", true, 0, false, 200 * MiB }, false },
        { "200 MiB, length told", { 200, "", false, "", false, 0, false, 200 * MiB }, false },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::size_t before = Server.BodyBytesSent();
        Server.Script(c.Answer);
        const THttpAnswer answer = Get("/big");
        // Get has already returned here with not one byte of the body sent, so the refusal can
        // only have come from the headers. The server must then be released, or it would never
        // become idle.
        if (c.Answer.HoldBody) {
            EXPECT_EQ(Server.BodyBytesSent(), before);
            Server.Release();
        }
        // The byte count is final only once the server has stopped sending.
        ASSERT_TRUE(Server.WaitUntilIdle());
        EXPECT_EQ(answer.Answered, c.Answered) << answer.Error;
        if (c.Answered) {
            EXPECT_EQ(answer.Body.size(), c.Answer.Filler);
        } else {
            EXPECT_TRUE(answer.Body.empty());
            EXPECT_NE(answer.Error.find("bytes"), std::string::npos) << answer.Error;
            // Given up early: what the sockets' buffers hold, far from all of it.
            EXPECT_LT(Server.BodyBytesSent() - before, 64 * MiB);
        }
    }
}

// Whether a library whose file name begins so is mapped into this process.
bool Mapped(const std::string& fileName)
{
    // Linux lists the mapped files here, one mapping to a line with its path at the end. The slash
    // in front ties the match to the start of the file name, and anything may follow it, such as
    // the version after libQt6Network.so. If the list cannot be opened, the loop does not run and
    // the result is false.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find("/" + fileName) != std::string::npos)
            return true;
    }
    return false;
}

// QtNetwork comes with the module, and the module with the first client. Run alone (CTest's
// Titles.FirstHttpClient sets PELMORA_FIRST_HTTP_CLIENT), nothing has made a client before.
TEST(HttpModuleTest, QtNetworkIsMappedOnlyOnceTheFirstClientIsMade)
{
    // In a run of the whole program an earlier test may have loaded the module already, and then
    // nothing can be said about the time before. The check on QtNetwork is therefore made only
    // when the module is not mapped yet.
    const bool moduleBefore = Mapped("libpelmora_http.so");
    if (std::getenv("PELMORA_FIRST_HTTP_CLIENT")) {
        // In the run of its own the module must not be there yet. Without this, that run could
        // skip the check below unnoticed.
        ASSERT_FALSE(moduleBefore);
    }
    if (!moduleBefore) {
        EXPECT_FALSE(Mapped("libQt6Network.so"));
    }
    // The client is destroyed at the end of this statement, so the checks that follow also rely on
    // the module staying mapped after its client is gone.
    ASSERT_NE(CreateHttpClient(), nullptr);
    EXPECT_TRUE(Mapped("libpelmora_http.so"));
    EXPECT_TRUE(Mapped("libQt6Network.so"));
}
#endif

} // namespace
