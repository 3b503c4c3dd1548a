// Start-up and the program's lifecycle: the first state by the drive, the degraded start, the
// hidden dialog and its closing, quitting, and the single-instance guard across real processes.
#include "player/PlayerFixture.h"

#include "player/Version.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <set>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <utility>

// Starts the program in two ways. The first tests run it inside the test process on the fixture's
// simulated drive and loop, and check the form, the menus, the stored settings and the commands
// the drive received. The later ones start real processes through Spawn, which gives each a
// private folder and environment, and talk to them over pipes: a probe gets one letter and answers
// with one line. There output has to be read before End, which closes both pipes and then collects
// the exit status.
extern char** environ;

namespace {

using PlayerStartupTest = PlayerFixture;

// The items the start-up tests check as a group; Pause and Eject follow other rules and are
// checked apart. The pointers belong to the form passed in, so the list is fetched anew after each
// start.
std::vector<TMenuItem*> PlayerItems(const TPropertyForm& form)
{
    return { form.Play, form.Stop, form.Next, form.Previous, form.List, form.Shuffle, form.Single_Repeat,
        form.All_Repeat };
}

// The state expected right after start-up, before the clock is moved on.
struct TStartCase {
    const char* Name;
    bool Disc;
    bool AutoPlay;
    const char* Picture;
    int InsertCount;
    int LastTrack;
    bool PlayerItemsEnabled;
    int DoorCloseCommands;
};

TEST_F(PlayerStartupTest, FirstStateFollowsTheDiscInTheDrive)
{
    // An open, empty drive is closed with a single command and counts as having no disc. A disc
    // already in the drive is not played even with automatic play on: the picture stays at "Stop",
    // and what differs is the insert count, 0 instead of 1.
    const TStartCase cases[] = {
        { "empty drive with its door open", false, false, "NoCD", 1, 0, false, 1 },
        { "music disc, auto play off", true, false, "Stop", 1, 3, true, 0 },
        { "music disc, auto play on", true, true, "Stop", 0, 3, true, 0 },
    };
    for (const TStartCase& c : cases) {
        // The simulated drive outlives the program, so the disc of the case before has to be taken
        // out first.
        Drive->Remove();
        if (c.Disc)
            Drive->Insert(
                TSimDisc::Audio({ MCI_MAKE_MSF(3, 0, 0), MCI_MAKE_MSF(4, 0, 0), MCI_MAKE_MSF(5, 0, 0) }));
        else
            Drive->SetDoor(true);
        WriteFile(SettingsFile(),
            std::string("[CDPlayer_TabSheet]\nAutoPlay_CheckBox=") + (c.AutoPlay ? "1" : "0"));
        // Commands from earlier cases would otherwise be counted among the door commands below.
        Drive->ClearLog();
        StartAgain();

        EXPECT_TRUE(Errors.empty()) << c.Name;
        EXPECT_EQ(Picture(), c.Picture) << c.Name;
        EXPECT_EQ(Form->DriveName, "/dev/sr0") << c.Name;
        EXPECT_EQ(Form->InsertCount, c.InsertCount) << c.Name;
        EXPECT_EQ(Form->LastTrack, c.LastTrack) << c.Name;
        EXPECT_TRUE(Form->DoorOpenNext) << c.Name;
        EXPECT_FALSE(Drive->DoorOpen()) << c.Name;
        const std::vector<TMciCommand> sets = Sent(MCI_SET);
        // MCI_SET serves for more than the door, so the commands are counted by their flag and not
        // by their number.
        const int doorCloses = static_cast<int>(std::count_if(sets.begin(), sets.end(),
            [](const TMciCommand& command) { return (command.Flags & MCI_SET_DOOR_CLOSED) != 0; }));
        EXPECT_EQ(doorCloses, c.DoorCloseCommands) << c.Name;
        for (TMenuItem* item : PlayerItems(*Form)) {
            // Previous is expected to be disabled even with a disc in the drive; the other items
            // follow the case.
            const bool expected = c.PlayerItemsEnabled && item != Form->Previous;
            EXPECT_EQ(item->Enabled(), expected) << c.Name << ": " << item->Name();
        }
        EXPECT_FALSE(Form->Pause->Enabled()) << c.Name;
        EXPECT_TRUE(Form->Eject->Enabled()) << c.Name;
        EXPECT_EQ(Form->AllPlay_CheckBox->isEnabled(), c.AutoPlay) << c.Name;
        EXPECT_EQ(Stored("CDPlayer_TabSheet", "CDDrive"), "0") << c.Name;
    }
}

struct TDegradedCase {
    const char* Name;
    bool Drives;
    const char* File; // nullptr: none
    const char* Error;
};

// The stored drive names no drive: FormCreate ends at the engine's Open, and every later step,
// the write-back included, is left out.
TEST_F(PlayerStartupTest, StoredDriveThatIsNotThereEndsStartUpAtTheOpen)
{
    // The number in brackets is the index that was asked for: -1 when nothing was stored and there
    // is no drive to select, otherwise the stored number. The stored CDTimeMode=2 is there to show
    // that it is not applied: the engine must still be at its default mode.
    const TDegradedCase cases[] = {
        { "no drive, first start", false, nullptr, "ﾘｽﾄのｲﾝﾃﾞｯｸｽが範囲を超えています (-1)" },
        { "no drive, drive 0 stored", false,
            "[CDPlayer_TabSheet]\nCDDrive=0\n[Other_TabSheet]\nCDTimeMode=2\n",
            "ﾘｽﾄのｲﾝﾃﾞｯｸｽが範囲を超えています (0)" },
        { "one drive, drive 3 stored", true,
            "[CDPlayer_TabSheet]\nCDDrive=3\n[Other_TabSheet]\nCDTimeMode=2\n",
            "ﾘｽﾄのｲﾝﾃﾞｯｸｽが範囲を超えています (3)" },
    };
    for (const TDegradedCase& c : cases) {
        // Drops the drive the fixture registered, so that the program sees only what the case
        // offers.
        TMciService::Instance().Reset();
        auto provider = std::make_shared<TSimulatedDriveProvider>(Loop);
        if (c.Drives)
            provider->AddDrive("/dev/sr0")
                .Insert(TSimDisc::Audio({ MCI_MAKE_MSF(3, 0, 0), MCI_MAKE_MSF(4, 0, 0) }));
        TMciService::Instance().RegisterProvider(provider);
        // Start-up must find no file in the case that stores none, and the check at the end needs
        // to know that any file found was made by this start.
        std::filesystem::remove(SettingsFile());
        if (c.File)
            WriteFile(SettingsFile(), c.File);
        StartAgain();

        EXPECT_EQ(Errors, std::vector<std::string> { c.Error }) << c.Name;
        EXPECT_EQ(Picture(), "Pelmora") << c.Name;
        EXPECT_EQ(Form->DriveName, "") << c.Name;
        EXPECT_EQ(Form->CDP->TimeMode(), cdpTrackPast) << c.Name;
        EXPECT_EQ(Form->CDP->DeviceID(), 0) << c.Name;
        // No step has set the items by a disc, so all but Next and Previous are enabled, even with
        // no drive at all.
        for (TMenuItem* item : PlayerItems(*Form))
            EXPECT_EQ(item->Enabled(), item != Form->Next && item != Form->Previous)
                << c.Name << ": " << item->Name();
        EXPECT_TRUE(Form->Restart->Enabled()) << c.Name;
        if (c.File)
            EXPECT_EQ(ReadFile(SettingsFile()), c.File) << c.Name;
        else
            EXPECT_FALSE(std::filesystem::exists(SettingsFile())) << c.Name;
        // Three seconds of timer ticks add no further message to the one from the start.
        Advance(3000);
        EXPECT_EQ(Errors.size(), 1u) << c.Name << ": the program goes on";
    }
}

TEST_F(PlayerStartupTest, OKAfterADegradedStartOpensTheDriveTheDialogShows)
{
    Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(3, 0, 0), MCI_MAKE_MSF(4, 0, 0) }));
    WriteFile(SettingsFile(), "[CDPlayer_TabSheet]\nCDDrive=3\n");
    Start();
    ASSERT_EQ(Errors.size(), 1u);
    OpenDialog();
    // The stored index 3 fits no entry, and the dialog shows the one drive there is. OK then opens
    // that drive and stores its index, 0, in place of the 3.
    EXPECT_EQ(Form->CDDrive->currentText(), "/dev/sr0");
    Press(Form->OK_Button);
    // Still the one message from start-up: OK added none.
    EXPECT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Form->DriveName, "/dev/sr0");
    EXPECT_EQ(Picture(), "Stop");
    EXPECT_EQ(Form->LastTrack, 2);
    EXPECT_EQ(Stored("CDPlayer_TabSheet", "CDDrive"), "0");
}

