// The settings file as the program reads, writes and applies it, over whole start-ups and the
// dialog's Save and OK.
#include "player/PlayerFixture.h"

#include <sys/stat.h>

namespace {

using PlayerSettingsTest = PlayerFixture;

// The whole file is compared byte for byte, so section order, key order, blank lines and the final
// newline all count. A setting added to the program has to be added here in the place where it is
// written.
const char* const FirstStartFile = "[CDPlayer_TabSheet]\n"
                                   "CDDrive=0\n"
                                   "Eject_CheckBox=0\n"
                                   "AutoPlay_CheckBox=0\n"
                                   "AllPlay_CheckBox=0\n"
                                   "RunPlay_CheckBox=0\n"
                                   "\n"
                                   "[Other_TabSheet]\n"
                                   "CDTimeMode=0\n"
                                   "Title_CheckBox=1\n"
                                   "LB_Spell_CheckBox=0\n"
                                   "\n"
                                   "[RB_TabSheet]\n"
                                   "PowerOff_CheckBox=1\n"
                                   "Reboot_CheckBox=1\n"
                                   "Restart_CheckBox=1\n"
                                   "LogOff_CheckBox=1\n"
                                   "Dialog_CheckBox=0\n"
                                   "RB_Spell_CheckBox=0\n";

TEST_F(PlayerSettingsTest, FirstStartWritesEveryKeyWithTheDefaultsInOrder)
{
    Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(3, 0, 0) }));
    // With the folder gone, the program has to make both levels itself, and the permissions
    // checked below are those it chose.
    std::filesystem::remove_all(Home / "config");
    Start();
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(ReadFile(SettingsFile()), FirstStartFile);
    // The comparison is exact: a folder made with a usual umask of 022 would come out as 0755 and
    // fail here.
    for (const std::filesystem::path& folder : { Home / "config", Home / "config" / "pelmora" })
        EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all) << folder;
    EXPECT_FALSE(Form->Save_Button->isEnabled());
    // This follows from the defaults: automatic play is off, so its dependent box is disabled,
    // while the ticked exit items keep the dialog box enabled.
    EXPECT_FALSE(Form->AllPlay_CheckBox->isEnabled());
    EXPECT_TRUE(Form->Dialog_CheckBox->isEnabled());

    // A file the program wrote reads back to the same controls and is written back unchanged.
    StartAgain();
    EXPECT_EQ(ReadFile(SettingsFile()), FirstStartFile);
}

// One stored setting and what becomes of it. Box is a pointer to member, so the table can name a
// check box before the form that holds it exists; each start then resolves it on its own form.
struct TStoredBoxCase {
    const char* Name;
    const char* File;
    QCheckBox* TPropertyForm::* Box;
    bool Checked;
    const char* Section;
    const char* Key;
    const char* Rewritten;
};

TEST_F(PlayerSettingsTest, StoredValuesReadAsWindowsReadsThemAndAreRewrittenAsZeroOrOne)
{
    // A number other than zero ticks the box, whatever its sign or base: 0x10 is 16 and ticks it,
    // 0X0 is zero and does not. A word is no number, so Title_CheckBox=yes falls back to its
    // default, ticked. Of two sections with the same name the first wins, so LogOff_CheckBox reads
    // 0 although a later line says 1.
    const TStoredBoxCase cases[] = {
        { "two", "[CDPlayer_TabSheet]\nAutoPlay_CheckBox=2\n", &TPropertyForm::AutoPlay_CheckBox, true,
            "CDPlayer_TabSheet", "AutoPlay_CheckBox", "1" },
        { "minus one", "[CDPlayer_TabSheet]\nAutoPlay_CheckBox=-1\n", &TPropertyForm::AutoPlay_CheckBox, true,
            "CDPlayer_TabSheet", "AutoPlay_CheckBox", "1" },
        { "hexadecimal", "[CDPlayer_TabSheet]\nAutoPlay_CheckBox=0x10\n", &TPropertyForm::AutoPlay_CheckBox,
            true, "CDPlayer_TabSheet", "AutoPlay_CheckBox", "1" },
        { "hexadecimal zero", "[CDPlayer_TabSheet]\nAutoPlay_CheckBox=0X0\n",
            &TPropertyForm::AutoPlay_CheckBox, false, "CDPlayer_TabSheet", "AutoPlay_CheckBox", "0" },
        { "lower-case names", "[cdplayer_tabsheet]\nautoplay_checkbox=1\n", &TPropertyForm::AutoPlay_CheckBox,
            true, "CDPlayer_TabSheet", "AutoPlay_CheckBox", "1" },
        { "a word keeps the default", "[Other_TabSheet]\nTitle_CheckBox=yes\n",
            &TPropertyForm::Title_CheckBox, true, "Other_TabSheet", "Title_CheckBox", "1" },
        { "a stored false", "[Other_TabSheet]\nTitle_CheckBox=0\n", &TPropertyForm::Title_CheckBox, false,
            "Other_TabSheet", "Title_CheckBox", "0" },
        { "a section twice: the first counts",
            "[RB_TabSheet]\nLogOff_CheckBox=0\n[RB_TabSheet]\nLogOff_CheckBox=1\n",
            &TPropertyForm::LogOff_CheckBox, false, "RB_TabSheet", "LogOff_CheckBox", "0" },
    };
    for (const TStoredBoxCase& c : cases) {
        WriteFile(SettingsFile(), c.File);
        StartAgain();
        EXPECT_EQ((Form->*c.Box)->isChecked(), c.Checked) << c.Name;
        // Nobody has pressed Save: start-up itself writes the value back in its plain form, so 2,
        // -1 and 0x10 all end up as 1.
        EXPECT_EQ(Stored(c.Section, c.Key), c.Rewritten) << c.Name;
        EXPECT_FALSE(Form->Save_Button->isEnabled()) << c.Name;
        EXPECT_TRUE(Errors.empty()) << c.Name;
    }
}

