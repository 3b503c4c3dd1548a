// The whole program on real drives, through libcdio's Linux driver against the fake CD drive:
// a drive slow to take its first look at the disc, at start-up and when the user turns to it;
// pelmora --disc-id on a drive without a disc or spinning one up.
// The fake drive keeps its time on the virtual clock, so a look that takes a while waits for the
// test to move the clock; the program meanwhile goes on.
#include "SteppedLoop.h"
#include "fakedrive/FakeScenario.h"
#include "player/PlayerFixture.h"

#include "platform/audio/NullSink.h"
#include "platform/mci/cdio/CdioDriveProvider.h"

#include <QProcess>

#include <cstring>

namespace {

class PlayerRealDriveTest : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        Application().SetLoop(&Stepped);
        TMciService::Instance().Reset();
        ScenarioPath = (Home / "scenario").string();
        LogPath = (Home / "drive.log").string();
        Scenario.Disc().Tracks = { FakeAudio(2250), FakeAudio(1500), FakeAudio(750) };
        Scenario.Drive("/dev/sr0");
        PelmoraFakeDriveUse(ScenarioPath.c_str(), LogPath.c_str());
        FakeDriveClock(&Stepped);
        Cdio = std::make_shared<TCdioDriveProvider>(Stepped, [this]() -> std::unique_ptr<TAudioSink> {
            auto sink = std::make_unique<TNullSink>(Stepped);
            sink->Open();
            return sink;
        });
        TMciService::Instance().RegisterProvider(Cdio);
    }

    void TearDown() override
    {
        Stepped.Release();
        EndProgram();
        TMciService::Instance().Reset();
        Cdio.reset();
        FakeDriveClock<TSteppedLoop>(nullptr);
        PelmoraFakeDriveUse(nullptr, nullptr);
        PlayerFixture::TearDown();
    }

    void Write() { ASSERT_TRUE(Scenario.Write(ScenarioPath)); }

    // Moves the clock on in steps the drive's worker keeps up with, until done or ms have passed.
    bool AdvanceUntil(std::int64_t ms, const std::function<bool()>& done)
    {
        return Stepped.AdvanceInStep(ms, 20, 1, done) && done();
    }
    // The same once the drive has looked: its worker then waits in real time, and only the
    // program's timers need the clock.
    bool RunUntil(std::int64_t ms, const std::function<bool()>& done)
    {
        for (std::int64_t run = 0; run < ms && !done(); run += 20) {
            Stepped.Advance(20);
            Stepped.ProcessMessages();
        }
        return done();
    }
    bool Looked() { return !Form->CDP->FirstLookPending(); }

    TSteppedLoop Stepped;
    TFakeScenario Scenario;
    std::string ScenarioPath, LogPath;
    std::shared_ptr<TCdioDriveProvider> Cdio;
};

struct TSlowLookCase {
    const char* Name;
    int LookMs; // how long the drive takes to read the disc's table of contents
    const char* Settings;
    const char* FirstPicture; // once the look has answered, before the first disc check
    bool Played; // by the auto-play rules, at the first disc check after the look
};

class PlayerSlowLookTest : public PlayerRealDriveTest,
                           public ::testing::WithParamInterface<TSlowLookCase> { };