struct TPlatformCase {
    DWORD PlatformId;
    bool RestartEnabled;
};

TEST_F(PlayerStartupTest, RestartIsDisabledOnTheNTPlatformButStillShown)
{
    for (const TPlatformCase c : { TPlatformCase { VER_PLATFORM_WIN32_NT, false },
             TPlatformCase { VER_PLATFORM_WIN32_WINDOWS, true } }) {
        // Set before the start, since the item's state is checked straight after it.
        Exit.PlatformId = c.PlatformId;
        StartAgain();
        EXPECT_EQ(Form->Restart->Enabled(), c.RestartEnabled) << c.PlatformId;
        EXPECT_TRUE(Form->Restart->Visible()) << c.PlatformId;
    }
}

TEST_F(PlayerStartupTest, NothingIsShownAtStartOrAfterTheFirstDiscReport)
{
    Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(3, 0, 0) }));
    Start();
    // Long enough for the first disc report, after which a window could have been brought up.
    Advance(5000);
    // The list includes hidden windows too, so each one is asked whether it shows.
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->isVisible()) << widget->metaObject()->className();
    EXPECT_EQ(Form->windowTitle(), "Pelmoraのプロパティ");
    EXPECT_EQ(Application().Title(), "Pelmoraのプロパティ");
}

TEST_F(PlayerStartupTest, VersionRecordNamesTheApplicationAndAddsNothingToWindowTitles)
{
    ApplyVersionInfo(*QCoreApplication::instance());
    // A new version number has to be entered here in its four-part form and in the command-line
    // test as "pelmora 0.16" is there.
    EXPECT_EQ(QCoreApplication::applicationVersion(), "0.16.0.0");
    EXPECT_EQ(QCoreApplication::organizationName(), "Varnholt");
    // An explicit display name would be appended to every title on X11 ("… — Pelmora").
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
}