TEST_F(PlayerSettingsTest, LowerCaseNamesAreFoundAndKeepTheirSpelling)
{
    WriteFile(SettingsFile(), "[cdplayer_tabsheet]\neject_checkbox=1\n");
    Start();
    EXPECT_TRUE(Form->Eject_CheckBox->isChecked());
    const std::string file = ReadFile(SettingsFile());
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the file still begins with the two lines as they were stored.
    EXPECT_EQ(file.rfind("[cdplayer_tabsheet]\neject_checkbox=1\n", 0), 0u) << file;
    // A second section or key in the program's own spelling would be a duplicate, and the next
    // start would have two values to choose from.
    EXPECT_EQ(file.find("[CDPlayer_TabSheet]"), std::string::npos) << file;
    EXPECT_EQ(file.find("Eject_CheckBox"), std::string::npos) << file;
}

TEST_F(PlayerSettingsTest, LoadingFollowsTheEnablingRulesButNeverEnablesSave)
{
    // All four exit boxes are off, which disables the dialog box, yet that box is stored as
    // ticked. The test needs this combination to tell being disabled from being cleared.
    WriteFile(SettingsFile(),
        "[CDPlayer_TabSheet]\nAutoPlay_CheckBox=1\n[RB_TabSheet]\nPowerOff_CheckBox=0\nReboot_CheckBox=0\n"
        "Restart_CheckBox=0\nLogOff_CheckBox=0\nDialog_CheckBox=1\n");
    Start();
    EXPECT_TRUE(Form->AllPlay_CheckBox->isEnabled());
    EXPECT_FALSE(Form->Dialog_CheckBox->isEnabled());
    EXPECT_TRUE(Form->Dialog_CheckBox->isChecked());
    // Filling the controls from the file changes them just as a user would, but must not count as
    // an edit.
    EXPECT_FALSE(Form->Save_Button->isEnabled());
    // The write-back keeps the tick of a disabled box, so the choice is still there once an exit
    // item is turned on again.
    EXPECT_EQ(Stored("RB_TabSheet", "Dialog_CheckBox"), "1");
}

// Mode is what the engine ends up with, Selected the row of the list, where -1 means no row, and
// Rewritten the text left in the file.
struct TTimeModeCase {
    const char* Stored;
    TCDPTimeMode Mode;
    int Selected;
    const char* Rewritten;
};

TEST_F(PlayerSettingsTest, StoredTimeModeSetsTheEngineOnlyWhenItNamesAMode)
{
    // A number outside the list, such as 7, leaves the engine at its default mode and the list
    // without a selection, and that -1 is what gets written. A word is read as the default 0
    // instead, so the first row is selected.
    const TTimeModeCase cases[] = {
        { "3", cdpTotalLeft, 3, "3" },
        { "4", cdpNone, 4, "4" },
        { "7", cdpTrackPast, -1, "-1" },
        { "-1", cdpTrackPast, -1, "-1" },
        { "fast", cdpTrackPast, 0, "0" },
    };
    for (const TTimeModeCase& c : cases) {
        // The file is written once, outside the inner loop; writing it before each start would
        // hide what the first start left behind.
        WriteFile(SettingsFile(), std::string("[Other_TabSheet]\nCDTimeMode=") + c.Stored + "\n");
        // The second start reads what the first wrote back, and behaves the same.
        for (int start = 0; start < 2; ++start) {
            StartAgain();
            EXPECT_EQ(Form->CDP->TimeMode(), c.Mode) << c.Stored << " start " << start;
            EXPECT_EQ(Form->CDTimeMode->currentIndex(), c.Selected) << c.Stored << " start " << start;
            EXPECT_EQ(Stored("Other_TabSheet", "CDTimeMode"), c.Rewritten) << c.Stored << " start " << start;
        }
    }
}

