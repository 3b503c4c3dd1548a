// The single-instance lock and the program's folders, in temporary folders of the test's own.
#include "platform/system/Folders.h"
#include "platform/system/InstanceLock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Points the environment variables for the runtime, temporary, state and home folders into a
// throwaway tree and runs the lock and folder functions against it. The lock cases change owners
// and permission bits there, then fork two processes that try for the same lock and report back
// through pipes. A lock lasts as long as its process, so trial attempts are made in children whose
// end releases it. When the tests run as root, the prepared folders go to user 65534 and the two
// copies switch to that user, since root would pass permission checks that stop a user.
constexpr uid_t NobodyId = 65534;

class FoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copied before Arrange() sets HOME, as the pointer from getenv may not survive that
        // change.
        if (const char* home = std::getenv("HOME"))
            SavedHome = home;
        // mkdtemp writes the final name over the X's in this same buffer, so the string must be
        // writable and is used as the path afterwards. The temporary folder is looked up here
        // before Arrange() redirects TMPDIR.
        std::string pattern = (fs::temp_directory_path() / "pelmora-folders-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Root = pattern;
        Arrange();
    }
    void TearDown() override
    {
        for (const char* variable : { "XDG_RUNTIME_DIR", "TMPDIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME" })
            unsetenv(variable);
        setenv("HOME", SavedHome.c_str(), 1);
        // Some cases leave folders at mode 0500, whose entries an ordinary user cannot delete, so
        // this must come before remove_all.
        MakeRemovable();
        fs::remove_all(Root);
    }

    // Every variable pointing into the test's folder; the runtime folder made and ours.
    void Arrange()
    {
        // The root folder needs the new owner too: mkdtemp made it for the test process with mode
        // 0700, and the copies running as 65534 could not pass through it.
        Own(Root, fs::perms::owner_all);
        Own(Root / "runtime", fs::perms::owner_all);
        Own(Root / "tmp", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (Root / "runtime").c_str(), 1);
        setenv("TMPDIR", (Root / "tmp").c_str(), 1);
        // The state and home folders are named but not made, so a lock that ends up there has to
        // create them.
        setenv("XDG_STATE_HOME", (Root / "state").c_str(), 1);
        setenv("HOME", (Root / "home").c_str(), 1);
    }

    void MakeRemovable()
    {
        std::error_code error;
        // The write and search bits are added when a folder is visited, before the increment steps
        // down into it. With the error code, a failed increment ends the walk instead of throwing.
        for (auto it = fs::recursive_directory_iterator(Root, error);
            it != fs::recursive_directory_iterator(); it.increment(error)) {
            // Links are passed over because fs::permissions follows them and would change the
            // target.
            if (it->is_directory() && !it->is_symlink())
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
    }

    // As root the copies run as nobody, so that permission bits count as they do for a user.
    static uid_t User() { return geteuid() == 0 ? NobodyId : geteuid(); }
    // The folder expected under TMPDIR, named by the user the copies run as: user 1000 gives
    // "pelmora-1000", a run as root gives "pelmora-65534".
    static std::string TemporaryFolderName() { return "pelmora-" + std::to_string(User()); }

    // A folder of the user's the copies run as.
    static void Own(const fs::path& folder, fs::perms perms)
    {
        fs::create_directories(folder);
        if (geteuid() == 0) {
            EXPECT_EQ(chown(folder.c_str(), NobodyId, NobodyId), 0);
        }
        // Set explicitly after creation, as the umask affects the bits of a new folder but not
        // these. An existing folder is accepted as well, which lets a case tighten or open the one
        // Arrange() made.
        fs::permissions(folder, perms);
    }
    // A folder that is not the user's alone: another user's as root, else one that others may write to.
    static void Foreign(const fs::path& folder)
    {
        // Parents missing on the way are made by the test process too, so as root they also belong
        // to root.
        fs::create_directories(folder);
        // An ordinary user cannot give a folder away, so write access for others stands in for
        // foreign ownership there.
        fs::permissions(folder, geteuid() == 0 ? fs::perms(0755) : fs::perms::all);
    }

    struct TCopy {
        bool Runs = false;
        std::string Said; // on standard error
    };

    // Two copies started one after the other, the first holding what it took while the second
    // starts.
    static std::pair<TCopy, TCopy> StartTwoCopies()
    {
        struct TChild {
            pid_t Pid;
            int Hold; // closed by the parent to let the child end
            // Read end for a single byte, '1' if the child got the lock call's consent to run and
            // '0' if not.
            int Answer;
            int Error;
        };
        const auto start = [] {
            int hold[2], answer[2], error[2];
            if (pipe(hold) != 0 || pipe(answer) != 0 || pipe(error) != 0)
                return TChild { -1, -1, -1, -1 };
            const pid_t pid = fork();
            if (pid == 0) {
                // Without this the child would hold a write end of its own pipe and the read below
                // would never see its end.
                close(hold[1]);
                close(answer[0]);
                close(error[0]);
                dup2(error[1], STDERR_FILENO);
                // Groups and group id go first, because after setuid the process has no right left
                // to change them. Exit code 2 fails the status check in the end step.
                if (geteuid() == 0
                    && (setgroups(0, nullptr) != 0 || setgid(NobodyId) != 0 || setuid(NobodyId) != 0))
                    _exit(2);
                const char runs = AcquireInstanceLock("dEqbsmkf") ? '1' : '0';
                [[maybe_unused]] const ssize_t n = write(answer[1], &runs, 1);
                char byte;
                // Nothing is written to this pipe, so the read blocks, with the lock still held,
                // until the last write end is closed.
                while (read(hold[0], &byte, 1) > 0) { }
                // _exit leaves out the exit handlers and buffered output inherited from the test
                // process.
                _exit(0);
            }
            // The parent gives up the child's ends, so that its reads from the answer and error
            // pipes can reach end of file when the child exits.
            close(hold[0]);
            close(answer[1]);
            close(error[1]);
            return TChild { pid, hold[1], answer[0], error[0] };
        };
        const auto answer = [](const TChild& child) {
            char runs = 0;
            // Blocks until the child has decided, which is what keeps the second start behind the
            // first one's attempt. A child that died without answering counts as not running.
            return read(child.Answer, &runs, 1) == 1 && runs == '1';
        };
        const auto end = [](const TChild& child) {
            // Comes before reading the error pipe: the child exits only after this, and the loop
            // below waits for that exit.
            close(child.Hold);
            std::string said;
            char buffer[512];
            for (ssize_t n; (n = read(child.Error, buffer, sizeof buffer)) > 0;)
                said.append(buffer, static_cast<size_t>(n));
            close(child.Answer);
            close(child.Error);
            int status = 0;
            waitpid(child.Pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            return said;
        };
        const TChild first = start();
        std::pair<TCopy, TCopy> copies;
        copies.first.Runs = answer(first);
        const TChild second = start();
        copies.second.Runs = answer(second);
        // The second copy must end first. It was forked while the parent held the first copy's
        // Hold end and inherited it, so ending the first copy earlier would leave that pipe open
        // and both sides waiting.
        copies.second.Said = end(second);
        copies.first.Said = end(first);
        return copies;
    }

    // Whether a fresh process could take the lock now.
    static bool OtherProcessGets(const std::string& name)
    {
        const pid_t child = fork();
        // The child keeps the user of the test process, unlike the two copies, and gives the lock
        // up again by exiting at once.
        if (child == 0)
            _exit(AcquireInstanceLock(name) ? 0 : 1);
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    fs::path Root;
    std::string SavedHome;
};

TEST_F(FoldersTest, LockIsHeldUntilTheProcessEnds)
{
    // The runtime folder of this process's own user: it takes the lock itself.
    fs::remove(Root / "runtime");
    fs::create_directory(Root / "runtime");
    fs::permissions(Root / "runtime", fs::perms::owner_all);
    EXPECT_TRUE(OtherProcessGets("dEqbsmkf")); // the child's lock died with it
    // An assertion, since the refusal expected below means something only while this process holds
    // the lock.
    ASSERT_TRUE(AcquireInstanceLock("dEqbsmkf"));
    EXPECT_TRUE(fs::exists(Root / "runtime" / "dEqbsmkf.lock"));
    EXPECT_FALSE(OtherProcessGets("dEqbsmkf"));
    // The lock goes by name, so a different name is free while the first is held.
    EXPECT_TRUE(OtherProcessGets("another"));
}

struct TLockCase {
    const char* Name;
    // Runs after the fixture's Arrange(), so it states just the differences from that layout.
    std::function<void(const fs::path& root)> Arrange;
    std::string LockFolder; // under the test's folder; empty: none will do
};

// The search order is runtime folder, own folder under TMPDIR, state folder, then the default
// state folder under HOME. The cases block the earlier places and expect the lock file in the next
// one.
TEST_F(FoldersTest, LockGoesToTheFirstFolderThatIsCertainlyTheUsersAndOnlyNowhereLetsTwoCopiesRun)
{
    const std::string temporary = "tmp/" + TemporaryFolderName();
    const auto runtimeNotWritable = [](const fs::path& root) { Own(root / "runtime", fs::perms(0500)); };
    const auto temporaryTaken = [temporary](const fs::path& root) { Foreign(root / temporary); };
    const TLockCase cases[] = {
        { "runtime folder", [](const fs::path&) {}, "runtime" },
        { "runtime folder ours but not writable", runtimeNotWritable, temporary },
        { "runtime folder that others may write to",
            [](const fs::path& root) { Own(root / "runtime", fs::perms::all); }, temporary },
        { "no runtime folder, another user's in place of the temporary one",
            [&](const fs::path& root) {
                unsetenv("XDG_RUNTIME_DIR");
                temporaryTaken(root);
            },
            "state/pelmora" },
        { "a link in place of the temporary folder",
            [&](const fs::path& root) {
                runtimeNotWritable(root);
                // The link's target is owned by the user and closed to others, so being a link is
                // the one thing that rules it out.
                Own(root / "elsewhere", fs::perms::owner_all);
                fs::create_directory_symlink(root / "elsewhere", root / temporary);
            },
            "state/pelmora" },
        { "no state folder set",
            [&](const fs::path& root) {
                runtimeNotWritable(root);
                temporaryTaken(root);
                unsetenv("XDG_STATE_HOME");
                Own(root / "home", fs::perms::owner_all);
            },
            "home/.local/state/pelmora" },
        { "another user's state folder",
            [&](const fs::path& root) {
                runtimeNotWritable(root);
                temporaryTaken(root);
                // The explicit state folder is set but unusable, so the search has to go on to the
                // default below HOME instead of giving up.
                Foreign(root / "state" / "pelmora");
                Own(root / "home", fs::perms::owner_all);
            },
            "home/.local/state/pelmora" },
        { "nowhere",
            [&](const fs::path& root) {
                runtimeNotWritable(root);
                temporaryTaken(root);
                // Both exist but refuse writing, so no pelmora folder can be made beneath them.
                Own(root / "state", fs::perms(0500));
                Own(root / "home", fs::perms(0500));
            },
            "" },
    };
    for (const TLockCase& c : cases) {
        // Earlier cases may have left unwritable folders. Arrange() then also sets again the
        // variables that a case has unset.
        MakeRemovable();
        for (const auto& entry : fs::directory_iterator(Root))
            fs::remove_all(entry.path());
        Arrange();
        c.Arrange(Root);

        const auto [first, second] = StartTwoCopies();
        EXPECT_TRUE(first.Runs) << c.Name;
        // With no usable folder the second copy is let in as well, and both must say so on
        // standard error.
        if (c.LockFolder.empty()) {
            EXPECT_TRUE(second.Runs) << c.Name;
            for (const TCopy& copy : { first, second })
                EXPECT_NE(copy.Said.find("this copy runs unguarded"), std::string::npos)
                    << c.Name << copy.Said;
        } else {
            EXPECT_FALSE(second.Runs) << c.Name;
            EXPECT_EQ(first.Said + second.Said, "") << c.Name;
            EXPECT_TRUE(fs::exists(Root / c.LockFolder / "dEqbsmkf.lock")) << c.Name;
            // The test sets the runtime folder's bits itself; the other folders are made by the
            // copy, so their mode shows what the lock code does.
            if (c.LockFolder != "runtime") {
                EXPECT_EQ(fs::status(Root / c.LockFolder).permissions(), fs::perms::owner_all) << c.Name;
            }
        }
    }
}

TEST_F(FoldersTest, FoldersAreNamedAfterTheXdgVariablesAndOnlyMakingThemCreatesThem)
{
    setenv("XDG_CONFIG_HOME", (Root / "config").c_str(), 1);
    const std::string file = SettingsFilePath();
    EXPECT_EQ(fs::path(file).parent_path(), Root / "config" / "pelmora");
    EXPECT_EQ(fs::path(file).filename(), "FoldersTest.ini");
    EXPECT_EQ(TitleFilePath(), (Root / "config" / "pelmora" / "cdplayer.ini").string());
    EXPECT_EQ(StateFolder(), (Root / "state" / "pelmora").string());
    setenv("XDG_CACHE_HOME", (Root / "cache").c_str(), 1);
    EXPECT_EQ(CacheFolder(), (Root / "cache" / "pelmora").string());
    // Asking for the paths above must not have created anything.
    EXPECT_FALSE(fs::exists(Root / "config"));

    MakeFolders(SettingsFolder());
    // The parent made on the way must be as private as the last folder.
    for (const fs::path& folder : { Root / "config", Root / "config" / "pelmora" })
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;

    // Relative XDG variables are ignored, as the XDG rules ask.
    setenv("XDG_CONFIG_HOME", "config", 1);
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(SettingsFolder(), (Root / "home" / ".config" / "pelmora").string());
    EXPECT_EQ(StateFolder(), (Root / "home" / ".local" / "state" / "pelmora").string());
    // TearDown does not clear this variable, so unsetting it here also keeps it out of later
    // tests.
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(CacheFolder(), (Root / "home" / ".cache" / "pelmora").string());
}

TEST_F(FoldersTest, MakingFoldersClosesTheOnesItMakesAndLeavesTheOthersAsTheyAre)
{
    fs::create_directories(Root / "open");
    // The mode is fixed whatever the umask, and differs from 0700, so a change made by MakeFolders
    // would show.
    fs::permissions(Root / "open", fs::perms(0755));
    MakeFolders((Root / "open" / "a" / "b").string());
    EXPECT_EQ(fs::status(Root / "open").permissions(), fs::perms(0755));
    for (const fs::path& folder : { Root / "open" / "a", Root / "open" / "a" / "b" })
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;

    // A file in the way: nothing is made, and the write that follows reports it.
    std::ofstream(Root / "file") << "x";
    MakeFolders((Root / "file" / "a").string());
    EXPECT_TRUE(fs::is_regular_file(Root / "file"));
    // A path that leads through a regular file counts as not found, so exists() gives false and
    // does not throw.
    EXPECT_FALSE(fs::exists(Root / "file" / "a"));
}

} // namespace
