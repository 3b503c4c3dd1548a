// The whole program with title sources: the tip with titles from the CDDB cache and from
// MusicBrainz (a server of the test's own on 127.0.0.1), the design's tip while no source is
// listed, and pelmora --disc-id, in process on simulated drives and as the real program.
#include "player/PlayerFixture.h"
#include "titles/LocalHttpServer.h"

#include "mpris/MprisPlayer.h"
#include "player/DiscIdCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string CddbEntry = "# xmcd\n#\n# Track frame offsets:\n#\t150\n#\t15000\n#\t30000\n#\n"
                              "DISCID=08025603\nDTITLE=The Band / Cached Album\nTTITLE0=One\n";

class PlayerTitlesTest : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        UseOwnHomeAndCache();
    }

    void WriteCddbEntry() const
    {
        fs::create_directories(Home / "home" / ".cddb" / "misc");
        WriteFile(Home / "home" / ".cddb" / "misc" / "08025603", CddbEntry);
    }
    // Settings with the given Sources and the test's server as the web service.
    std::string Titles(const std::string& sources) const
    {
        return "[Titles]\nSources=" + sources + "\nMusicBrainzServer=" + HttpServer.Address()
            + "\nCoverArtServer=" + HttpServer.Address() + "\n";
    }
    // Time-format changes the drive was asked for.
    std::vector<DWORD> TimeFormatsSet() const
    {
        std::vector<DWORD> formats;
        for (const TMciCommand& command : Sent(MCI_SET)) {
            if (command.Flags & MCI_SET_TIME_FORMAT)
                formats.push_back(command.TimeFormat);
        }
        return formats;
    }

    TLocalHttpServer HttpServer;
};

TEST_F(PlayerTitlesTest, WithoutListedSourcesTheTipIsTheDesignsAndNothingIsAsked)
{
    struct TCase {
        const char* Name;
        std::string Settings;
        std::string Tip;
    } cases[] = {
        { "no Titles section",
            "[Titles]\nMusicBrainzServer=" + HttpServer.Address() + "\nCoverArtServer=" + HttpServer.Address()
                + "\n",
            " [1] 00:00" },
        { "empty Sources", Titles(""), " [1] 00:00" },
        { "unknown names only", Titles("freedb, cd-text"), " [1] 00:00" },
        { "the local sources only", Titles("cdtext,cddb"), "Cached Album [1] 00:00" },
    };
    WriteCddbEntry();
    // A release found by an earlier run whose cover was never fetched: still nothing is asked.
    const fs::path cache = Home / "cache" / "pelmora" / "musicbrainz.json";
    const std::string cached = R"({"discs":{"ohhlX44vA82K1SAvWfO52oJ_ZxQ-":{"album":"Found","artist":"",)"
                               R"("checked":1800000000,"release":"b5e7c6a4-3f1d-4e2a-9c8b-7a6f5e4d3c2b",)"
                               R"("tracks":{}}}})";
    fs::create_directories(cache.parent_path());
    WriteFile(cache, cached);
    for (const TCase& c : cases) {
        WriteFile(SettingsFile(), c.Settings);
        Drive->ClearLog();
        StartWith(ExampleDisc());
        Advance(10000);
        EXPECT_EQ(Tip(), c.Tip) << c.Name;
        // What the media controls show is looked at too.
        EXPECT_EQ(Form->Mpris->OnState().Track.ArtUrl, "") << c.Name;
        Advance(2000);
        EXPECT_TRUE(Errors.empty()) << c.Name;
        EndProgram();
        Drive->Remove();
        if (c.Tip == " [1] 00:00") {
            // The disc's table of contents was not even read.
            const std::vector<DWORD> formats = TimeFormatsSet();
            EXPECT_EQ(std::count(formats.begin(), formats.end(), MCI_FORMAT_MSF), 0) << c.Name;
        }
    }
    EXPECT_EQ(HttpServer.Connections(), 0);
    EXPECT_EQ(ReadFile(cache), cached);
    EXPECT_FALSE(fs::exists(Home / "cache" / "pelmora" / "covers"));
    // The program reads [Titles] and never writes it.
    EXPECT_NE(ReadFile(SettingsFile()).find("Sources=cdtext,cddb\n"), std::string::npos);
}