TEST_F(PlayerStartupTest, WindowManagersCloseHidesTheDialogWithItsEditsAndTheProgramRunsOn)
{
    Start();
    // Read after the start, because start-up itself rewrites the file; from here on it must not
    // change.
    const std::string stored = ReadFile(SettingsFile());
    OpenDialog();
    ASSERT_TRUE(Form->isVisible());
    Toggle(Form->Eject_CheckBox);

    // Neither Esc nor Enter presses a button, wherever the focus is.
    for (QWidget* focus :
        { static_cast<QWidget*>(Form->OK_Button), static_cast<QWidget*>(Form->Cancel_Button) }) {
        for (const Qt::Key key : { Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter }) {
            // Sent straight to the button, so the test does not depend on which widget the window
            // system has given the focus.
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(focus, &press);
            EXPECT_TRUE(Form->isVisible()) << key;
        }
    }
    // The edit is still pending, so no key press has saved it or cancelled it.
    EXPECT_TRUE(Form->Save_Button->isEnabled());

    // close() returns false because the close request is turned down; the dialog hides itself
    // instead and the program goes on.
    EXPECT_FALSE(Form->close());
    EXPECT_FALSE(Form->isVisible());
    EXPECT_FALSE(Application().Terminated());
    EXPECT_EQ(ReadFile(SettingsFile()), stored);

    OpenDialog();
    // Hiding by the window manager is not a cancel: the unsaved tick and the enabled Save button
    // are there again.
    EXPECT_TRUE(Form->Eject_CheckBox->isChecked());
    EXPECT_TRUE(Form->Save_Button->isEnabled());
    EXPECT_TRUE(Errors.empty());
}