// Start-up does not wait on the drive: the form is up while the drive still looks. A disc found
// within 750 ms counts as in the drive at start-up (the tip's first tick and the watch's first
// disc check come after it): automatic play on insertion leaves it alone, play at start plays
// it. One found later comes in as an insertion, and automatic play plays it.
TEST_P(PlayerSlowLookTest, StartUpWaitsForTheFirstLookOnTheLoopNotOnTheDesktop)
{
    const TSlowLookCase& c = GetParam();
    Scenario.Drive().TocMs = c.LookMs;
    Write();
    WriteFile(SettingsFile(), std::string("[CDPlayer_TabSheet]\n") + c.Settings);
    Start();
    EXPECT_FALSE(Looked());
    EXPECT_EQ(Picture(), "Pelmora");

    ASSERT_TRUE(AdvanceUntil(c.LookMs + 100, [&] { return Looked(); }));
    ASSERT_TRUE(RunUntil(DiscCheckMs, [&] { return Picture() != "Pelmora"; }));
    EXPECT_EQ(Picture(), c.FirstPicture);
    EXPECT_FALSE(Form->CDP->DiscPresent());
    // The disc check after the look, and the first play's start.
    ASSERT_TRUE(RunUntil(2 * DiscCheckMs, [&] { return Form->CDP->DiscPresent(); }));
    RunUntil(WatchTickMs, [] { return false; });
    EXPECT_EQ(Form->CDP->GetMode() == cdmPlaying, c.Played);
    EXPECT_EQ(Picture(), c.Played ? "Play" : "Stop");
    EXPECT_TRUE(Errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerSlowLookTest,
    ::testing::Values(TSlowLookCase { "AutoPlayQuickLook", 300, "AutoPlay_CheckBox=1\nAllPlay_CheckBox=1\n",
                          "Stop", false },
        TSlowLookCase { "PlayAtStartQuickLook", 300, "RunPlay_CheckBox=1\n", "Stop", true },
        TSlowLookCase {
            "AutoPlaySlowLook", 1000, "AutoPlay_CheckBox=1\nAllPlay_CheckBox=1\n", "NoCD", true }),
    [](const ::testing::TestParamInfo<TSlowLookCase>& info) { return std::string(info.param.Name); });

// A drive turned to in the dialog takes its first look while the program goes on; its disc comes
// in as an insertion as soon as the look answers, not a disc check later.
TEST_F(PlayerRealDriveTest, ADriveTurnedToBringsItsDiscInWhenItsLookAnswers)
{
    Scenario.Drive().Disc.clear();
    Scenario.Drive("/dev/sr1").TocMs = 500;
    Write();
    Start();
    ASSERT_TRUE(Stepped.WaitUntil([&] { return Looked(); }));
    ASSERT_TRUE(RunUntil(DiscCheckMs, [&] { return Picture() == "NoCD"; }));
    ASSERT_EQ(Form->CDP->Drives().IndexOf("/dev/sr1"), 1);

    OpenDialog();
    Pick(Form->CDDrive, 1);
    Press(Form->OK_Button);
    EXPECT_EQ(Form->DriveName, "/dev/sr1");
    EXPECT_FALSE(Looked());
    EXPECT_EQ(Picture(), "NoCD");

    ASSERT_TRUE(AdvanceUntil(1000, [&] { return Looked(); }));
    EXPECT_TRUE(Form->CDP->DiscPresent());
    EXPECT_EQ(PlayListText(), "1 2 3");
    EXPECT_EQ(Picture(), "Stop");
    EXPECT_TRUE(Errors.empty());
}

struct TDiscIdCase {
    const char* Name;
    std::function<void(TFakeDriveSettings&)> Drive;
    int Status;
    const char* Out; // the start of what it prints
    const char* Err;
};

// pelmora --disc-id answers a drive without a disc at once, as it does an open tray, and waits
// for a drive spinning a disc up only while the drive says it is becoming ready. The program's
// wait for a disc is ten seconds: a run that takes it fails on the bound.
TEST_F(PlayerRealDriveTest, DiscIdAnswersAnEmptyDriveAtOnceAndWaitsOnlyForOneSpinningUp)
{
    const TDiscIdCase cases[] = {
        { "no disc", [](TFakeDriveSettings& d) { d.Disc.clear(); }, 1, "", "pelmora: no disc in /dev/sr0\n" },
        { "tray open", [](TFakeDriveSettings& d) { d.TrayOpen = true; }, 1, "",
            "pelmora: no disc in /dev/sr0\n" },
        { "spinning up", [](TFakeDriveSettings& d) { d.ReadyAfterMs = 1000; }, 0,
            "/dev/sr0:\n  cdplayer.ini section: [", "" },
    };
    for (const TDiscIdCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeScenario scenario = Scenario;
        c.Drive(scenario.Drive());
        ASSERT_TRUE(scenario.Write(ScenarioPath));
        QProcess program;
        QProcessEnvironment environment;
        for (const auto& [name, value] : std::initializer_list<std::pair<const char*, std::string>> {
                 { "HOME", (Home / "home").string() }, { "XDG_CONFIG_HOME", (Home / "config").string() },
                 { "XDG_DATA_HOME", (Home / "data").string() },
                 { "XDG_STATE_HOME", (Home / "state").string() },
                 { "XDG_CACHE_HOME", (Home / "cache").string() }, { "PATH", "/usr/bin:/bin" },
                 { "LD_PRELOAD", PELMORA_FAKEDRIVE_LIBRARY }, { "PELMORA_FAKEDRIVE", ScenarioPath },
                 { "PELMORA_FAKEDRIVE_LOG", LogPath } })
            environment.insert(QString::fromUtf8(name), QString::fromStdString(value));
        // A sanitizer build's program takes the fake drive before its own runtime.
        for (const char* sanitizer : { "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS" }) {
            if (const char* options = std::getenv(sanitizer))
                environment.insert(QString::fromUtf8(sanitizer), QString::fromUtf8(options));
        }
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
            environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
        program.setProcessEnvironment(environment);
        program.start(
            QStringLiteral(PELMORA_PROGRAM), { QStringLiteral("--disc-id"), QStringLiteral("/dev/sr0") });
        ASSERT_TRUE(program.waitForFinished(8000));
        EXPECT_EQ(program.exitCode(), c.Status);
        EXPECT_EQ(program.readAllStandardOutput().toStdString().substr(0, std::strlen(c.Out)), c.Out);
        EXPECT_EQ(program.readAllStandardError().toStdString(), c.Err);
    }
}

} // namespace
