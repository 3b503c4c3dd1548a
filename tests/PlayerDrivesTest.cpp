// Drives plugged in and out while the program runs, and the drive the user chose kept by name:
// missing, standing in, taken up when it comes, and the kept name against the settings file.
#include "player/DriveChoice.h"
#include "player/PlayerFixture.h"

namespace {

class PlayerDrivesTest : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        Second = &Drives->AddDrive("/dev/sr1");
        Drive->Insert(Disc(2));
        Second->Insert(Disc(3));
    }

    void Plug(const char* name, bool plugged)
    {
        Drives->SetPlugged(name, plugged);
        Loop.ProcessMessages();
    }
    // Chooses the drive in the dialog, as a user does, and ends the program.
    void ChooseAndQuit(int index)
    {
        Start();
        UntilDiscCheck();
        OpenDialog();
        Pick(Form->CDDrive, index);
        Press(Form->OK_Button);
        ASSERT_TRUE(Errors.empty());
        EndProgram();
    }
    std::vector<std::string> DriveBox() const
    {
        std::vector<std::string> texts;
        for (int i = 0; i < Form->CDDrive->count(); ++i)
            texts.push_back(Form->CDDrive->itemText(i).toStdString());
        return texts;
    }

    TSimulatedDrive* Second = nullptr;
};

// The chosen drive is unplugged when the program starts: the drive at the stored index stands in
// (and plays), the choice stays in the state file, and when the chosen drive is plugged in it is
// taken up at once, its disc read as put in, auto play and all.
TEST_F(PlayerDrivesTest, ChosenDriveMissingAtStartStaysChosenAndIsTakenUpWhenItComes)
{
    ChooseAndQuit(0);
    ASSERT_EQ(ReadFile(DriveChoiceFilePath()), "/dev/sr0\n0\n");
    TIniFile(SettingsFile().string()).WriteBool("CDPlayer_TabSheet", "AutoPlay_CheckBox", true);
    Plug("/dev/sr0", false);
    Start();
    UntilDiscCheck();
    ASSERT_TRUE(Errors.empty());
    EXPECT_EQ(Form->DriveName, "/dev/sr1");
    EXPECT_EQ(ReadFile(DriveChoiceFilePath()), "/dev/sr0\n0\n");
    EXPECT_EQ(PlayListText(), "1 2 3");
    LeftClick(Form->Play);
    ASSERT_TRUE(Second->Playing());

    // Saving the dialog while it stands in keeps the choice.
    OpenDialog();
    EXPECT_EQ(DriveBox(), std::vector<std::string> { "/dev/sr1" });
    EXPECT_EQ(Form->CDDrive->currentText().toStdString(), "/dev/sr1");
    Pick(Form->CDTimeMode, 1);
    Press(Form->OK_Button);
    EXPECT_EQ(Form->DriveName, "/dev/sr1");
    EXPECT_EQ(ReadFile(DriveChoiceFilePath()), "/dev/sr0\n0\n");
    EXPECT_TRUE(Second->Playing());

    Plug("/dev/sr0", true);
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Form->DriveName, "/dev/sr0");
    EXPECT_FALSE(Second->Playing());
    EXPECT_EQ(Form->CDP->Drives().Items(), (std::vector<std::string> { "/dev/sr0", "/dev/sr1" }));
    EXPECT_EQ(Form->CDDrive->currentText().toStdString(), "/dev/sr0");
    UntilWatchTick();
    EXPECT_EQ(PlayListText(), "1 2");
    EXPECT_TRUE(Drive->Playing()) << "the insertion follows the auto-play rules";
    EXPECT_EQ(Picture(), "Play");
    EXPECT_EQ(ReadFile(DriveChoiceFilePath()), "/dev/sr0\n0\n");
}

// The drive standing in, picked by hand and saved, is the choice from then on.
TEST_F(PlayerDrivesTest, DriveStandingInPickedByHandBecomesTheChoice)
{
    ChooseAndQuit(0);
    Plug("/dev/sr0", false);
    Start();
    UntilDiscCheck();
    ASSERT_EQ(Form->DriveName, "/dev/sr1");
    OpenDialog();
    Pick(Form->CDDrive, 0);
    Press(Form->OK_Button);
    EXPECT_EQ(ReadFile(DriveChoiceFilePath()), "/dev/sr1\n0\n");
    Plug("/dev/sr0", true);
    EXPECT_EQ(Form->DriveName, "/dev/sr1");
    EXPECT_EQ(Form->CDDrive->currentText().toStdString(), "/dev/sr1");
}

// The stored index names no drive at start (the play list's index error), and the chosen drive comes
// later: it is opened then.
TEST_F(PlayerDrivesTest, ChosenDriveComingToAProgramWithNoDriveOpenIsOpened)
{
    ChooseAndQuit(1);
    Plug("/dev/sr1", false);
    Start();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Form->CDP->DeviceID(), 0);
    Errors.clear();
    Plug("/dev/sr0", false);
    Plug("/dev/sr0", true);
    EXPECT_EQ(Form->CDP->DeviceID(), 0) << "not the one chosen";
    Plug("/dev/sr1", true);
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Form->DriveName, "/dev/sr1");
    EXPECT_EQ(Picture(), "Stop");
    UntilWatchTick();
    EXPECT_EQ(PlayListText(), "1 2 3");
}

