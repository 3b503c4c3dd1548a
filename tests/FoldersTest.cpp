// The single-instance lock and the program's folders, in temporary folders of the test's own.
#include "platform/system/Folders.h"
#include "platform/system/InstanceLock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class FoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Root = fs::temp_directory_path() / ("pelmora-folders-" + std::to_string(getpid()));
        fs::create_directories(Root / "runtime");
        fs::permissions(Root / "runtime", fs::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", (Root / "runtime").c_str(), 1);
        setenv("TMPDIR", Root.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("TMPDIR");
        unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(Root);
    }

    // Whether a fresh process could take the lock now.
    static bool OtherProcessGets(const std::string& name)
    {
        const pid_t child = fork();
        if (child == 0)
            _exit(AcquireInstanceLock(name) ? 0 : 1);
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    fs::path Root;
};

TEST_F(FoldersTest, LockIsHeldUntilTheProcessEnds)
{
    EXPECT_TRUE(OtherProcessGets("dEqbsmkf")); // the child's lock died with it
    ASSERT_TRUE(AcquireInstanceLock("dEqbsmkf"));
    EXPECT_TRUE(fs::exists(Root / "runtime" / "dEqbsmkf.lock"));
    EXPECT_FALSE(OtherProcessGets("dEqbsmkf"));
    EXPECT_TRUE(OtherProcessGets("another"));
}

TEST_F(FoldersTest, LockFolderFallsBackToAPrivateFolderOfOurOwn)
{
    unsetenv("XDG_RUNTIME_DIR");
    const fs::path expected = Root / ("pelmora-" + std::to_string(getuid()));
    EXPECT_EQ(InstanceLockFolder(), expected.string());
    EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms::owner_all);

    // A runtime folder that others may write to is not trusted.
    fs::create_directories(Root / "shared");
    fs::permissions(Root / "shared", fs::perms::all);
    setenv("XDG_RUNTIME_DIR", (Root / "shared").c_str(), 1);
    EXPECT_EQ(InstanceLockFolder(), expected.string());

    // Nor is a planted link in place of our private folder.
    fs::remove_all(expected);
    fs::create_directory_symlink(Root / "shared", expected);
    EXPECT_EQ(InstanceLockFolder(), "");
}

TEST_F(FoldersTest, SettingsLiveInTheConfigFolder)
{
    setenv("XDG_CONFIG_HOME", (Root / "config").c_str(), 1);
    const std::string file = SettingsFilePath();
    EXPECT_TRUE(fs::is_directory(Root / "config" / "pelmora"));
    EXPECT_EQ(fs::path(file).parent_path(), Root / "config" / "pelmora");
    EXPECT_EQ(fs::path(file).filename(), "FoldersTest.ini");
    EXPECT_EQ(TitleFilePath(), (Root / "config" / "pelmora" / "cdplayer.ini").string());
}

} // namespace
