// INI files as Windows reads and writes them: its lookup rules, writes that replace the file at
// once, and whatever bytes the file holds; and the one way every file the program reads is opened.
#include "platform/profile/IniFile.h"
#include "platform/profile/RegularFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// The Shift-JIS bytes of "新しいﾀｲﾄﾙ", the title that the system's CD player gives a new disc.
const std::string NewTitleShiftJis = "\x90\x56\x82\xB5\x82\xA2\xC0\xB2\xC4\xD9";

// Serves as both user id and group id: RunAsUser() gives the test folder to it and then switches
// the child to it.
constexpr uid_t NobodyId = 65534;

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same here. Tests that care about the difference look at Entries() or the file status as
// well.
std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Truncates and rewrites in place, so an existing file stays the same file on disk, unlike one
// that is renamed over. The stream closes on return, so size and times are settled before the
// caller touches them with last_write_time().
void WriteBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// How many events the watch has gathered since it was last asked.
size_t EventCount(int watch)
{
    // Reading takes the events off the queue, so each call starts again from zero. Tests also call
    // this just to throw away the events of their own set-up.
    size_t count = 0;
    // The records are read straight out of the buffer as inotify_event, so it must have that
    // type's alignment.
    alignas(inotify_event) char buffer[4096];
    // The watches are opened with IN_NONBLOCK: once the queue is empty, read() returns -1 and the
    // loop ends. On a blocking watch this would hang.
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
        // A record is a header followed by len bytes of file name, so the step differs from event
        // to event and has to be taken from the record itself.
        for (ssize_t at = 0; at < n; ++count)
            at += static_cast<ssize_t>(
                sizeof(inotify_event) + reinterpret_cast<inotify_event*>(buffer + at)->len);
    }
    return count;
}

// Names directly in the folder, hidden ones included, so a forgotten temporary file shows up. A
// set makes comparisons independent of the order in which the folder is listed.
std::set<std::string> Entries(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Not through /proc/self/fd: after dropping root the process may no longer read its own /proc entries.
size_t OpenDescriptorCount()
{
    // F_GETFD fails on a number that is not open and changes nothing on one that is. The result is
    // meant for comparing before and after an action; descriptors from 1024 up are not seen.
    size_t count = 0;
    for (int fd = 0; fd < 1024; ++fd)
        count += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    return count;
}

// Gives each test an empty folder of its own and the path of an INI file in it. The file itself
// does not exist until a test writes it.
class ProfileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp() overwrites the six X in this very string, which is why the folder's path is
        // taken from it only after the call.
        std::string pattern = (fs::temp_directory_path() / "pelmora-profile-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Folder = pattern;
        Ini = Folder / "Pelmora.ini";
    }

    void TearDown() override
    {
        // The refusal tests take permission bits away, and remove_all() cannot empty a folder it
        // may not enter or write. The bits are given back first; the iterator hands out a folder
        // before it descends into it, so they are there in time.
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(Folder, error);
            it != fs::recursive_directory_iterator(); ++it) {
            // is_directory() and permissions() both follow links, so without the second test a
            // link could change the mode of a folder elsewhere.
            if (it->is_directory() && !it->is_symlink())
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        }
        fs::remove_all(Folder, error);
    }

    // Runs the body in a child process and returns what it returned. As root the child drops to
    // nobody first, so that permission bits count as they do for a user.
    std::string RunAsUser(const std::function<std::string()>& body)
    {
        // mkdtemp() makes the folder for its owner alone, so a child that has dropped root could
        // not enter it. Links are changed themselves with lchown(), not what they point to, which
        // may lie outside the folder or not exist.
        if (geteuid() == 0) {
            EXPECT_EQ(chown(Folder.c_str(), NobodyId, NobodyId), 0);
            for (const auto& entry : fs::recursive_directory_iterator(Folder))
                EXPECT_EQ(lchown(entry.path().c_str(), NobodyId, NobodyId), 0);
        }
        // The child works on a copy of the memory, so whatever the body assigns to captured
        // variables is lost to the parent. The returned text travels through this pipe instead.
        int channel[2];
        if (pipe(channel) != 0)
            return "pipe failed";
        const pid_t child = fork();
        if (child == 0) {
            close(channel[0]);
            std::string result;
            // Groups go first and the user id last: after setuid() the process no longer has the
            // right to change its groups.
            if (geteuid() == 0
                && (setgroups(0, nullptr) != 0 || setgid(NobodyId) != 0 || setuid(NobodyId) != 0)) {
                // Set-up trouble is reported as the result too, so the caller's comparison fails
                // and prints the reason.
                result = "cannot drop root";
            } else if (access(Folder.c_str(), R_OK | X_OK) != 0) {
                // Else every case would pass for the wrong reason.
                result = "the test folder is out of the user's reach; point TMPDIR elsewhere";
            } else {
                // An exception must not leave the child's branch, or the copy of the test runner
                // in the child would carry on with it.
                try {
                    result = body();
                } catch (const std::exception& error) {
                    result = "unexpected exception: "s + error.what();
                }
            }
            [[maybe_unused]] const ssize_t n = write(channel[1], result.data(), result.size());
            // _exit() skips exit handlers, static destructors and the flushing of copied stream
            // buffers, so nothing of the parent's is run or printed twice.
            _exit(0);
        }
        // While the parent holds its own copy of the write end, the read loop below would never
        // see the end of the data.
        close(channel[1]);
        std::string result;
        char buffer[4096];
        // Read to the end before waiting: a child with more text than the pipe holds stays blocked
        // in write() until someone reads, and waiting first would then hang both.
        for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;)
            result.append(buffer, static_cast<size_t>(n));
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        // A body that crashes the child sends no text, so the signal is reported here instead of
        // leaving just an empty result.
        EXPECT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
        return result;
    }

    fs::path Folder;
    // Lies directly in Folder, so a watch on the folder reports events for it.
    fs::path Ini;
};

// Reads: the Windows rules of matching, trimming and quoting.

struct TReadCase {
    // Printed when the case fails, to tell which row it was.
    const char* Name;
    // A std::string, since some contents hold zero bytes; those literals carry the s suffix,
    // without which they would end at the first zero.
    std::string Content;
    std::string Section;
    std::string Key;
    std::string Expected;
};

// No case stores this text as a value, so getting it back means "not found", as opposed to a key
// that is there with an empty value.
const std::string Default = "<default>";