TEST_F(PlayerTitlesTest, ACddbTitleTakesTheDesignsTitleFormsWhereTheTitleFileHasNone)
{
    struct TCase {
        const char* Name;
        std::string TitleFile;
        std::string Settings;
        bool Entry;
        std::string Tip;
    } cases[] = {
        { "no title-file entry", "", "", true, "Cached Album [1] 00:00" },
        { "show-title off", "", "[Other_TabSheet]\nTitle_CheckBox=0\n", true, "[1] 00:00" },
        { "no time", "", "[Other_TabSheet]\nCDTimeMode=4\n", true, "Cached Album [1] " },
        { "the title file names it", "[93E00]\ntitle=Winter Songs\n", "", true, "Winter Songs [1] 00:00" },
        { "the title file's placeholder", "[93E00]\ntitle=新しいﾀｲﾄﾙ\n", "", true, "Cached Album [1] 00:00" },
        { "placeholder, no entry", "[93E00]\ntitle=新しいﾀｲﾄﾙ\n", "", false, "[1] 00:00" },
        { "no entry anywhere", "", "", false, " [1] 00:00" },
    };
    for (const TCase& c : cases) {
        fs::remove_all(Home / "home");
        if (c.Entry)
            WriteCddbEntry();
        WriteFile(TitleFile(), c.TitleFile);
        WriteFile(SettingsFile(), c.Settings + Titles("cddb"));
        StartWith(ExampleDisc());
        UntilTipTick();
        EXPECT_EQ(Tip(), c.Tip) << c.Name;
        EndProgram();
        Drive->Remove();
    }
    EXPECT_TRUE(Errors.empty());
}

// The disc's own CD-Text, as the drive reports it, is one source among the others, in the order
// the settings list them.
TEST_F(PlayerTitlesTest, TheDiscsCdTextIsTakenInTheListedOrder)
{
    struct TCase {
        const char* Sources;
        bool CdText;
        std::string Tip;
    } cases[] = {
        { "cdtext,cddb", true, "Winter Songs [1] 00:00" },
        { "cddb,cdtext", true, "Cached Album [1] 00:00" },
        { "cdtext", false, " [1] 00:00" },
        { "cdtext,cddb", false, "Cached Album [1] 00:00" },
    };
    WriteCddbEntry();
    for (const TCase& c : cases) {
        TSimDisc disc = ExampleDisc();
        if (c.CdText)
            disc.CdText.Disc = { "Winter Songs", "The Choir" };
        WriteFile(SettingsFile(), Titles(c.Sources));
        StartWith(disc);
        UntilTipTick();
        EXPECT_EQ(Tip(), c.Tip) << c.Sources << (c.CdText ? " with CD-Text" : "");
        EndProgram();
        Drive->Remove();
    }
    EXPECT_TRUE(Errors.empty());
}

TEST_F(PlayerTitlesTest, ReadingTheTableOfContentsLeavesTheEngineItsTimeFormat)
{
    WriteCddbEntry();
    WriteFile(SettingsFile(), Titles("cddb"));
    StartWith(ExampleDisc());
    LeftClick(Form->Next);
    LeftClick(Form->Play);
    // Played from 1200 ms on: at the tick at 7000 ms, five seconds and more.
    Advance(5800);
    EXPECT_EQ(Tip(), "Cached Album [2] 00:05");
    EXPECT_EQ(PlayingTrack(), 2);
    const std::vector<DWORD> formats = TimeFormatsSet();
    ASSERT_FALSE(formats.empty());
    EXPECT_EQ(formats.back(), MCI_FORMAT_TMSF);
    EXPECT_TRUE(Errors.empty());
}