// The box lists the drives as they are while the dialog is open. The drive open unplugged reads
// as its disc taken out; the box then picks nothing, shows the name greyed, and an OK changes no
// drive; plugged back, its disc is in again.
TEST_F(PlayerDrivesTest, DriveBoxFollowsTheDrivesAndTheOpenDriveMayGoAndComeBack)
{
    TSimulatedDrive& third = Drives->AddDrive("/dev/sr2");
    third.Insert(Disc(4));
    Plug("/dev/sr2", false);
    Start();
    UntilDiscCheck();
    OpenDialog();
    EXPECT_EQ(DriveBox(), (std::vector<std::string> { "/dev/sr0", "/dev/sr1" }));
    Pick(Form->CDDrive, 1);
    Plug("/dev/sr2", true);
    EXPECT_EQ(DriveBox(), (std::vector<std::string> { "/dev/sr0", "/dev/sr1", "/dev/sr2" }));
    EXPECT_EQ(Form->CDDrive->currentText().toStdString(), "/dev/sr1") << "the unsaved pick stays";
    Pick(Form->CDDrive, 0);
    Press(Form->Cancel_Button);

    LeftClick(Form->Play);
    ASSERT_TRUE(Drive->Playing());
    Plug("/dev/sr0", false);
    UntilWatchTick();
    EXPECT_EQ(Picture(), "NoCD");
    EXPECT_FALSE(Form->Play->Enabled());
    EXPECT_EQ(PlayListText(), "");
    OpenDialog();
    EXPECT_EQ(DriveBox(), (std::vector<std::string> { "/dev/sr1", "/dev/sr2" }));
    EXPECT_EQ(Form->CDDrive->currentIndex(), -1);
    EXPECT_EQ(Form->CDDrive->placeholderText().toStdString(), "/dev/sr0");
    Drive->ClearLog();
    Second->ClearLog();
    Press(Form->OK_Button);
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Form->DriveName, "/dev/sr0");
    EXPECT_TRUE(Sent(MCI_OPEN, *Second).empty());
    EXPECT_EQ(Stored("CDPlayer_TabSheet", "CDDrive"), "0");
    EXPECT_EQ(ReadFile(DriveChoiceFilePath()), "/dev/sr0\n0\n");

    Plug("/dev/sr0", true);
    EXPECT_EQ(Form->CDDrive->currentText().toStdString(), "/dev/sr0");
    UntilDiscCheck();
    EXPECT_EQ(Picture(), "Stop");
    EXPECT_EQ(PlayListText(), "1 2");
    EXPECT_TRUE(Sent(MCI_OPEN).empty()) << "the device stayed open";
}

struct TKeptNameCase {
    const char* Name;
    std::function<void()> Edit;
    const char* Opened;
};

// The chosen /dev/sr2 was stored as index 1 while /dev/sr0 was unplugged; with /dev/sr0 back the
// index names /dev/sr1. The kept name wins only while the file holds the index stored with it.
TEST_F(PlayerDrivesTest, KeptNameWinsOnlyWhileTheSettingsHoldTheIndexStoredWithIt)
{
    Drives->AddDrive("/dev/sr2").Insert(Disc(4));
    const TKeptNameCase cases[] = {
        { "as stored", [] {}, "/dev/sr2" },
        { "CDDrive edited by hand", [this] { WriteFile(SettingsFile(), "[CDPlayer_TabSheet]\nCDDrive=0\n"); },
            "/dev/sr0" },
        { "settings file deleted", [this] { std::filesystem::remove(SettingsFile()); }, "/dev/sr0" },
        { "state file of an older version", [] { WriteFile(DriveChoiceFilePath(), "/dev/sr2\n"); },
            "/dev/sr2" },
    };
    for (const TKeptNameCase& c : cases) {
        std::filesystem::remove(SettingsFile());
        std::filesystem::remove(DriveChoiceFilePath());
        Plug("/dev/sr0", false);
        ChooseAndQuit(1);
        ASSERT_EQ(ReadFile(DriveChoiceFilePath()), "/dev/sr2\n1\n") << c.Name;
        Plug("/dev/sr0", true);
        c.Edit();
        Start();
        EXPECT_TRUE(Errors.empty()) << c.Name;
        EXPECT_EQ(Form->DriveName, c.Opened) << c.Name;
        EXPECT_EQ(ReadFile(DriveChoiceFilePath()),
            std::string(c.Opened) + "\n" + Stored("CDPlayer_TabSheet", "CDDrive") + "\n")
            << c.Name;
        EndProgram();
    }
}

} // namespace