TEST_F(PlayerStartupTest, DialogShowsAtItsDefaultPlaceThenWhereItWasLeftAlwaysOnTheScreen)
{
    Start();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    OpenDialog();
    // The exact place is checked only where the whole dialog fits. It reaches to 245 + 423 = 668
    // across and 477 + 225 = 702 down, so a screen 600 high skips this and gets only the check
    // below.
    if (area.contains(QRect(245, 477, 423, 225))) {
        EXPECT_EQ(Form->pos(), QPoint(245, 477));
    }
    EXPECT_TRUE(area.contains(Form->frameGeometry())) << "a small display";

    // Moved by the user, hidden, shown again: the same place and page.
    Form->move(100, 50);
    Form->PageControl->setCurrentWidget(Form->Other_TabSheet);
    Press(Form->Cancel_Button);
    OpenDialog();
    EXPECT_EQ(Form->pos(), QPoint(100, 50));
    EXPECT_EQ(Form->PageControl->currentWidget(), Form->Other_TabSheet);

    // Left partly off the screen (or on a screen that has gone since): brought back onto it.
    Form->move(area.right() - 100, area.bottom() - 50);
    // The dialog now starts 100 pixels from the right edge and 50 from the bottom, far less than
    // its size. Closing it there makes that the place it was left at.
    Press(Form->OK_Button);
    OpenDialog();
    EXPECT_TRUE(area.contains(Form->frameGeometry()));
}

// However long start-up takes after the drive is opened (a settings write to a slow disk, a drive
// spinning up), the tip's first tick comes before the engine's first disc check: run play finds a
// music disc's label read and plays it.
TEST_F(PlayerStartupTest, RunPlayStartsTheDiscHoweverLongStartUpTakes)
{
    for (const std::int64_t cost : { 0, 150, 300, 1100, 2500 }) {
        SCOPED_TRACE(cost);
        WriteFile(SettingsFile(), "[CDPlayer_TabSheet]\nRunPlay_CheckBox=1\n");
        Drive->Remove();
        Drive->Insert(Disc(3));
        // The old program is ended before the hook is set, so that its last commands cannot use up
        // the one delay.
        EndProgram();
        bool slow = true;
        Drive->OnCommand = [&](const TMciCommand&) {
            // The exchange turns the flag off on its first use, so only the first command of this
            // start stalls, by the given time.
            if (std::exchange(slow, false))
                Loop.Stall(cost);
        };
        Start();
        // The hook refers to locals of this pass and has to be gone before they are.
        Drive->OnCommand = nullptr;
        Drive->ClearLog();
        Advance(DiscCheckMs + TipTickMs);
        EXPECT_TRUE(Drive->Playing());
        // Exactly one play command: neither the tip's tick nor the disc check that follows starts
        // the disc a second time.
        EXPECT_EQ(Sent(MCI_PLAY).size(), 1u);
        EXPECT_EQ(Picture(), "Play");
        EXPECT_TRUE(Errors.empty());
    }
}

// PlayingAfter is false in both cases, as a paused drive does not play either; ModeAfter is what
// tells them apart.
struct TQuitCase {
    const char* Name;
    bool Pause;
    bool PlayingAfter;
    DWORD ModeAfter;
};