TEST_F(PlayerSettingsTest, GarbageOrBinaryFileGivesTheDefaultsAndKeepsItsLines)
{
    // As 37 is odd, byte * 37 runs through all 256 values once per round, so the 768 bytes hold
    // each value three times, NUL, line feeds and brackets among them.
    std::string binary;
    for (int round = 0; round < 3; ++round) {
        for (int byte = 0; byte < 256; ++byte)
            binary += static_cast<char>((byte * 37 + round) & 0xFF);
    }
    // In the first text AutoPlay_CheckBox=1 stands under a header that is not closed, and the
    // other lines that look real are commented out, so none of them may take effect. The last one
    // is built with an explicit length because it begins with NUL bytes, where a plain C string
    // would end.
    const std::string files[] = {
        "garbage line\n=\n[unclosed\nAutoPlay_CheckBox=1\n; [CDPlayer_TabSheet]\n;Eject_CheckBox=1\n",
        binary,
        std::string("\0\0\0[CDPlayer_TabSheet\0]\nEject_CheckBox\0=1\n", 40),
    };
    for (const std::string& file : files) {
        WriteFile(SettingsFile(), file);
        StartAgain();
        EXPECT_TRUE(Errors.empty());
        EXPECT_FALSE(Form->AutoPlay_CheckBox->isChecked());
        EXPECT_FALSE(Form->Eject_CheckBox->isChecked());
        EXPECT_TRUE(Form->Title_CheckBox->isChecked());
        EXPECT_TRUE(Form->PowerOff_CheckBox->isChecked());
        const std::string written = ReadFile(SettingsFile());
        // Only the beginning is compared: the foreign bytes must stand unchanged, and what the
        // program adds comes after them.
        EXPECT_EQ(written.compare(0, file.size(), file), 0) << "the foreign bytes were not kept";
        // The stray AutoPlay_CheckBox=1 of the first text is still in the file, yet the value
        // found under the proper section is the default.
        EXPECT_EQ(Stored("CDPlayer_TabSheet", "AutoPlay_CheckBox"), "0");
        EXPECT_EQ(Stored("Other_TabSheet", "Title_CheckBox"), "1");
    }
}

struct TSpellCase {
    bool Left;
    bool Right;
};

TEST_F(PlayerSettingsTest, SpellBoxesSwitchTheirOwnMenusCaptions)
{
    // All four combinations are run, so a box that also switched the other menu's captions would
    // show up.
    for (const TSpellCase c : { TSpellCase { false, false }, TSpellCase { true, false },
             TSpellCase { false, true }, TSpellCase { true, true } }) {
        WriteFile(SettingsFile(),
            std::string("[Other_TabSheet]\nLB_Spell_CheckBox=") + (c.Left ? "1" : "0")
                + "\n[RB_TabSheet]\nRB_Spell_CheckBox=" + (c.Right ? "1" : "0") + "\n");
        StartAgain();
        const std::string name
            = std::string("left ") + (c.Left ? "on" : "off") + ", right " + (c.Right ? "on" : "off");
        EXPECT_EQ(Form->Single_Repeat->Caption(), c.Left ? "ﾘﾋﾟｰﾄ(&R)" : "リピート(&R)") << name;
        EXPECT_EQ(Form->All_Repeat->Caption(), c.Left ? "全曲ﾘﾋﾟｰﾄ(&A)" : "全曲リピート(&A)") << name;
        EXPECT_EQ(Form->Shuffle->Caption(), c.Left ? "ｼｬｯﾌﾙ(&F)" : "シャッフル(&F)") << name;
        // This caption stays the same in all four cases although it belongs to the left-click
        // menu; the three checked at the end do the same for the right-click one.
        EXPECT_EQ(Form->List->Caption(), "リストから選曲(&L)") << name;
        EXPECT_EQ(Form->PowerOff->Caption(), c.Right ? "ｼｬｯﾄﾀﾞｳﾝ" : "シャットダウン") << name;
        EXPECT_EQ(Form->LogOff->Caption(), c.Right ? "ﾛｸﾞｵﾌ" : "ログオフ") << name;
        EXPECT_EQ(Form->Version->Caption(), c.Right ? "ﾌﾟﾛﾊﾟﾃｨ(&R)" : "プロパティ(&R)") << name;
        EXPECT_EQ(Form->Reboot->Caption(), "再起動") << name;
        EXPECT_EQ(Form->Restart->Caption(), "Windows9xの再起動") << name;
        EXPECT_EQ(Form->Exit->Caption(), "Pelmoraの終了(&X)") << name;
    }
}