// The tip asks for the title every second; the CDDB cache is read once for the disc in the drive.
TEST_F(PlayerTitlesTest, TheCddbCacheIsReadOnceWhileADiscIsIn)
{
    const fs::path entry = Home / "home" / ".cddb" / "misc" / "08025603";
    fs::create_directories(entry.parent_path());
    WriteFile(entry,
        "DTITLE=Near / Miss\nEXTD=" + std::string(1 << 19, 'x') + "\n# Track frame offsets:\n#\t151\n");
    WriteFile(SettingsFile(), Titles("cddb"));
    StartWith(ExampleDisc());
    UntilTipTick();
    EXPECT_EQ(Tip(), " [1] 00:00");
    WriteCddbEntry();
    Advance(5000);
    EXPECT_EQ(Tip(), " [1] 00:00");
    // Taken out and put back: looked at afresh.
    Drive->Remove();
    UntilWatchTick();
    Drive->Insert(ExampleDisc());
    UntilDiscCheck();
    UntilTipTick();
    EXPECT_EQ(Tip(), "Cached Album [1] 00:00");
    EXPECT_TRUE(Errors.empty());
}

// The tip asks for the title every second; the disc's table of contents is read once for the
// disc in the drive, and afresh for the next one.
TEST_F(PlayerTitlesTest, TheTableOfContentsIsReadOncePerDisc)
{
    WriteCddbEntry();
    WriteFile(SettingsFile(), Titles("cddb"));
    const auto msfReads = [this] {
        const std::vector<DWORD> formats = TimeFormatsSet();
        return std::count(formats.begin(), formats.end(), DWORD { MCI_FORMAT_MSF });
    };
    StartWith(Disc(3));
    UntilTipTick();
    EXPECT_EQ(Tip(), " [1] 00:00");
    const auto once = msfReads();
    EXPECT_GT(once, 0);
    LeftClick(Form->Play);
    Advance(10000);
    EXPECT_EQ(Tip(), " [1] 00:10");
    EXPECT_EQ(msfReads(), once) << "read again while the disc sat";

    Drive->Remove();
    UntilWatchTick();
    Drive->Insert(ExampleDisc());
    UntilDiscCheck();
    UntilTipTick();
    EXPECT_EQ(Tip(), "Cached Album [1] 00:00");
    const auto again = msfReads();
    EXPECT_GT(again, once);
    Advance(10000);
    EXPECT_EQ(msfReads(), again);
    EXPECT_TRUE(Errors.empty());
}

// Whatever stands where a file the program reads should be: a FIFO nobody writes to, a link to
// /dev/zero, a folder, a regular file larger than its format allows. Each is a file without
// content: nothing waits for it, nothing grows without end, and the player goes on.
TEST_F(PlayerTitlesTest, WhatIsNoRegularFileWithinItsBoundIsAFileWithoutContent)
{
    const struct {
        const char* Name;
        fs::path Path;
        std::size_t Bound;
        std::string Sources; // what the settings list, where they are not the file in question
    } places[] = {
        { "the title file", TitleFile(), 64 << 20, "" },
        { "the settings file", SettingsFile(), 64 << 20, "" },
        { "a CDDB entry", Home / "home" / ".cddb" / "misc" / "08025603", 1 << 20, "cddb" },
        { "the MusicBrainz cache", Home / "cache" / "pelmora" / "musicbrainz.json", 16 << 20, "musicbrainz" },
        { "the kept drive", Home / "state" / "pelmora" / "drive", 4097, "" },
    };
    const struct {
        const char* Name;
        std::function<void(const fs::path&, std::size_t)> Make;
    } kinds[] = {
        { "FIFO", [](const fs::path& path, std::size_t) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); } },
        { "link to /dev/zero",
            [](const fs::path& path, std::size_t) { fs::create_symlink("/dev/zero", path); } },
        { "folder", [](const fs::path& path, std::size_t) { fs::create_directory(path); } },
        { "too large",
            [](const fs::path& path, std::size_t bound) {
                WriteFile(path, "[BC614E]\ntitle=x\n");
                fs::resize_file(path, bound + 1);
            } },
    };
    for (const auto& place : places) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(place.Name) + " as a " + kind.Name);
            fs::remove(SettingsFile());
            if (place.Path != SettingsFile() && !place.Sources.empty())
                WriteFile(SettingsFile(), Titles(place.Sources));
            fs::create_directories(place.Path.parent_path());
            fs::remove_all(place.Path);
            kind.Make(place.Path, place.Bound);
            Errors.clear();
            [[maybe_unused]] const int asked = HttpServer.Connections();
            StartWith(ExampleDisc());
            UntilTipTick();
            EXPECT_EQ(Tip(), " [1] 00:00");