TEST_F(PlayerStartupTest, QuitStopsAPlayingDriveAndLeavesAPausedOne)
{
    for (const TQuitCase c : { TQuitCase { "playing", false, false, MCI_MODE_STOP },
             TQuitCase { "paused", true, false, MCI_MODE_PAUSE } }) {
        Drive->Remove();
        Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(3, 0, 0), MCI_MAKE_MSF(4, 0, 0) }));
        // The case before ended with the application terminated, so the loop is set again before
        // the next start.
        Application().SetLoop(&Loop);
        StartAgain();
        UntilDiscCheck();
        Form->CDP->Play();
        Advance(2000);
        ASSERT_TRUE(Drive->Playing()) << c.Name;
        if (c.Pause)
            Form->CDP->Pause();
        // Cleared after the pause, so that the stop commands counted below come from quitting
        // alone.
        Drive->ClearLog();
        RightClick(Form->Exit);
        EXPECT_TRUE(Application().Terminated()) << c.Name;
        EXPECT_EQ(Drive->Playing(), c.PlayingAfter) << c.Name;
        EXPECT_EQ(Drive->Mode(), c.ModeAfter) << c.Name;
        // Quitting sends one stop to a playing drive and none to a paused one, which therefore
        // keeps its paused mode.
        EXPECT_EQ(Sent(MCI_STOP).size(), c.Pause ? 0u : 1u) << c.Name;
    }
}