// Matching ignores case for ASCII letters and compares other bytes exactly. The first match wins
// and is final: with [A] k=1 and a later [a] holding j=4, asking A for j gives the default, as
// same-name sections are not merged. Blanks around names and values go, then one pair of equal
// quotes, so ""x"" reads as "x" with its inner quotes.
TEST_F(ProfileTest, ReadStringFollowsTheWindowsRules)
{
    const TReadCase cases[] = {
        { "exact names", "[Other_TabSheet]\nTitle_CheckBox=1\n", "Other_TabSheet", "Title_CheckBox", "1" },
        { "names in lower case", "[other_tabsheet]\ntitle_checkbox=0\n", "Other_TabSheet", "Title_CheckBox",
            "0" },
        { "names in upper case", "[OTHER_TABSHEET]\nTITLE_CHECKBOX=0\n", "other_tabsheet", "title_checkbox",
            "0" },
        { "ASCII folded beside UTF-8", "[\xC3\x84gb]\nk=1\n", "\xC3\x84GB", "K", "1" },
        { "bytes above 0x7F exact", "[\xC3\x84]\nk=1\n", "\xC3\xA4", "k", Default },
        { "Latin-1 not folded", "[\xC4]\nk=1\n", "\xE4", "k", Default },
        { "first section wins", "[A]\nk=1\n[B]\nk=2\n[a]\nk=3\nj=4\n", "A", "k", "1" },
        { "later same-name section ignored", "[A]\nk=1\n[B]\nk=2\n[a]\nk=3\nj=4\n", "A", "j", Default },
        { "first key wins", "[A]\nk=1\nK=2\n", "A", "k", "1" },
        { "names and value trimmed", "  [ A ]\t\n \t k  =  v w \t\n", "A", "k", "v w" },
        { "asked names trimmed", "[A]\nk=1\n", " A ", "\tk ", "1" },
        { "double quotes", "[A]\nk=\" q v \"\n", "A", "k", " q v " },
        { "single quotes", "[A]\nk='x'\n", "A", "k", "x" },
        { "mixed quotes kept", "[A]\nk=\"x'\n", "A", "k", "\"x'" },
        { "one quote kept", "[A]\nk=\"\n", "A", "k", "\"" },
        { "only one pair removed", "[A]\nk=\"\"x\"\"\n", "A", "k", "\"x\"" },
        { "empty value is not absent", "[A]\nk=\n", "A", "k", "" },
        { "equals sign in the value", "[A]\nk=a=b\n", "A", "k", "a=b" },
        { "comments skipped", "[A]\n;k=1\n  ; k=2\nk=3\n", "A", "k", "3" },
        { "key before any section", "k=1\n[A]\n", "A", "k", Default },
        { "missing section", "[A]\nk=1\n", "B", "k", Default },
        { "missing key", "[A]\nk=1\n", "A", "j", Default },
        { "byte-order mark", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", "1" },
        { "CRLF", "[A]\r\nk=1\r\n", "A", "k", "1" },
        { "lone CR", "[A]\rk=2\r", "A", "k", "2" },
        { "text after the header", "[A] ; note\nk=1\n", "A", "k", "1" },
        { "bracket closes at the first ]", "[A]B]\nk=1\n", "A", "k", "1" },
        { "broken header keeps the section", "[A]\n[broken\nstray text\nk=1\n", "A", "k", "1" },
        { "no trailing newline", "[A]\nk=last", "A", "k", "last" },
        { "binary value", "\0\xFF\xFE\n[A]\nk=\xFF\0v\n"s, "A", "k", "\xFF\0v"s },
        { "title file, Shift-JIS title", "[2A3F1B]\ntitle=" + NewTitleShiftJis + "\r\n", "2a3f1b", "title",
            NewTitleShiftJis },
    };
    // The same in a file too big to be held, which is read through for each question instead.
    const std::string padding = "\n[padding]\n" + std::string(2 * 1024 * 1024, ';') + "\n";
    // The padding starts with a newline so that a last line without one, as in k=last, does not
    // run into the padding's header. Coming after the case's content, it cannot hide a section or
    // key from it.
    for (const bool big : { false, true }) {
        for (const TReadCase& c : cases) {
            WriteBytes(Ini, c.Content + (big ? padding : ""));
            EXPECT_EQ(TIniFile(Ini.string()).ReadString(c.Section, c.Key, Default), c.Expected)
                << c.Name << (big ? ", big file" : "");
        }
    }
    EXPECT_EQ(TIniFile((Folder / "missing.ini").string()).ReadString("A", "k", Default), Default);
}

// A title file of many discs is not held in memory: each new question reads through it once, and
// its answer serves every later read of the unchanged file for one stat().
TEST_F(ProfileTest, BigFileIsReadThroughOncePerQuestion)
{
    // The loop stops at 3 MiB. A section takes at most 37 bytes while numbers have five digits, so
    // disc 77777 ends before 2.9 million bytes and is sure to be in the file, far from its start.
    std::string content;
    for (int disc = 0; content.size() < 3 * 1024 * 1024; ++disc)
        content
            += "[" + std::to_string(disc) + "]\r\ntitle=Album " + std::to_string(disc) + "\r\n0=Track\r\n";
    WriteBytes(Ini, content);
    // A file written a moment ago does not count as settled and would be opened for each read. Two
    // hours back, its answers may be kept.
    fs::last_write_time(Ini, fs::last_write_time(Ini) - std::chrono::hours(2));
    // Set up after the file is written, so that the test's own open is not counted.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(inotify_add_watch(watch, Folder.c_str(), IN_OPEN), 0);
    const TIniFile ini(Ini.string());
    for (int read = 0; read < 5; ++read)
        EXPECT_EQ(ini.ReadString("77777", "title", Default), "Album 77777");
    // Five reads of one question, one open. The count also empties the queue for the next check.
    EXPECT_EQ(EventCount(watch), 1u);
    EXPECT_EQ(ini.ReadString("3", "TITLE", Default), "Album 3");
    EXPECT_EQ(EventCount(watch), 1u);
    // A key that is not there is an answer worth keeping as well: the same question below costs no
    // second open.
    EXPECT_EQ(ini.ReadString("3", "artist", Default), Default);
    EXPECT_EQ(EventCount(watch), 1u);
    // Both earlier questions are still answered without opening the file, so a new question does
    // not push out the answers before it.
    EXPECT_EQ(ini.ReadString("77777", "title", Default), "Album 77777");
    EXPECT_EQ(ini.ReadString("3", "artist", Default), Default);
    EXPECT_EQ(EventCount(watch), 0u);

    // A change is read afresh, as for any file.
    content.replace(content.find("Album 3\r"), 7, "Album X");
    // The new title has as many bytes as the old one, so the size does not give the change away;
    // the file's times do. The search text ends in \r so that it finds disc 3 and not disc 30.
    WriteBytes(Ini, content);
    EXPECT_EQ(ini.ReadString("3", "title", Default), "Album X");
    close(watch);
}

// One value as it stands in the file, and the int it must read as.
struct TIntegerCase {
    std::string Text;
    // When false, the reader must hand back the caller's default and Value is not used.
    bool IsInteger;
    int Value;
};

// Decimal text may have a sign and must fit an int; it is refused, not clamped, when it does not.
// Hexadecimal takes no sign and is read as 32 bits: 0xFFFFFFFF is -1, while 0x100000000 needs a
// 33rd bit and is refused. Leading zeros do not count, so the ten digits of 0x0000000010 give 16.
// One stray character, as in 12abc, makes the whole text no number.
TEST_F(ProfileTest, IntegersAndBooleansReadLikeWindows)
{
    const TIntegerCase cases[] = {
        { "2", true, 2 },
        { "-1", true, -1 },
        { "0x10", true, 16 },
        { "0X1f", true, 31 },
        { "7", true, 7 },
        { "0", true, 0 },
        { "+5", true, 5 },
        { "007", true, 7 },
        { "2147483647", true, INT_MAX },
        { "-2147483648", true, INT_MIN },
        { "0x7fffffff", true, INT_MAX },
        { "0xFFFFFFFF", true, -1 },
        { "0x0000000010", true, 16 },
        { "  7  ", true, 7 },
        { "'7'", true, 7 },
        { "\"0x10\"", true, 16 },
        { "word", false, 0 },
        { "", false, 0 },
        { "12abc", false, 0 },
        { "1 2", false, 0 },
        { "- 1", false, 0 },
        { "+", false, 0 },
        { "-", false, 0 },
        { "2147483648", false, 0 },
        { "-2147483649", false, 0 },
        { "99999999999999999999", false, 0 },
        { "0x", false, 0 },
        { "0x100000000", false, 0 },
        { "0xZ1", false, 0 },
        { "-0x10", false, 0 },
        { "$10", false, 0 },
    };
    // One object for all cases: the file changes under it each time, and each read must notice.
    const TIniFile ini(Ini.string());
    for (const TIntegerCase& c : cases) {
        WriteBytes(Ini, "[S]\nk=" + c.Text + "\n");
        // 42 is not a value of any case, so a default cannot pass for a number that was read.
        EXPECT_EQ(ini.ReadInteger("S", "k", 42), c.IsInteger ? c.Value : 42) << '"' << c.Text << '"';
        // Both defaults are tried because with just one, a refused text could not be told from a
        // value that happens to equal it. Any number but zero is true, -1 included.
        for (const bool defaultValue : { false, true }) {
            EXPECT_EQ(ini.ReadBool("S", "k", defaultValue), c.IsInteger ? c.Value != 0 : defaultValue)
                << '"' << c.Text << "\" with default " << defaultValue;
        }
    }
    EXPECT_EQ(ini.ReadInteger("S", "missing", -7), -7);
    EXPECT_TRUE(ini.ReadBool("Missing", "k", true));
}

// Writes.

TEST_F(ProfileTest, NewFileHasSectionsAndKeysInWriteOrder)
{
    TIniFile ini(Ini.string());
    // Run twice below. The sections are written out of order on purpose: the last key for
    // CDPlayer_TabSheet comes after two other sections have been started and must still land in
    // the first one.
    const auto write = [&] {
        ini.WriteInteger("CDPlayer_TabSheet", "CDDrive", 0);
        ini.WriteBool("CDPlayer_TabSheet", "Eject_CheckBox", false);
        ini.WriteInteger("Other_TabSheet", "CDTimeMode", -1);
        ini.WriteBool("Other_TabSheet", "Title_CheckBox", true);
        ini.WriteBool("RB_TabSheet", "PowerOff_CheckBox", true);
        ini.WriteBool("CDPlayer_TabSheet", "AutoPlay_CheckBox", true);
        // Equals sign, semicolon and brackets inside a value have no meaning of their own, so the
        // text is stored bare and reads back whole.
        ini.WriteString("RB_TabSheet", "Note", "a = b ; [c]");
    };
    write();
    // Sections are parted by one blank line, with none before the first. Booleans are stored as 1
    // and 0.
    const std::string expected = "[CDPlayer_TabSheet]\nCDDrive=0\nEject_CheckBox=0\nAutoPlay_CheckBox=1\n"
                                 "\n[Other_TabSheet]\nCDTimeMode=-1\nTitle_CheckBox=1\n"
                                 "\n[RB_TabSheet]\nPowerOff_CheckBox=1\nNote=a = b ; [c]\n";
    EXPECT_EQ(ReadBytes(Ini), expected);
    EXPECT_EQ(ini.ReadInteger("Other_TabSheet", "CDTimeMode", 0), -1);
    EXPECT_EQ(ini.ReadString("RB_TabSheet", "Note", ""), "a = b ; [c]");

    // By now every key exists, so each write must find its line and replace it; appending would
    // show up as duplicates.
    write();
    EXPECT_EQ(ReadBytes(Ini), expected) << "writing the same values again changes nothing";
}

// Before and After are the whole file byte for byte, so a change to any other line is seen.
struct TEditCase {
    const char* Name;
    std::string Before;
    std::string Section;
    std::string Key;
    std::string Value;
    std::string After;
};

// An existing line is kept up to its equals sign and gets the new value directly behind it: "
// autoplay_checkbox = 2" becomes "  autoplay_checkbox =1". A new key goes after its section's last
// key line, ahead of trailing notes and blank lines. A new line takes the ending of the line
// before it, or one from earlier in the file if that line has none. A new section gets a blank
// line in front unless one is there or the file has no text yet.
TEST_F(ProfileTest, WriteChangesOnlyItsKeyLine)
{
    const TEditCase cases[] = {
        { "value replaced in a CRLF file", "; Pelmora\r\n[A]\r\nk=1\r\njunk line\r\n\r\n[B]\r\nk=1\r\n", "A",
            "k", "0", "; Pelmora\r\n[A]\r\nk=0\r\njunk line\r\n\r\n[B]\r\nk=1\r\n" },
        { "spelling and indentation of the key kept", "[cdplayer_tabsheet]\n  autoplay_checkbox = 2\n",
            "CDPlayer_TabSheet", "AutoPlay_CheckBox", "1", "[cdplayer_tabsheet]\n  autoplay_checkbox =1\n" },
        { "new key after the last key line", "[A]\nk=1\n; note\n\n[B]\n", "A", "j", "2",
            "[A]\nk=1\nj=2\n; note\n\n[B]\n" },
        { "new key in a section without keys", "[A]\n\n[B]\nk=1\n", "A", "j", "2", "[A]\nj=2\n\n[B]\nk=1\n" },
        { "new section after a last line without newline", "[A]\nk=1", "B", "j", "2",
            "[A]\nk=1\n\n[B]\nj=2\n" },
        { "new section after a blank line", "[A]\nk=1\n\n", " B ", " j ", "2", "[A]\nk=1\n\n[B]\nj=2\n" },
        { "new section in a CRLF file", "[A]\r\nk=1\r\n", "B", "j", "2", "[A]\r\nk=1\r\n\r\n[B]\r\nj=2\r\n" },
        { "new key after a last line without newline", "[A]\r\nk=1", "A", "j", "2", "[A]\r\nk=1\r\nj=2\r\n" },
        { "lone-CR file", "[A]\rk=1\r", "A", "j", "2", "[A]\rk=1\rj=2\r" },
        { "new line ends as the one before it", "[A]\rk=1\n\n[B]\n", "A", "j", "2",
            "[A]\rk=1\nj=2\n\n[B]\n" },
        { "new section ends as the last line", "[A]\nk=1\r", "B", "j", "2", "[A]\nk=1\r\r[B]\rj=2\r" },
        { "byte-order mark kept", "\xEF\xBB\xBF[A]\nk=1\n", "a", "K", "5", "\xEF\xBB\xBF[A]\nk=5\n" },
        { "file of only a byte-order mark", "\xEF\xBB\xBF", "A", "k", "1", "\xEF\xBB\xBF[A]\nk=1\n" },
        { "first of two same-name sections", "[A]\nk=1\n[a]\nk=2\n", "A", "j", "4",
            "[A]\nk=1\nj=4\n[a]\nk=2\n" },
        { "keys outside sections untouched", "k=1\n[A]\nk=2\n", "A", "k", "3", "k=1\n[A]\nk=3\n" },
        { "foreign bytes kept", "\0\xFF garbage\n[A]\nk=\x82\xA0\n"s, "B", "x", "y",
            "\0\xFF garbage\n[A]\nk=\x82\xA0\n\n[B]\nx=y\n"s },
        { "empty file", "", "A", "k", "1", "[A]\nk=1\n" },
    };
    for (const TEditCase& c : cases) {
        WriteBytes(Ini, c.Before);
        TIniFile ini(Ini.string());
        ini.WriteString(c.Section, c.Key, c.Value);
        EXPECT_EQ(ReadBytes(Ini), c.After) << c.Name;
        // Read back through the same object with the names as asked, which may differ in case or
        // blanks from those in the file.
        EXPECT_EQ(ini.ReadString(c.Section, c.Key, Default), c.Value) << c.Name;
    }
}

// The last write to a key counts: A/x is set to 1 and then, as a/X, to -3, and the file gets one
// line, x=-3, in the first write's place and spelling. Section B is already in the file, so j
// joins it there, while A is new and goes to the end.
TEST_F(ProfileTest, WritesMadeTogetherLeaveTheFileAsOneAfterAnotherWouldInOneReplacement)
{
    WriteBytes(Ini, "; mine\r\n[B]\r\nk=1\r\n");
    // Kept for the end of the test, where the file is given this time again to show that an empty
    // set of writes leaves it alone.
    const fs::file_time_type before = fs::last_write_time(Ini);
    TIniWrites writes;
    writes.WriteInteger("A", "x", 1);
    writes.WriteBool("B", "k", false);
    writes.WriteString("A", "y", "2");
    writes.WriteString("B", "j", "3");
    writes.WriteInteger("a", "X", -3);
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // A write puts a finished file in place by renaming it into the folder, so the number of
    // arrivals is the number of replacements.
    ASSERT_GE(inotify_add_watch(watch, Folder.c_str(), IN_MOVED_TO), 0);
    TIniFile(Ini.string()).Write(writes);
    EXPECT_EQ(ReadBytes(Ini), "; mine\r\n[B]\r\nk=0\r\nj=3\r\n\r\n[A]\r\nx=-3\r\ny=2\r\n");
    EXPECT_EQ(EventCount(watch), 1u) << "renames into the folder";
    close(watch);

    // Nothing to write touches nothing.
    fs::last_write_time(Ini, before);
    // The file's time was just put back, so even a replacement with the same bytes would show as a
    // newer one.
    TIniFile(Ini.string()).Write(TIniWrites());
    EXPECT_EQ(fs::last_write_time(Ini), before);
}

// One way in which somebody else may alter the file between two reads.
struct TChangeCase {
    const char* Name;
    std::function<void(const fs::path& file)> Change;
    std::string Value; // what a read sees afterwards
    bool ReadAgainOnce; // false: read afresh while it settles
};

// Opens are counted through inotify: the test's own files are its only other source.
TEST_F(ProfileTest, FileIsReadAgainOnlyWhenItsIdentitySizeOrTimesChange)
{
    // Writes the new bytes and returns the time the file had before, so that a case can restore
    // that time or move it and so choose what gives the change away.
    const auto rewrite = [](const fs::path& file, const std::string& bytes) {
        const fs::file_time_type time = fs::last_write_time(file);
        WriteBytes(file, bytes);
        return time;
    };
    // The cases build on each other: each one starts from the file, and from the answers held,
    // that the one before it left. Reordering them changes what they test, since "the same size"
    // refers to the previous content.
    const TChangeCase cases[] = {
        { "rewritten in place, the same size, another old time",
            [&](const fs::path& f) {
                // The file was two hours old, so this makes it three. It is settled at once and
                // only its time differs, as both contents are eight bytes long.
                fs::last_write_time(f, rewrite(f, "[A]\nk=2\n") - std::chrono::hours(1));
            },
            "2", true },
        { "replaced by a file of the same size and time",
            [](const fs::path& f) {
                // Size and modification time are copied from the old file, leaving the file's
                // identity to tell the two apart. A check of size and that time alone would go on
                // answering 2.
                const fs::path other = f.parent_path() / "other.ini";
                WriteBytes(other, "[A]\nk=3\n");
                fs::last_write_time(other, fs::last_write_time(f));
                fs::rename(other, f);
            },
            "3", true },
        { "grown, the time kept",
            [&](const fs::path& f) { fs::last_write_time(f, rewrite(f, "[A]\nk=44\n")); }, "44", true },
        { "rewritten now, the same size", [&](const fs::path& f) { rewrite(f, "[A]\nk=55\n"); }, "55",
            false },
        { "and again at once", [&](const fs::path& f) { rewrite(f, "[A]\nk=66\n"); }, "66", false },
        { "removed", [](const fs::path& f) { fs::remove(f); }, Default, false },
    };
    WriteBytes(Ini, "[A]\nk=1\n");
    // Old enough to be settled, so that the five reads below may share one open.
    fs::last_write_time(Ini, fs::last_write_time(Ini) - std::chrono::hours(2));
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(inotify_add_watch(watch, Folder.c_str(), IN_OPEN), 0);
    const TIniFile ini(Ini.string());
    for (int read = 0; read < 5; ++read)
        EXPECT_EQ(ini.ReadString("a", "K", Default), "1");
    EXPECT_EQ(EventCount(watch), 1u);

    for (const TChangeCase& c : cases) {
        c.Change(Ini);
        // Drops the opens made by the change itself, leaving those of the reads to be counted.
        EventCount(watch);
        EXPECT_EQ(ini.ReadString("A", "k", Default), c.Value) << c.Name;
        // For a settled file, the first read opens it and the second is served from what was kept.
        // A file changed just now may be opened each time, so for those cases only the value is
        // checked.
        if (c.ReadAgainOnce) {
            EXPECT_EQ(ini.ReadString("A", "k", Default), c.Value) << c.Name;
            EXPECT_EQ(EventCount(watch), 1u) << c.Name;
        }
    }
    close(watch);
}

// How soon a file counts as settled goes by how fine its times are: a tenth of a second with
// fractions of a second, two seconds without (FAT).
TEST_F(ProfileTest, FileWithFineTimesIsTrustedSoonerThanOneWithWholeSeconds)
{
    // Gives the file a modification time this many milliseconds in the past, with or without a
    // fraction of a second.
    const auto modifiedAgo = [&](std::int64_t ms, bool wholeSeconds) {
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        std::int64_t ns = std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec - ms * 1'000'000;
        // Cutting off the fraction makes the file look up to a second older: 150 ms becomes
        // anything up to 1150 ms, still within the two seconds. In the other branch a time that
        // falls exactly on a second is moved by one nanosecond, or it would pass for one without
        // fractions.
        if (wholeSeconds)
            ns -= ns % 1'000'000'000;
        else if (ns % 1'000'000'000 == 0)
            ns -= 1;
        // utimensat() takes the access time first and the modification time second; both get the
        // same value.
        const timespec times[2] = { { time_t(ns / 1'000'000'000), long(ns % 1'000'000'000) },
            { time_t(ns / 1'000'000'000), long(ns % 1'000'000'000) } };
        ASSERT_EQ(utimensat(AT_FDCWD, Ini.c_str(), times, 0), 0);
    };
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(inotify_add_watch(watch, Folder.c_str(), IN_OPEN), 0);
    const TIniFile ini(Ini.string());
    struct {
        const char* Name;
        std::int64_t AgoMs;
        bool WholeSeconds;
        // One means that the first read's content was kept; three means that the file was opened
        // for each read.
        size_t Opens; // of three reads
    } const cases[] = {
        { "fine times, 150 ms ago", 150, false, 1 },
        { "fine times, just now", 0, false, 3 },
        { "whole seconds, 150 ms ago and less than a second more", 150, true, 3 },
        { "whole seconds, 3 s ago", 3000, true, 1 },
    };
    for (const auto& c : cases) {
        // The case's name is the value, so an answer left over from the previous case would be
        // noticed.
        WriteBytes(Ini, "[A]\nk="s + c.Name + "\n");
        modifiedAgo(c.AgoMs, c.WholeSeconds);
        // WriteBytes() has just opened the file; that event must not count as a read.
        EventCount(watch);
        size_t opens = 0;
        // Asked after each read: the kernel folds like events that follow each other into one.
        for (int read = 0; read < 3; ++read) {
            EXPECT_EQ(ini.ReadString("A", "k", Default), c.Name);
            opens += EventCount(watch);
        }
        EXPECT_EQ(opens, c.Opens) << c.Name;
    }
    close(watch);
}

// A snapshot answers every read from its first look at the file, a file read afresh the file as it
// is now.
TEST_F(ProfileTest, SnapshotAnswersFromItsFirstLook)
{
    // The file's successive contents use different numbers, so each answer tells which state of
    // the file it came from.
    WriteBytes(Ini, "[A]\nk=1\nj=2\n");
    const TIniSnapshot snapshot { TIniFile(Ini.string()) };
    WriteBytes(Ini, "[A]\nk=3\nj=4\n");
    // The answer is 3 and not 1: creating the snapshot does not look at the file, the first
    // question does.
    EXPECT_EQ(snapshot.ReadInteger("A", "k", 0), 3);
    WriteBytes(Ini, "[A]\nk=5\nj=6\nb=1\n");
    // The file says 6 by now. The first question was about k, yet j also comes from that moment,
    // so the snapshot took in more than the key it was asked for.
    EXPECT_EQ(snapshot.ReadInteger("a", "J", 0), 4);
    // The key b was added after the first look, so for the snapshot it does not exist.
    EXPECT_FALSE(snapshot.ReadBool("A", "b", false));
    EXPECT_EQ(snapshot.ReadString("B", "k", Default), Default);
    EXPECT_EQ(TIniFile(Ini.string()).ReadInteger("A", "j", 0), 6);
    fs::remove(Ini);
    const TIniSnapshot missing { TIniFile(Ini.string()) };
    EXPECT_EQ(missing.ReadString("A", "k", Default), Default);
}

// A temporary file is named after the INI file, the process that writes it and two more numbers.
// It may go only if the whole name fits that pattern, the process is gone and the entry is not a
// folder.
TEST_F(ProfileTest, StaleTemporaryFilesOfEndedWritersAreRemoved)
{
    // A child that ends at once supplies a process number that belonged to a real process and is
    // no longer in use.
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    // An ended child still counts as a process until it is waited for, and its files would then be
    // left alone.
    waitpid(ended, nullptr, 0);
    const std::string endedTemporary = ".Pelmora.ini." + std::to_string(ended) + "-0-123456";
    // Near misses, each of which must survive: the INI file itself, running processes, a number
    // too few or too many, another suffix and another INI file's name.
    const std::set<std::string> kept = {
        "Pelmora.ini",
        ".Pelmora.ini." + std::to_string(getpid()) + "-3-1", // ours, perhaps being written
        ".Pelmora.ini.1-0-1", // a process that runs
        ".Pelmora.ini." + std::to_string(ended) + "-0", // not a name of ours
        ".Pelmora.ini." + std::to_string(ended) + "-0-1-2", ".Pelmora.ini.bak",
        ".Other.ini." + std::to_string(ended) + "-0-1", // another file's
    };
    for (const std::string& name : kept)
        WriteBytes(Folder / name, "x");
    WriteBytes(Folder / endedTemporary, "[A]\nk=1\n");
    fs::create_directory(Folder / (".Pelmora.ini." + std::to_string(ended) + "-1-1"));

    TIniFile(Ini.string()).RemoveStaleTemporaryFiles();
    std::set<std::string> expected = kept;
    expected.insert(".Pelmora.ini." + std::to_string(ended) + "-1-1"); // a folder is never ours
    EXPECT_EQ(Entries(Folder), expected);

    // Through a link: beside the file that the link names, where the writes were made.
    fs::create_directory(Folder / "dotfiles");
    WriteBytes(Folder / "dotfiles" / endedTemporary, "x");
    fs::remove(Ini);
    // The target is relative, so it counts from the folder the link is in. The file it names does
    // not exist, and the folder beside it must be tidied all the same.
    fs::create_symlink("dotfiles/Pelmora.ini", Ini);
    TIniFile(Ini.string()).RemoveStaleTemporaryFiles();
    EXPECT_TRUE(Entries(Folder / "dotfiles").empty());
}

// One object lives through changes made behind its back: rewriting, removal, and a new file made
// through another object. After the removal it must return the default and not the last value it
// saw.
TEST_F(ProfileTest, EveryCallSeesTheFileAsItIsNow)
{
    TIniFile ini(Ini.string());
    ini.WriteBool("A", "k", true);
    WriteBytes(Ini, "[A]\nk=0\n");
    EXPECT_FALSE(ini.ReadBool("A", "k", true));
    fs::remove(Ini);
    EXPECT_TRUE(ini.ReadBool("A", "k", true));
    TIniFile(Ini.string()).WriteString("A", "k", "x");
    EXPECT_EQ(ini.ReadString("A", "k", ""), "x");
}

TEST_F(ProfileTest, ReplacementKeepsPermissionsAndLeavesNoTemporaryFile)
{
    // A new file asks for 0666, from which 027 leaves 0640. The mask belongs to the whole process,
    // so it is put back before anything is checked.
    const mode_t oldMask = umask(027);
    TIniFile(Ini.string()).WriteBool("A", "k", true);
    umask(oldMask);
    EXPECT_EQ(fs::status(Ini).permissions(), fs::perms(0640)) << "a new file gets the umask";

    // Differs from the 0640 that the file was created with, so the new file can only have this
    // mode if it was taken over from the old one.
    fs::permissions(Ini, fs::perms(0604));
    TIniFile(Ini.string()).WriteBool("A", "j", false);
    EXPECT_EQ(fs::status(Ini).permissions(), fs::perms(0604));
    EXPECT_EQ(Entries(Folder), std::set<std::string> { "Pelmora.ini" });
}

// A replacement works by rename, and renaming onto the link would put a plain file in its place.
// The write must therefore go through the whole chain, Pelmora.ini to middle.ini to
// dotfiles/pelmora.ini, and replace the file at its end.
TEST_F(ProfileTest, SymbolicLinksAreFollowedAndKept)
{
    fs::create_directories(Folder / "dotfiles");
    WriteBytes(Folder / "dotfiles" / "pelmora.ini", "; managed\n[A]\nk=1\n");
    fs::create_symlink("dotfiles/pelmora.ini", Folder / "middle.ini");
    fs::create_symlink("middle.ini", Ini);

    TIniFile ini(Ini.string());
    ini.WriteString("A", "k", "2");
    EXPECT_TRUE(fs::is_symlink(Ini));
    EXPECT_TRUE(fs::is_symlink(Folder / "middle.ini"));
    EXPECT_EQ(ReadBytes(Folder / "dotfiles" / "pelmora.ini"), "; managed\n[A]\nk=2\n");
    // The temporary file is made beside the real file, so this is the folder to check for
    // leftovers.
    EXPECT_EQ(Entries(Folder / "dotfiles"), std::set<std::string> { "pelmora.ini" });

    // A link whose file does not exist yet: the file is made where the link points.
    const fs::path dangling = Folder / "dangling.ini";
    // An absolute target this time; the links above are relative.
    fs::create_symlink(Folder / "dotfiles" / "new.ini", dangling);
    TIniFile(dangling.string()).WriteBool("A", "k", true);
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(ReadBytes(Folder / "dotfiles" / "new.ini"), "[A]\nk=1\n");
}

// A state of the path in which a write must fail and leave everything as it was.
struct TRefusalCase {
    const char* Name;
    std::function<fs::path(const fs::path& folder)> Prepare; // returns the path to write
    // Makes the child run under a small limit on file size, which stands in for a disk without
    // room.
    bool FullDisk;
};

// Each case gets a folder of its own, and the write is made in a child without root. What is
// compared is the message, the folder's entries and the old file's bytes, so a partly written file
// or a forgotten temporary one would show.
TEST_F(ProfileTest, RefusedWriteNamesTheFileAndKeepsTheOldOne)
{
    const std::string oldContent = "; old\n[A]\nk=old\n";
    // The folder's mode is set last, since a folder that is already read-only would not let an
    // ordinary user create the file in it.
    const auto withFile = [&](const fs::path& folder, fs::perms filePerms, fs::perms folderPerms) {
        const fs::path path = folder / "Pelmora.ini";
        WriteBytes(path, oldContent);
        fs::permissions(path, filePerms);
        fs::permissions(folder, folderPerms);
        return path;
    };
    // With 0555 on the folder the file is writable, but no temporary file can be made beside it.
    // With 0464 the user owns the file and so gets the owner's bits, which do not allow writing,
    // whatever the group may do. With 0200 writing is allowed, but the old lines cannot be read
    // and so could not be kept.
    const TRefusalCase cases[] = {
        { "read-only folder",
            [&](const fs::path& f) { return withFile(f, fs::perms(0644), fs::perms(0555)); }, false },
        { "read-only file", [&](const fs::path& f) { return withFile(f, fs::perms(0444), fs::perms(0755)); },
            false },
        { "file only its group may write",
            [&](const fs::path& f) { return withFile(f, fs::perms(0464), fs::perms(0755)); }, false },
        { "unreadable file", [&](const fs::path& f) { return withFile(f, fs::perms(0200), fs::perms(0755)); },
            false },
        { "full disk", [&](const fs::path& f) { return withFile(f, fs::perms(0644), fs::perms(0755)); },
            true },
        { "missing folder", [](const fs::path& f) { return f / "missing" / "Pelmora.ini"; }, false },
        { "folder at the path",
            [](const fs::path& f) {
                fs::create_directory(f / "Pelmora.ini");
                return f / "Pelmora.ini";
            },
            false },
        { "FIFO at the path",
            [](const fs::path& f) {
                mkfifo((f / "Pelmora.ini").c_str(), 0644);
                return f / "Pelmora.ini";
            },
            false },
    };
    for (const TRefusalCase& c : cases) {
        const fs::path folder = Folder / "case";
        fs::create_directory(folder);
        const fs::path path = c.Prepare(folder);
        // Taken before the attempt; the missing folder's case expects it to stay empty, as a write
        // does not create folders.
        const std::set<std::string> entriesBefore = Entries(folder);
        const std::string message = RunAsUser([&] {
            if (c.FullDisk) {
                // A write past the limit raises this signal, which ends the process by default.
                // Ignored, it lets the write fail with an error that the code under test has to
                // handle.
                signal(SIGXFSZ, SIG_IGN);
                // The old file has 16 bytes and would still fit with the short value; the 4096
                // bytes of the second do not. The limit is for files, so the result still gets
                // through the pipe, and it ends with the child.
                const rlimit limit { 64, 64 };
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            const size_t descriptors = OpenDescriptorCount();
            std::string result = "no exception";
            try {
                // The small value alone would have fitted.
                TIniWrites writes;
                writes.WriteString("A", "k", "new");
                writes.WriteString("A", "long", std::string(4096, 'n'));
                TIniFile(path.string()).Write(writes);
            } catch (const EIniFileException& error) {
                result = error.Message();
            }
            // Added to the message, so that a leaked descriptor breaks the comparison in the
            // parent.
            if (OpenDescriptorCount() != descriptors)
                result += " (and a descriptor was left open)";
            return result;
        });
        // The message must match in full: unlike a refusal of the text to be written, this one has
        // nothing after the path.
        EXPECT_EQ(message, "Unable to write to " + path.string()) << c.Name;
        // Gives back what a case took away, so that the folder can be listed and then removed.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
        EXPECT_EQ(Entries(folder), entriesBefore) << c.Name;
        // Leaves out the folder, the missing path and the FIFO, on which ReadBytes() would wait
        // for a writer.
        if (fs::is_regular_file(path)) {
            fs::permissions(path, fs::perms::owner_read, fs::perm_options::add);
            EXPECT_EQ(ReadBytes(path), oldContent) << c.Name;
        }
        fs::remove_all(folder);
    }
}

// A rename needs rights in the folder only, so the system would let a 0444 file be replaced, and
// root is not held back by permission bits at all. The refusal therefore has to come from looking
// at the file's mode. This runs without RunAsUser() so that it also covers root.
TEST_F(ProfileTest, FileWithoutWriteBitsIsRefusedEvenForRoot)
{
    WriteBytes(Ini, "[A]\nk=old\n");
    fs::permissions(Ini, fs::perms(0444));
    EXPECT_THROW(TIniFile(Ini.string()).WriteString("A", "k", "new"), EIniFileException);
    EXPECT_EQ(ReadBytes(Ini), "[A]\nk=old\n");
}

// Used both for texts that must be refused and for those that must be stored unchanged.
struct TNamesCase {
    std::string Section;
    std::string Key;
    std::string Value;
};

// Each refused text would read back as something else: a line break in a value starts a new line
// with a key or header of its own, a=b would become the key a, ;k a comment, and A]B the section
// A, because a header closes at its first bracket. Leading blanks do not help, as they are trimmed
// on reading.
TEST_F(ProfileTest, TextThatWouldChangeTheFileStructureIsRefused)
{
    const std::string before
        = "[CDPlayer_TabSheet]\nAutoPlay_CheckBox=0\n\n[RB_TabSheet]\nDialog_CheckBox=1\n";
    const TNamesCase refused[] = {
        { "CDPlayer_TabSheet", "AutoPlay_CheckBox", "1\nRunPlay_CheckBox=1" },
        { "CDPlayer_TabSheet", "AutoPlay_CheckBox", "1\rRunPlay_CheckBox=1" },
        { "CDPlayer_TabSheet", "AutoPlay_CheckBox", "1\r\n[RB_TabSheet]\r\nDialog_CheckBox=0" },
        { "CDPlayer_TabSheet", "AutoPlay_CheckBox\nRunPlay_CheckBox", "1" },
        { "CDPlayer_TabSheet", "AutoPlay_CheckBox=1\rx", "1" },
        { "CDPlayer_TabSheet", "a=b", "1" },
        { "CDPlayer_TabSheet", ";k", "1" },
        { "CDPlayer_TabSheet", "  [RB_TabSheet]", "1" },
        { "CDPlayer_TabSheet]\nRunPlay_CheckBox=1\n[X", "k", "1" },
        { "A]B", "k", "1" },
        { "A\rB", "k", "1" },
    };
    WriteBytes(Ini, before);
    TIniFile ini(Ini.string());
    for (const TNamesCase& c : refused) {
        try {
            ini.WriteString(c.Section, c.Key, c.Value);
            ADD_FAILURE() << "written: [" << c.Section << "] " << c.Key << "=" << c.Value;
        } catch (const EIniFileException& error) {
            // The colon after the path is followed by a reason, so that a refused text can be told
            // from a file that could not be written.
            EXPECT_TRUE(error.Message().starts_with("Unable to write to " + Ini.string() + ": "))
                << error.Message();
        }
    }
    // The first write is fine by itself. It must not reach the file either, since a set of writes
    // is made whole or not at all.
    TIniWrites writes;
    writes.WriteBool("CDPlayer_TabSheet", "AutoPlay_CheckBox", true);
    writes.WriteString("RB_TabSheet", "Dialog_CheckBox", "0\nLogOff_CheckBox=0");
    EXPECT_THROW(ini.Write(writes), EIniFileException);
    EXPECT_EQ(ReadBytes(Ini), before);
    EXPECT_FALSE(ini.ReadBool("CDPlayer_TabSheet", "RunPlay_CheckBox", false));

    // Structure characters elsewhere are plain text and read back as written.
    const TNamesCase accepted[] = {
        { "a=b;[c", "k]", "[RB_TabSheet]" },
        { "x", "key ; not a comment", ";=\"'" },
    };
    // The section has no closing bracket, the key does not begin with an opening one, and the
    // value's two quotes differ, so they are not taken off as a pair.
    for (const TNamesCase& c : accepted) {
        ini.WriteString(c.Section, c.Key, c.Value);
        EXPECT_EQ(ini.ReadString(c.Section, c.Key, Default), c.Value) << c.Section;
    }
}

// Lines that are neither header nor key are passed over in reading and kept byte for byte in
// writing, zero bytes and a line of a million characters included.
TEST_F(ProfileTest, BinaryGarbageReadsAndWritesSafely)
{
    const std::string longLine(1 << 20, 'x');
    const std::string garbage = "\0\0\xFF\xFE binary\0[\0]\n"s + longLine + "\n\xC3\x28\xA0\xA1 invalid\n"
        + "[A]\nk=\0\xFF\n"s + "[A";
    WriteBytes(Ini, garbage);
    TIniFile ini(Ini.string());
    EXPECT_EQ(ini.ReadString("A", "k", Default), "\0\xFF"s);
    // The two bytes of the value are no number, so the default comes back.
    EXPECT_EQ(ini.ReadInteger("A", "k", 9), 9);
    EXPECT_EQ(ini.ReadString("", "", Default), Default);
    EXPECT_EQ(ini.ReadString(longLine, "k", Default), Default);

    ini.WriteInteger("A", "j", 1);
    ini.WriteInteger("C", "z", 2);
    // The text ends in "[A", a header that was not closed, so section A goes on past it. The new
    // key goes after the k line and ahead of that remnant, which then gets the newline it lacked
    // before the blank line and section C.
    EXPECT_EQ(ReadBytes(Ini), garbage.substr(0, garbage.size() - 2) + "j=1\n[A\n\n[C]\nz=2\n");

    // Whatever sits at the path, a read answers at once with the default.
    const fs::path fifo = Folder / "fifo.ini";
    // An ordinary open for reading would wait here until someone opens the other end for writing,
    // and nobody does.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(TIniFile(fifo.string()).ReadString("A", "k", Default), Default);
    EXPECT_EQ(TIniFile(Folder.string()).ReadString("A", "k", Default), Default);
}

// Whatever stands at a path the program reads: only a regular file within its format's bound is
// read; anything else answers at once, without content, and is logged once until it reads again.
TEST_F(ProfileTest, OnlyARegularFileWithinItsBoundIsRead)
{
    // Static so that the hook, which captures nothing, can reach it.
    static std::vector<std::string> logged;
    SetLogHook([](TLogCategory, const std::string& line) { logged.push_back(line); });
    fs::path path; // one of each case's own: a refusal is logged once for a path
    struct TCase {
        const char* Name;
        std::function<void()> Arrange;
        // What the bounded read returns, with a bound of 16 bytes for each case.
        TFileRead Result;
        std::string Content;
        bool Opens; // for a read in place, which has no bound
    } cases[] = {
        { "missing", [] {}, TFileRead::Missing, "", false },
        { "regular", [&] { WriteBytes(path, "[A]\nk=1\n"); }, TFileRead::Read, "[A]\nk=1\n", true },
        { "empty", [&] { WriteBytes(path, ""); }, TFileRead::Read, "", true },
        { "at its bound", [&] { WriteBytes(path, std::string(16, 'x')); }, TFileRead::Read,
            std::string(16, 'x'), true },
        { "past its bound", [&] { WriteBytes(path, std::string(17, 'x')); }, TFileRead::Refused, "", true },
        { "a FIFO nobody writes to", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, TFileRead::Refused,
            "", false },
        { "a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }, TFileRead::Refused, "",
            false },
        { "a folder", [&] { fs::create_directory(path); }, TFileRead::Refused, "", false },
        { "a link to nothing", [&] { fs::create_symlink(Folder / "gone", path); }, TFileRead::Missing, "",
            false },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The position in the table gives each case its own path. The lambdas hold path by
        // reference, so it must be set before Arrange() runs.
        path = Folder / ("case-" + std::to_string(&c - cases));
        c.Arrange();
        logged.clear();
        // The second round must give the same result but, for a refusal, no second log line.
        for (int time = 0; time < 2; ++time) {
            // Whatever the outcome, old text in the caller's string must be gone: a refused or
            // missing file leaves it empty.
            std::string content = "stale";
            struct stat info {};
            EXPECT_EQ(ReadRegularFile(path.string(), 16, content, TLogCategory::Settings, &info), c.Result);
            EXPECT_EQ(content, c.Content);
            if (c.Result == TFileRead::Read) {
                EXPECT_TRUE(S_ISREG(info.st_mode));
            }
        }
        // One line for a refusal, however often the path is read; none for a file that reads.
        ASSERT_EQ(logged.size(), c.Result == TFileRead::Refused ? 1u : 0u);
        if (!logged.empty()) {
            EXPECT_NE(logged[0].find(path.string()), std::string::npos) << logged[0];
        }
        std::string why;
        struct stat info {};
        // Opening alone has no bound, which is why the 17-byte file opens here though the read
        // above refuses it. On success the descriptor belongs to the caller; otherwise the reason
        // is filled in, for a missing file too.
        const int fd = OpenRegularFile(path.string(), info, why);
        EXPECT_EQ(fd >= 0, c.Opens) << why;
        if (fd >= 0) {
            close(fd);
        } else {
            EXPECT_FALSE(why.empty());
        }
    }
    // The hook stays set beyond this test unless it is taken off here.
    SetLogHook(nullptr);
}

} // namespace