#ifdef PELMORA_HAVE_DISCID
            if (place.Sources == "musicbrainz") {
                // The service's answer (an error) is kept in the cache: never through the link,
                // never in place of a FIFO or a folder.
                ASSERT_TRUE(HttpServer.WaitForRequests(static_cast<std::size_t>(asked) + 1));
                ASSERT_TRUE(Loop.WaitForPost(std::chrono::seconds(20)));
                Loop.ProcessMessages();
                EXPECT_EQ(fs::is_regular_file(fs::symlink_status(place.Path)),
                    std::string(kind.Name) == "too large");
                struct stat zero {};
                ASSERT_EQ(stat("/dev/zero", &zero), 0);
                EXPECT_TRUE(S_ISCHR(zero.st_mode));
            }
#endif
            // Settings that cannot be read cannot be written back either: said, and left as they are.
            if (place.Path == SettingsFile())
                EXPECT_EQ(Errors,
                    std::vector<std::string> { "Unable to write to " + SettingsFile().string() + "." });
            else
                EXPECT_TRUE(Errors.empty());
            EndProgram();
            Drive->Remove();
            fs::remove_all(place.Path);
        }
    }
}

#ifdef PELMORA_HAVE_DISCID
std::string MusicBrainzAnswer(const std::string& album)
{
    return R"({"releases":[{"title":")" + album
        + R"(","media":[{"discs":[{"id":"ohhlX44vA82K1SAvWfO52oJ_ZxQ-"}],"tracks":[]}]}]})";
}

TEST_F(PlayerTitlesTest, AMusicBrainzTitleComesWhenTheServiceHasAnsweredAndIsAskedForOnce)
{
    WriteCddbEntry();
    WriteFile(SettingsFile(), Titles("musicbrainz,cddb"));
    HttpServer.Script({ 200, MusicBrainzAnswer("Live in Tōkyō"), true });
    StartWith(ExampleDisc());
    UntilTipTick();
    // While the service has not answered, the next source's title.
    EXPECT_EQ(Tip(), "Cached Album [1] 00:00");
    ASSERT_TRUE(HttpServer.WaitForRequests(1));
    const std::string request = HttpServer.Requests()[0];
    EXPECT_EQ(request.rfind("GET /ws/2/discid/ohhlX44vA82K1SAvWfO52oJ_ZxQ-?", 0), 0u) << request;
    EXPECT_EQ(TLocalHttpServer::Header(request, "User-Agent"),
        std::vector<std::string> { "Pelmora/0.16 ( https://example.org/pelmora/ )" })
        << request;

    HttpServer.Release();
    ASSERT_TRUE(Loop.WaitForPost(std::chrono::seconds(20)));
    UntilTipTick();
    EXPECT_EQ(Tip(), "Live in Tōkyō [1] 00:00");
    EXPECT_TRUE(fs::exists(Home / "cache" / "pelmora" / "musicbrainz.json"));

    // The next run has the answer from its cache.
    EndProgram();
    Start();
    Advance(2200);
    EXPECT_EQ(Tip(), "Live in Tōkyō [1] 00:00");
    EXPECT_EQ(HttpServer.Connections(), 1);
    EXPECT_TRUE(Errors.empty());
}
#endif

// --- pelmora --disc-id ----------------------------------------------------------------------