// Processes of their own: the lock probe, the settings probe, or the program itself.
class ChildProcessTest : public ::testing::Test {
protected:
    // The test's ends of a child's two pipes. -1 stands for no descriptor: a test that closes
    // Input early sets it to -1, so that End cannot close a descriptor that has since been given
    // to something else.
    struct TChild {
        pid_t Pid = -1;
        int Input = -1; // its standard input
        int Output = -1; // its standard output and error
    };

    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so it needs a writable string, and the
        // folder is kept only afterwards.
        std::string folder = (std::filesystem::temp_directory_path() / "pelmora-guard-XXXXXX").string();
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        Folder = folder;
        std::filesystem::create_directory(Folder / "runtime");
        // The XDG rules want a runtime folder that only its owner can use.
        std::filesystem::permissions(Folder / "runtime", std::filesystem::perms::owner_all);
        // The copies meet in a runtime folder of the test's own, never the user's running player;
        // the buses point at nothing, whatever a copy that got past the guard would try.
        for (char** variable = environ; *variable; ++variable) {
            // The inherited XDG_ and DBUS_ variables are left out, so the values added below are
            // the only ones the child can find.
            if (std::strncmp(*variable, "XDG_", 4) != 0 && std::strncmp(*variable, "DBUS_", 5) != 0)
                Environment.push_back(*variable);
        }
        Environment.push_back("XDG_RUNTIME_DIR=" + (Folder / "runtime").string());
        Environment.push_back("XDG_CONFIG_HOME=" + (Folder / "config").string());
        Environment.push_back("XDG_DATA_HOME=" + (Folder / "data").string());
        Environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/pelmora-no-system-bus");
        Environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/pelmora-no-session-bus");
        Environment.push_back("QT_QPA_PLATFORM=offscreen");
    }

    void TearDown() override { std::filesystem::remove_all(Folder); }

    // Starts the program; a copy still running after watchdogSeconds is ended by its own alarm,
    // so a guard that failed shows as a failure, never as a hang.
    TChild Spawn(const char* program, unsigned watchdogSeconds, std::vector<std::string> args = {})
    {
        // The pointers lead into Environment and args, which must stay unchanged until execve.
        // Both arrays are built before the fork, so that the child has no memory to allocate, and
        // each ends with the null pointer execve looks for.
        std::vector<char*> envp;
        for (std::string& variable : Environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::vector<char*> argv { const_cast<char*>(program) };
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int input[2];
        int output[2];
        // Close-on-exec keeps these ends out of children started later. Otherwise a later copy
        // would hold an earlier one's input open, and closing it here would not end that input.
        // The copies dup2 makes do not carry the flag, so the child keeps its standard streams.
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
            return {};
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(input[0], STDIN_FILENO);
            dup2(output[1], STDOUT_FILENO);
            dup2(output[1], STDERR_FILENO);
            // A pending alarm survives execve, so it also ends a program that knows nothing of it;
            // End then reports "signal 14".
            alarm(watchdogSeconds);
            execve(program, argv.data(), envp.data());
            // Reached only if execve failed. _exit leaves without running the exit handlers or
            // flushing the buffers copied from the test process.
            _exit(127);
        }
        // The child's ends have to be closed here: with a write end still open in the test,
        // ReadAll would never see the end of the output.
        close(input[0]);
        close(output[1]);
        return { pid, input[1], output[0] };
    }

    // Reads one byte at a time so that nothing past the line feed is taken from the pipe. At the
    // end of the output it returns what it has, which may be empty.
    static std::string ReadLine(int fd)
    {
        std::string line;
        char c = 0;
        while (read(fd, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

    // Returns only when the last write end is closed, in practice when the child has ended, so the
    // watchdog also bounds this wait.
    static std::string ReadAll(int fd)
    {
        std::string text;
        char buffer[512];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }

    // "exit N" or "signal N".
    static std::string End(TChild& child)
    {
        // The input is closed before the wait: a child reading from it gets its end of file and
        // can finish, where waiting first could block both sides.
        close(child.Input);
        close(child.Output);
        int status = 0;
        waitpid(child.Pid, &status, 0);
        return WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                 : "signal " + std::to_string(WTERMSIG(status));
    }

    // Reads the bytes unchanged; a file that is not there gives an empty string and no error.
    static std::string ReadFile(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }

    // Hidden files are listed too, so a temporary file left behind shows up whatever its name. The
    // folder itself must exist, or the iterator throws.
    static std::set<std::string> Entries(const std::filesystem::path& folder)
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    std::filesystem::path Folder;
    // "NAME=value" strings, passed as the child's entire environment.
    std::vector<std::string> Environment;
};

using InstanceGuardTest = ChildProcessTest;
using SettingsWriterTest = ChildProcessTest;
using CommandLineTest = ChildProcessTest;

TEST_F(InstanceGuardTest, CopiesStartedAtTheSameMomentLetExactlyOneThrough)
{
    for (int round = 0; round < 5; ++round) {
        std::vector<TChild> copies;
        for (int i = 0; i < 8; ++i)
            copies.push_back(Spawn(PELMORA_INSTANCE_PROBE, 60));
        // All eight are running before the first gets its letter, which brings their attempts as
        // close together as possible.
        for (const TChild& copy : copies)
            ASSERT_EQ(write(copy.Input, "g", 1), 1);
        int first = 0;
        // No copy is ended until all have answered. If the winner were let go early, the lock
        // would be free again and a slower copy could rightly say "first" too.
        for (const TChild& copy : copies) {
            const std::string said = ReadLine(copy.Output);
            EXPECT_TRUE(said == "first" || said == "second") << said;
            first += said == "first" ? 1 : 0;
        }
        EXPECT_EQ(first, 1) << "round " << round;
        for (TChild& copy : copies)
            EXPECT_EQ(End(copy), "exit 0");
    }
}

TEST_F(InstanceGuardTest, SecondCopyOfTheProgramEndsAtOnceWithoutAWord)
{
    TChild running = Spawn(PELMORA_INSTANCE_PROBE, 60);
    ASSERT_EQ(write(running.Input, "g", 1), 1);
    // The second copy may start only after this answer; before it, the lock might not be taken
    // yet.
    ASSERT_EQ(ReadLine(running.Output), "first");

    TChild second = Spawn(PELMORA_PROGRAM, 30);
    close(second.Input);
    second.Input = -1;
    // Covers standard output and error, as both go into one pipe.
    EXPECT_EQ(ReadAll(second.Output), "");
    EXPECT_EQ(End(second), "exit 0");
    EXPECT_EQ(End(running), "exit 0");
    // Nothing of the program's own was made: it ended before its settings were looked for.
    EXPECT_FALSE(std::filesystem::exists(Folder / "config"));
}

// The command line: --help and --version answer and end; an option or an argument the program
// does not take is refused with one line and status 2; without a display the player says so in
// one line and ends with status 1 (Qt would abort with a page of advice). None of them takes the
// lock or writes anything. The options of Qt and the X toolkit that a session manager passes are
// let through as before.
TEST_F(CommandLineTest, AnswersRefusesAndSaysWhenThereIsNoDisplay)
{
    // The escape byte in an argument comes back as the four visible characters \x1b, so it cannot
    // drive the terminal. The -session pair gets past the option check and fails only at the
    // display, with status 1 where an unknown option gives 2.
    const struct {
        std::vector<std::string> Args;
        bool Display;
        std::string Said; // a prefix of what it says, standard output and error together
        bool OneLine;
        std::string Status;
    } cases[] = {
        { { "--help" }, true, "Usage: pelmora [--disc-id [DRIVE]...]\n", false, "exit 0" },
        { { "-h" }, true, "Usage: pelmora", false, "exit 0" },
        { { "--version" }, true, "pelmora 0.16\n", true, "exit 0" },
        { { "--frobnicate" }, true, "pelmora: unknown option --frobnicate (pelmora --help lists them)\n",
            true, "exit 2" },
        { { "--disc-id\x1b[2J" }, true, "pelmora: unknown option --disc-id\\x1b[2J", true, "exit 2" },
        { { "song.cue" }, true, "pelmora: unexpected argument song.cue", true, "exit 2" },
        { {}, false, "pelmora: no display to show the tray icon on", true, "exit 1" },
        { { "-session", "10d1a9e0c5" }, false, "pelmora: no display", true, "exit 1" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.empty() ? "(none)" : c.Args[0]);
        // Spawn reads the shared list, so the display variables are taken out for this one start
        // and put back straight after it. The offscreen platform has to go too, or Qt would start
        // without a display.
        const std::vector<std::string> saved = Environment;
        if (!c.Display) {
            std::erase_if(Environment, [](const std::string& variable) {
                return variable.rfind("QT_QPA_PLATFORM=", 0) == 0 || variable.rfind("DISPLAY=", 0) == 0
                    || variable.rfind("WAYLAND_DISPLAY=", 0) == 0;
            });
        }
        TChild child = Spawn(PELMORA_PROGRAM, 30, c.Args);
        Environment = saved;
        close(child.Input);
        child.Input = -1;
        const std::string said = ReadAll(child.Output);
        // If less was said than expected, substr returns the shorter text and the comparison fails
        // with the full output shown.
        EXPECT_EQ(said.substr(0, c.Said.size()), c.Said) << said;
        if (c.OneLine) {
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        }
        EXPECT_EQ(End(child), c.Status);
    }
    EXPECT_FALSE(std::filesystem::exists(Folder / "config"));
}

// As a package upgrade does it: the new binary is renamed over the one that runs.
TEST_F(SettingsWriterTest, CopyWhoseBinaryIsReplacedKeepsWritingItsOwnSettingsFile)
{
    const std::filesystem::path bin = Folder / "bin";
    std::filesystem::create_directory(bin);
    const std::filesystem::path program = bin / "pelmora";
    // The settings file takes its name from the binary: under this name the probe writes
    // pelmora.ini, where the next test finds SettingsProbe.ini.
    std::filesystem::copy_file(PELMORA_SETTINGS_PROBE, program);
    TChild copy = Spawn(program.c_str(), 60);
    // The copy must be up before its binary is replaced, or it might be started from the new one.
    ASSERT_EQ(ReadLine(copy.Output), "ready");

    std::filesystem::copy_file(PELMORA_SETTINGS_PROBE, bin / "pelmora.new");
    // The rename swaps the folder entry, while the running copy keeps the old file. On Linux its
    // /proc/self/exe then reads as the old path with " (deleted)" after it, which must not find
    // its way into the settings file's name.
    std::filesystem::rename(bin / "pelmora.new", program);
    ASSERT_EQ(write(copy.Input, "t", 1), 1);
    EXPECT_EQ(ReadLine(copy.Output), "saved");

    const std::filesystem::path folder = Folder / "config" / "pelmora";
    // Exactly one entry: no second settings file under a changed name and no temporary file left.
    EXPECT_EQ(Entries(folder), std::set<std::string> { "pelmora.ini" });
    EXPECT_EQ(
        TIniFile((folder / "pelmora.ini").string()).ReadString("CDPlayer_TabSheet", "Eject_CheckBox", ""),
        "1");
    EXPECT_EQ(End(copy), "exit 0");
}

// Each copy is killed at a step of its saving that varies from copy to copy: when the settings
// folder has seen a given number of files made, written or renamed into place.
TEST_F(SettingsWriterTest, CopyKilledWhileItSavesLeavesTheOldFileOrTheNewOneAndTheNextStartTidiesUp)
{
    const std::filesystem::path folder = Folder / "config" / "pelmora";
    const std::filesystem::path file = folder / "SettingsProbe.ini";
    std::string states[2]; // as first written, and with every setting the probe can reach ticked over
    {
        // An undisturbed run records the two contents that every later check compares with.
        TChild copy = Spawn(PELMORA_SETTINGS_PROBE, 60);
        ASSERT_EQ(ReadLine(copy.Output), "ready");
        states[0] = ReadFile(file);
        ASSERT_EQ(write(copy.Input, "t", 1), 1);
        ASSERT_EQ(ReadLine(copy.Output), "saved");
        states[1] = ReadFile(file);
        EXPECT_EQ(End(copy), "exit 0");
    }
    // Were both the same, the check after each kill could not tell an old file from a new one.
    ASSERT_NE(states[0], states[1]);

    for (int round = 0; round < 40; ++round) {
        TChild copy = Spawn(PELMORA_SETTINGS_PROBE, 60);
        ASSERT_EQ(ReadLine(copy.Output), "ready") << round;
        // This copy has just started after the kill of the round before, so anything left from
        // that broken save must be gone by now.
        EXPECT_EQ(Entries(folder), std::set<std::string> { file.filename() }) << "round " << round;

        const int watch = inotify_init1(IN_CLOEXEC);
        // The watch is in place before the copy is told to save, so that its first steps are
        // counted as well.
        ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO), 0);
        ASSERT_EQ(write(copy.Input, "l", 1), 1);
        // The product is reduced first, which gives 1 to 45: round 0 kills at 1, round 1 at 12,
        // round 4 at 45, round 5 at 11. As 11 and 45 share no factor, the 40 rounds all get
        // different numbers.
        const int killAt = 1 + round * 11 % 45;
        for (int seen = 0; seen < killAt;) {
            pollfd ready { watch, POLLIN, 0 };
            // Waits at most 30 seconds for the next event, so a copy that has stopped saving fails
            // the test and does not hang it.
            ASSERT_EQ(poll(&ready, 1, 30000), 1) << "round " << round << ": the copy stopped saving";
            alignas(inotify_event) char events[4096];
            const ssize_t n = read(watch, events, sizeof events);
            // One read can return several events, each a fixed header followed by len bytes of
            // name, so the position moves on by both. The count may therefore pass killAt within
            // one batch.
            for (ssize_t at = 0; at < n; ++seen)
                at += static_cast<ssize_t>(
                    sizeof(inotify_event) + reinterpret_cast<inotify_event*>(events + at)->len);
        }
        // SIGKILL cannot be caught, so the copy gets no chance to finish the save or remove its
        // temporary file.
        kill(copy.Pid, SIGKILL);
        close(watch);
        EXPECT_EQ(End(copy), "signal 9");
        const std::string now = ReadFile(file);
        // The whole text must equal one of the two; a mixture, a shortened file or a missing one,
        // which reads as empty, fails.
        EXPECT_TRUE(now == states[0] || now == states[1]) << "round " << round << ":\n" << now;
    }
    // The last round's kill has had no start after it yet, so one more copy shows that its remains
    // are cleared too.
    TChild copy = Spawn(PELMORA_SETTINGS_PROBE, 60);
    ASSERT_EQ(ReadLine(copy.Output), "ready");
    EXPECT_EQ(Entries(folder), std::set<std::string> { file.filename() });
    EXPECT_EQ(End(copy), "exit 0");
}

} // namespace