// Menu lists the visible items from top to bottom, with "-" for a separator.
struct TExitBoxesCase {
    const char* Stored;
    std::vector<std::string> Menu;
    bool DialogEnabled;
};

TEST_F(PlayerSettingsTest, ExitBoxesShowTheirItemsAndTheSeparator)
{
    // The separator above Version appears only when an exit item stands over it; with all four off
    // the menu starts at Version. One exit item is enough to enable the dialog box.
    const TExitBoxesCase cases[] = {
        { "PowerOff_CheckBox=0\nReboot_CheckBox=0\nRestart_CheckBox=0\nLogOff_CheckBox=0\n",
            { "Version", "-", "Exit" }, false },
        { "PowerOff_CheckBox=0\nReboot_CheckBox=0\nRestart_CheckBox=0\nLogOff_CheckBox=1\n",
            { "LogOff", "-", "Version", "-", "Exit" }, true },
        { "PowerOff_CheckBox=1\nReboot_CheckBox=0\nRestart_CheckBox=1\nLogOff_CheckBox=0\n",
            { "PowerOff", "Restart", "-", "Version", "-", "Exit" }, true },
    };
    for (const TExitBoxesCase& c : cases) {
        // The dialog box is stored as ticked in each case, so the last check also shows that
        // disabling it leaves the tick alone.
        WriteFile(SettingsFile(), std::string("[RB_TabSheet]\n") + c.Stored + "Dialog_CheckBox=1\n");
        StartAgain();
        EXPECT_EQ(VisibleRightClickItems(), c.Menu) << c.Stored;
        EXPECT_EQ(Form->Dialog_CheckBox->isEnabled(), c.DialogEnabled) << c.Stored;
        EXPECT_TRUE(Form->Dialog_CheckBox->isChecked()) << c.Stored;
    }
}

TEST_F(PlayerSettingsTest, RefusedWriteIsShownAtStartAndAtEverySaveAndChangesNothing)
{
    Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(3, 0, 0), MCI_MAKE_MSF(4, 0, 0) }));
    const std::string stored = "[CDPlayer_TabSheet]\nAutoPlay_CheckBox=1\n";
    WriteFile(SettingsFile(), stored);
    // Made only once the file is in place, since writes to it are refused from here on, and kept
    // in a local so that this lasts to the end of the test.
    const TReadOnlySettings readOnly = ReadOnlySettings();
    const std::string refused = "Unable to write to " + SettingsFile().string() + ".";

    Start();
    // A refused write-back gives one message and does not end start-up: the stored settings are
    // applied and the disc is reported.
    EXPECT_EQ(Errors, std::vector<std::string> { refused });
    EXPECT_TRUE(Form->AutoPlay_CheckBox->isChecked());
    EXPECT_EQ(Picture(), "Stop");

    OpenDialog();
    Toggle(Form->RB_Spell_CheckBox);
    Pick(Form->CDTimeMode, 2);
    Press(Form->Save_Button);
    // The write comes before the settings are applied. Since it fails, the captions and the
    // engine's time mode stay as they were, and Save stays enabled for another try.
    EXPECT_EQ(Errors.size(), 2u);
    EXPECT_EQ(Errors.back(), refused);
    EXPECT_EQ(Form->PowerOff->Caption(), "シャットダウン");
    EXPECT_EQ(Form->CDP->TimeMode(), cdpTrackPast);
    EXPECT_TRUE(Form->Save_Button->isEnabled());
    EXPECT_TRUE(Form->isVisible());

    Press(Form->OK_Button);
    // OK tries the write again, reports it again and leaves the dialog open, so the edits are not
    // lost.
    EXPECT_EQ(Errors.size(), 3u);
    EXPECT_EQ(Errors.back(), refused);
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(ReadFile(SettingsFile()), stored);
}

} // namespace