TEST_F(PlayerTitlesTest, DiscIdCommandTellsOfTheChosenDriveOrOfEachDriveNamed)
{
    Drives->AddDrive("/dev/sr1").Insert(ExampleDisc());
    const std::string settings = "[CDPlayer_TabSheet]\nCDDrive=1\n";
    WriteFile(SettingsFile(), settings);
    const std::string example = "/dev/sr1:\n"
                                "  cdplayer.ini section: [93E00]\n"
                                "  freedb id: 08025603\n"
#ifdef PELMORA_HAVE_DISCID
                                "  MusicBrainz id: ohhlX44vA82K1SAvWfO52oJ_ZxQ-\n";
#else
                                "  MusicBrainz id: none\n";
#endif

    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunDiscIdCommand({}, Loop, out, err, 0), 0);
    EXPECT_EQ(out.str(), example);
    EXPECT_EQ(err.str(), "");

    // A drive that knows it has no disc is not waited for; a name that is no drive is answered with
    // the names there are.
    out.str("");
    EXPECT_EQ(
        RunDiscIdCommand({ "/dev/sr1", "/dev/sr0", "/dev/nothing", "/dev/sr1" }, Loop, out, err, 600000), 1);
    EXPECT_EQ(out.str(), example + "\n" + example);
    EXPECT_EQ(err.str(),
        "pelmora: no disc in /dev/sr0\n"
        "pelmora: no drive /dev/nothing; the drives and disc images are: /dev/sr0, /dev/sr1\n");

    // A name is printed so that it cannot start a line of its own.
    Drives->AddDrive("a\n  freedb id: 00000000\x1b[2J\\").Insert(ExampleDisc());
    out.str("");
    err.str("");
    EXPECT_EQ(RunDiscIdCommand({ "a\n  freedb id: 00000000\x1b[2J\\", "b\nc" }, Loop, out, err, 0), 1);
    const std::string told = out.str();
    EXPECT_EQ(told.substr(0, told.find('\n')), "a\\n  freedb id: 00000000\\x1b[2J\\\\:");
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 4);
    EXPECT_EQ(err.str(),
        "pelmora: no drive b\\nc; the drives and disc images are: /dev/sr0, /dev/sr1, "
        "a\\n  freedb id: 00000000\\x1b[2J\\\\\n");

    out.str("");
    err.str("");
    WriteFile(SettingsFile(), "[CDPlayer_TabSheet]\nCDDrive=7\n");
    EXPECT_EQ(RunDiscIdCommand({}, Loop, out, err, 0), 1);
    EXPECT_EQ(err.str(), "pelmora: no CD drive or disc image\n");
    // Read, never written.
    EXPECT_EQ(ReadFile(SettingsFile()), "[CDPlayer_TabSheet]\nCDDrive=7\n");
}

#ifdef PELMORA_HAVE_CDIO
// An image of three silent tracks at 00:00, 00:10 and 00:22 of 30 seconds of audio: starts 150,
// 900 and 1800, lead-out 2400. freedb: the start seconds 2, 12 and 24 have the digit sums 2, 3 and
// 6 (11, 0x0b), 32 - 2 = 30 seconds (0x001e), three tracks: 0b001e03. Identity: 00:02:00, 00:12:00
// and 00:24:00 give 512 + 3072 + 6144 = 9728, section 2600. MusicBrainz: SHA-1 of "01" "03"
// "00000960" "00000096" "00000384" "00000708" and 96 times "00000000": bWmGH7qT_4nr_F5iu3NusoPcNDo-.
TEST(DiscIdProgramTest, TheProgramTellsTheIdsWithoutTheLockAndWithoutADesktop)
{
    const fs::path folder = fs::temp_directory_path() / ("pelmora-disc-id-" + std::to_string(getpid()));
    fs::remove_all(folder);
    const fs::path discs = folder / "data" / "pelmora" / "discs";
    fs::create_directories(discs);
    // The lock is met in a runtime folder of the test's own: without it the copies would fall back
    // to the one in /tmp that every copy of this user's shares.
    fs::create_directory(folder / "runtime");
    fs::permissions(folder / "runtime", fs::perms::owner_all);
    std::ofstream(discs / "three.bin", std::ios::binary) << std::string(2250 * 2352, '\0');
    std::ofstream(discs / "three.cue") << "TITLE \"Three\"\nFILE \"three.bin\" BINARY\n"
                                          "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                          "  TRACK 02 AUDIO\n    INDEX 01 00:10:00\n"
                                          "  TRACK 03 AUDIO\n    INDEX 01 00:22:00\n";

    std::vector<std::string> environment {
        "HOME=" + (folder / "home").string(),
        "XDG_CONFIG_HOME=" + (folder / "config").string(),
        "XDG_DATA_HOME=" + (folder / "data").string(),
        "XDG_STATE_HOME=" + (folder / "state").string(),
        "XDG_CACHE_HOME=" + (folder / "cache").string(),
        "XDG_RUNTIME_DIR=" + (folder / "runtime").string(),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/pelmora-no-session-bus",
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/pelmora-no-system-bus",
        "PATH=/usr/bin:/bin",
    };
    // No DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM: a start that wanted the desktop would fail.
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    struct TRun {
        pid_t Pid;
        int Input;
        int Output;
    };
    const auto spawn = [&](std::vector<std::string> args, unsigned alarmSeconds = 60) {
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int input[2];
        int output[2];
        EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(input[0], STDIN_FILENO);
            dup2(output[1], STDOUT_FILENO);
            alarm(alarmSeconds);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        return TRun { pid, input[1], output[0] };
    };
    const auto readAll = [](int fd) {
        std::string text;
        char buffer[512];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    };
    const auto end = [](TRun& run) {
        close(run.Input);
        close(run.Output);
        int status = 0;
        waitpid(run.Pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };

    // A running copy holds the single-instance lock.
    TRun running = spawn({ PELMORA_INSTANCE_PROBE });
    ASSERT_EQ(write(running.Input, "g", 1), 1);
    char said[7] = {};
    ASSERT_EQ(read(running.Output, said, 6), 6);
    ASSERT_EQ(std::string(said), "first\n");

    // An image is named by its file name, as the drive box shows it.
    const std::string cue = "three.cue";
    TRun ids = spawn({ PELMORA_PROGRAM, "--disc-id", cue });
    close(ids.Input);
    ids.Input = -1;
    EXPECT_EQ(readAll(ids.Output),
        cue
            + ":\n  cdplayer.ini section: [2600]\n  freedb id: 0b001e03\n"
#ifdef PELMORA_HAVE_DISCID
              "  MusicBrainz id: bWmGH7qT_4nr_F5iu3NusoPcNDo-\n");
#else
              "  MusicBrainz id: none\n");
#endif
    EXPECT_EQ(end(ids), 0);

    // Names of what is no image (a FIFO, a link to /dev/zero): no drive, at once, no endless read.
    ASSERT_EQ(mkfifo((discs / "pipe.cue").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", discs / "zero.cue");
    TRun hostile = spawn({ PELMORA_PROGRAM, "--disc-id", "pipe.cue", "zero.cue", cue });
    close(hostile.Input);
    hostile.Input = -1;
    EXPECT_NE(readAll(hostile.Output).find(cue + ":\n  cdplayer.ini section: [2600]\n"), std::string::npos);
    EXPECT_EQ(end(hostile), 1);
    // The name may follow an equals sign; an image that cannot be played is answered at once, not
    // after the wait for a drive's disc (ten seconds, past this run's alarm).
    std::ofstream(discs / "gone.cue")
        << "FILE \"gone.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    ids = spawn({ PELMORA_PROGRAM, "--disc-id=" + cue, "gone.cue" }, 8);
    close(ids.Input);
    ids.Input = -1;
    EXPECT_EQ(readAll(ids.Output).substr(0, cue.size() + 2), cue + ":\n");
    EXPECT_EQ(end(ids), 1);
    EXPECT_EQ(end(running), 0);
    // No settings file was written, nothing was cached.
    EXPECT_FALSE(fs::exists(folder / "config"));
    EXPECT_FALSE(fs::exists(folder / "cache"));
    fs::remove_all(folder);
}
#endif

} // namespace
