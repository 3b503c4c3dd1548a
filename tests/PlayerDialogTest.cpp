// The properties dialog as a user works it: edits and the unsaved-edit rule, Save, OK, Cancel,
// a change of drive, and the links.
#include "player/DriveChoice.h"
#include "player/PlayerFixture.h"

#include <QAbstractItemView>
#include <QDesktopServices>
#include <QUrl>
#include <set>

namespace {

// Works the properties dialog through its controls and checks what each button does to the form,
// the stored settings and the drives. Every test has two drives, the first holding a two-track
// disc and the second empty until a test fills it. A test starts the program, opens the dialog,
// edits, clears the logs and presses a button, so that Reopens counts only what that press caused.
// Two helpers stand in for the outside world: a provider whose drives can be listed and unlisted,
// and an object that catches the links the dialog opens.
class PlayerDialogTest : public PlayerFixture {
protected:
    void SetUp() override
    {
        // Goes first: the provider and the first drive used below belong to the base fixture.
        PlayerFixture::SetUp();
        Second = &Drives->AddDrive("/dev/sr1");
        Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(3, 0, 0), MCI_MAKE_MSF(4, 0, 0) }));
    }

    // Opens and closes on either drive.
    std::size_t Reopens() const
    {
        // A completed change of drive counts 2, a close on the one and an open on the other; 0
        // means that neither drive was touched.
        return Sent(MCI_CLOSE).size() + Sent(MCI_OPEN).size() + Sent(MCI_CLOSE, *Second).size()
            + Sent(MCI_OPEN, *Second).size();
    }
    void ClearLogs()
    {
        Drive->ClearLog();
        Second->ClearLog();
    }

    TSimulatedDrive* Second = nullptr;
};

TEST_F(PlayerDialogTest, AutoPlayEnablesAllPlayAndAnyEditEnablesSave)
{
    Start();
    OpenDialog();
    EXPECT_FALSE(Form->Save_Button->isEnabled());
    EXPECT_FALSE(Form->AllPlay_CheckBox->isEnabled());

    Toggle(Form->AutoPlay_CheckBox);
    EXPECT_TRUE(Form->AllPlay_CheckBox->isEnabled());
    EXPECT_TRUE(Form->Save_Button->isEnabled());
    Toggle(Form->AllPlay_CheckBox);
    // Turning auto play off disables the all-play box but does not clear it.
    Toggle(Form->AutoPlay_CheckBox);
    EXPECT_FALSE(Form->AllPlay_CheckBox->isEnabled());
    EXPECT_TRUE(Form->AllPlay_CheckBox->isChecked());
    // Undone by hand, still an edit.
    EXPECT_TRUE(Form->Save_Button->isEnabled());

    Press(Form->Save_Button);
    EXPECT_FALSE(Form->Save_Button->isEnabled());
    Pick(Form->CDTimeMode, 1);
    EXPECT_TRUE(Form->Save_Button->isEnabled());
}

TEST_F(PlayerDialogTest, MenusChangeOnlyWhenSaved)
{
    Start();
    OpenDialog();
    // These boxes start checked, as their items in the menu show, so one toggle clears each.
    for (QCheckBox* box :
        { Form->PowerOff_CheckBox, Form->Reboot_CheckBox, Form->Restart_CheckBox, Form->LogOff_CheckBox })
        Toggle(box);
    Toggle(Form->RB_Spell_CheckBox);
    Toggle(Form->LB_Spell_CheckBox);
    EXPECT_FALSE(Form->Dialog_CheckBox->isEnabled()) << "greys out at once";
    // Still the old menu and, below, the old caption: the edits so far live only in the dialog.
    EXPECT_EQ(VisibleRightClickItems(),
        (std::vector<std::string> {
            "PowerOff", "Reboot", "Restart", "LogOff", "-", "Version", "-", "Exit" }));
    EXPECT_EQ(Form->Version->Caption(), "プロパティ(&R)");

    Press(Form->Save_Button);
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(VisibleRightClickItems(), (std::vector<std::string> { "Version", "-", "Exit" }));
    // The item is hidden by now, but its caption follows the spelling option all the same.
    EXPECT_EQ(Form->PowerOff->Caption(), "ｼｬｯﾄﾀﾞｳﾝ");
    EXPECT_EQ(Form->LogOff->Caption(), "ﾛｸﾞｵﾌ");
    EXPECT_EQ(Form->Version->Caption(), "ﾌﾟﾛﾊﾟﾃｨ(&R)");
    EXPECT_EQ(Form->Shuffle->Caption(), "ｼｬｯﾌﾙ(&F)");
    EXPECT_FALSE(Form->Save_Button->isEnabled());
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(Stored("RB_TabSheet", "PowerOff_CheckBox"), "0");
    EXPECT_EQ(Stored("RB_TabSheet", "RB_Spell_CheckBox"), "1");
}

TEST_F(PlayerDialogTest, CancelHidesAndGoesBackToTheStoredValuesButKeepsTheDrivePick)
{
    Start();
    UntilDiscCheck(); // the disc watch has seen the disc and made its play list
    // Taken after start-up, which may itself write the file, so the comparison after Cancel covers
    // only what Cancel does.
    const std::string stored = ReadFile(SettingsFile());
    OpenDialog();
    Toggle(Form->AutoPlay_CheckBox);
    Toggle(Form->Eject_CheckBox);
    Toggle(Form->LogOff_CheckBox);
    Pick(Form->CDTimeMode, 2);
    Pick(Form->CDDrive, 1);
    ClearLogs();

    Press(Form->Cancel_Button);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_FALSE(Form->Save_Button->isEnabled());
    EXPECT_FALSE(Form->AutoPlay_CheckBox->isChecked());
    EXPECT_FALSE(Form->AllPlay_CheckBox->isEnabled());
    EXPECT_FALSE(Form->Eject_CheckBox->isChecked());
    EXPECT_TRUE(Form->LogOff_CheckBox->isChecked());
    EXPECT_EQ(Form->CDTimeMode->currentIndex(), 0);
    EXPECT_EQ(Form->CDP->TimeMode(), cdpTrackPast);
    // The second drive is picked in the box but not opened; Cancel leaves that pick pending.
    EXPECT_EQ(Reopens(), 0u);
    EXPECT_EQ(ReadFile(SettingsFile()), stored);

    OpenDialog();
    EXPECT_EQ(Form->CDDrive->currentText(), "/dev/sr1");
    // OK acts on the pick kept from the cancelled round, although nothing was edited since the
    // dialog opened again.
    Press(Form->OK_Button);
    EXPECT_EQ(Form->DriveName, "/dev/sr1");
    EXPECT_EQ(Sent(MCI_OPEN, *Second).size(), 1u);
}

struct TNoReopenCase {
    const char* Name;
    std::function<void(TPropertyForm&)> Edit;
    QPushButton* TPropertyForm::* Button;
    TCDPTimeMode Mode;
    bool VisibleAfter;
};

TEST_F(PlayerDialogTest, SaveOrOKWithoutADifferentDriveDoesNotReopen)
{
    const TNoReopenCase cases[] = {
        { "time mode only, Save", [](TPropertyForm& form) { Pick(form.CDTimeMode, 3); },
            &TPropertyForm::Save_Button, cdpTotalLeft, true },
        { "another drive and back, Save",
            [](TPropertyForm& form) {
                // Ends on the drive that is already open, so there has been an edit but there is
                // no change to make.
                Pick(form.CDDrive, 1);
                Pick(form.CDDrive, 0);
            },
            &TPropertyForm::Save_Button, cdpTrackPast, true },
        { "nothing edited, OK", [](TPropertyForm&) {}, &TPropertyForm::OK_Button, cdpTrackPast, false },
    };
    for (const TNoReopenCase& c : cases) {
        // Each round must begin from the defaults. The time mode saved by the first would
        // otherwise carry over into the second, which expects cdpTrackPast.
        std::filesystem::remove(SettingsFile());
        std::filesystem::remove(DriveChoiceFilePath());
        StartAgain();
        OpenDialog();
        c.Edit(*Form);
        // What the file holds now is not what OK and Save write: they write the controls.
        WriteFile(SettingsFile(), "[RB_TabSheet]\nRB_Spell_CheckBox=1\n");
        // Starting the program opens the drive too, so the log is emptied just before the press.
        ClearLogs();
        Press(Form->*c.Button);
        EXPECT_TRUE(Errors.empty()) << c.Name;
        EXPECT_EQ(Reopens(), 0u) << c.Name;
        EXPECT_EQ(Form->CDP->TimeMode(), c.Mode) << c.Name;
        EXPECT_FALSE(Form->Save_Button->isEnabled()) << c.Name;
        EXPECT_EQ(Form->isVisible(), c.VisibleAfter) << c.Name;
        EXPECT_EQ(Form->Version->Caption(), "プロパティ(&R)") << c.Name;
        // The planted 1 is overwritten by the state of the control, and the LogOff key that the
        // planted file lacked is back as well.
        EXPECT_EQ(Stored("RB_TabSheet", "RB_Spell_CheckBox"), "0") << c.Name;
        EXPECT_EQ(Stored("CDPlayer_TabSheet", "CDDrive"), "0") << c.Name;
        EXPECT_EQ(Stored("Other_TabSheet", "CDTimeMode"), std::to_string(static_cast<int>(c.Mode))) << c.Name;
        EXPECT_EQ(Stored("RB_TabSheet", "LogOff_CheckBox"), "1") << c.Name;
    }
}

struct TDriveChangeCase {
    const char* Name;
    std::optional<TSimDisc> Disc;
    const char* Picture;
    bool NextEnabled;
    bool PlayEnabled;
    int LastTrack;
    const char* PlayList;
};

// The old disc goes out with its drive and the new drive's disc comes in at once as an insertion:
// its own play list, whether it has fewer tracks or more, and a Play that plays it straight away.
TEST_F(PlayerDialogTest, AnotherDriveIsOpenedOnOKAndItsDiscComesInAsAnInsertion)
{
    const TDriveChangeCase cases[] = {
        { "three tracks", Disc(3), "Stop", true, true, 3, "1 2 3" },
        { "one track", Disc(1), "Stop", false, true, 1, "1" },
        { "no disc", std::nullopt, "NoCD", false, false, 2, "" },
    };
    for (const TDriveChangeCase& c : cases) {
        Second->Remove();
        if (c.Disc)
            Second->Insert(*c.Disc);
        std::filesystem::remove(SettingsFile());
        std::filesystem::remove(DriveChoiceFilePath());
        StartAgain();
        UntilDiscCheck();
        ASSERT_EQ(Form->LastTrack, 2) << c.Name;
        LeftClick(Form->Shuffle);
        OpenDialog();
        Pick(Form->CDDrive, 1);
        ClearLogs();
        Press(Form->OK_Button);

        EXPECT_TRUE(Errors.empty()) << c.Name;
        EXPECT_FALSE(Form->isVisible()) << c.Name;
        EXPECT_EQ(Form->DriveName, "/dev/sr1") << c.Name;
        EXPECT_EQ(Sent(MCI_CLOSE).size(), 1u) << c.Name;
        EXPECT_EQ(Sent(MCI_OPEN, *Second).size(), 1u) << c.Name;
        EXPECT_EQ(Picture(), c.Picture) << c.Name;
        EXPECT_TRUE(Form->DoorOpenNext) << c.Name;
        EXPECT_EQ(Form->LastTrack, c.LastTrack) << c.Name;
        EXPECT_EQ(Stored("CDPlayer_TabSheet", "CDDrive"), "1") << c.Name;
        // The old disc is out: nothing of it is left to play, shuffled or not; the new one is in,
        // with the menu set by it.
        EXPECT_EQ(PlayListText(), c.PlayList) << c.Name;
        EXPECT_FALSE(Form->Shuffle->Checked()) << c.Name;
        EXPECT_FALSE(Form->CDP->ShufflePlay()) << c.Name;
        EXPECT_EQ(Form->Next->Enabled(), c.NextEnabled) << c.Name;
        for (TMenuItem* item :
            { Form->Play, Form->Stop, Form->Single_Repeat, Form->All_Repeat, Form->List, Form->Shuffle })
            EXPECT_EQ(item->Enabled(), c.PlayEnabled) << c.Name << ": " << item->Name();
        EXPECT_FALSE(Form->Previous->Enabled()) << c.Name;
        if (!c.Disc)
            continue;
        // A whole-disc play runs to the end of the new disc's last track.
        LeftClick(Form->Play);
        EXPECT_TRUE(Errors.empty()) << c.Name;
        EXPECT_EQ(Picture(), "Play") << c.Name;
        TTrackInfo last;
        ASSERT_TRUE(Second->Track(Second->TrackCount(), last));
        EXPECT_EQ(Second->PlayTo(), last.StartFrame + last.LengthFrames) << c.Name;
    }
}

// A disc the watch has not reported yet has no play list, so the Stop before the switch fails;
// the switch is then still to be made, and the next OK makes it.
TEST_F(PlayerDialogTest, DriveChangeThatFailedIsMadeByTheNextOK)
{
    Second->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(2, 0, 0), MCI_MAKE_MSF(3, 0, 0) }));
    // Empty at start-up and filled right after it, the drive holds a disc that the watch has yet
    // to report when OK is pressed.
    Drive->Remove();
    Start();
    Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(3, 0, 0), MCI_MAKE_MSF(4, 0, 0) }));
    OpenDialog();
    Pick(Form->CDDrive, 1);
    ClearLogs();
    Press(Form->OK_Button);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(Form->DriveName, "/dev/sr0");
    // The failed Stop ends the attempt before either drive is closed or opened, and the dialog
    // stays up with the pick in place.
    EXPECT_EQ(Reopens(), 0u);

    UntilDiscCheck();
    // No new pick is needed, because the box still names the second drive. The error count of 1
    // below is the earlier failure; this press adds none.
    Press(Form->OK_Button);
    EXPECT_EQ(Errors.size(), 1u);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(Form->DriveName, "/dev/sr1");
    EXPECT_EQ(Sent(MCI_OPEN, *Second).size(), 1u);
    EXPECT_EQ(Form->LastTrack, 3);
}

// Drives that come and go as disc images do in their folder: listed by name in name order,
// opened as simulated drives.
class TImageFolder : public TDriveProvider {
public:
    explicit TImageFolder(TEventLoop& loop)
        : FDrives(loop)
    {
    }
    // Lists the name and returns its drive. A name that was added before gets the same drive back
    // instead of a second one.
    TSimulatedDrive& Add(const std::string& name)
    {
        FListed.insert(name);
        TSimulatedDrive* drive = FDrives.Find(name);
        return drive ? *drive : FDrives.AddDrive(name);
    }
    // Only takes the name off the list. The drive itself stays in FDrives, so references handed
    // out by Add remain valid.
    void Remove(const std::string& name) { FListed.erase(name); }

    // The set keeps the names sorted, so adding or removing one shifts the index of those after
    // it.
    std::vector<std::string> DriveNames() override { return { FListed.begin(), FListed.end() }; }
    // An unlisted name fails with a null drive and the error set, even if FDrives still has a
    // drive of that name.
    std::unique_ptr<TCdDrive> Open(const std::string& name, MCIERROR& error) override
    {
        if (!FListed.count(name)) {
            error = MCIERR_INVALID_DEVICE_NAME;
            return nullptr;
        }
        return FDrives.Open(name, error);
    }
    bool VolumeLabel(const std::string& name, std::string& label) override
    {
        // For an unlisted name the label is left as it was.
        return FListed.count(name) && FDrives.VolumeLabel(name, label);
    }

private:
    TSimulatedDriveProvider FDrives;
    std::set<std::string> FListed;
};

std::vector<std::string> DriveBox(const QComboBox* box)
{
    std::vector<std::string> texts;
    for (int i = 0; i < box->count(); ++i)
        texts.push_back(box->itemText(i).toStdString());
    return texts;
}

TEST_F(PlayerDialogTest, DriveListFollowsTheImagesAndTheChosenDriveKeepsItsName)
{
    auto images = std::make_shared<TImageFolder>(Loop);
    TMciService::Instance().RegisterProvider(images);
    const auto disc = TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(2, 0, 0) });
    images->Add("B.cue").Insert(disc);
    TSimulatedDrive& chosen = images->Add("C.cue");
    chosen.Insert(disc);
    Start();
    UntilDiscCheck();
    OpenDialog();
    Pick(Form->CDDrive, 3);
    Press(Form->OK_Button);
    ASSERT_TRUE(Errors.empty());
    ASSERT_EQ(Form->DriveName, "C.cue");
    EXPECT_EQ(Stored("CDPlayer_TabSheet", "CDDrive"), "3");
    EXPECT_EQ(ReadFile(DriveChoiceFilePath()), "C.cue\n3\n");
    EXPECT_EQ(DriveChoiceFilePath(), (Home / "state" / "pelmora" / "drive").string());

    // An image added before it: the dialog lists it the next time it opens, the pick stays.
    images->Add("A.cue").Insert(disc);
    OpenDialog();
    EXPECT_EQ(DriveBox(Form->CDDrive),
        (std::vector<std::string> { "/dev/sr0", "/dev/sr1", "A.cue", "B.cue", "C.cue" }));
    EXPECT_EQ(Form->CDDrive->currentText().toStdString(), "C.cue");
    Press(Form->Cancel_Button);

    // At the next start the stored index names B, but the chosen name still wins.
    chosen.ClearLog();
    StartAgain();
    EXPECT_EQ(Form->DriveName, "C.cue");
    EXPECT_EQ(Sent(MCI_OPEN, chosen).size(), 1u);
    EXPECT_EQ(Form->CDDrive->currentIndex(), 4);
    EXPECT_EQ(Stored("CDPlayer_TabSheet", "CDDrive"), "4");

    // Images before it gone: no index out of range, the same drive.
    images->Remove("A.cue");
    images->Remove("B.cue");
    StartAgain();
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Form->DriveName, "C.cue");
    EXPECT_EQ(Stored("CDPlayer_TabSheet", "CDDrive"), "2");
}

// An image's name longer than the box was drawn for is shown whole: in the box's tool tip, and in
// the open list, which is as wide as the name while the box keeps the width it was laid out with.
TEST_F(PlayerDialogTest, DriveBoxShowsALongImageNameWhole)
{
    const std::string name = "pelmora-demo-disc-of-three-short-tones.cue";
    Drives->AddDrive(name).Insert(Disc(3));
    StartWith(Disc(3));
    OpenDialog();
    Pick(Form->CDDrive, 2);
    const QString text = QString::fromStdString(name);
    EXPECT_EQ(Form->CDDrive->toolTip(), text);
    EXPECT_EQ(Form->CDDrive->width(), 120);
    ASSERT_GT(Form->CDDrive->fontMetrics().horizontalAdvance(text), Form->CDDrive->width());
    EXPECT_GE(
        Form->CDDrive->view()->minimumWidth(), Form->CDDrive->view()->fontMetrics().horizontalAdvance(text));
    Press(Form->Cancel_Button);
}

// Receives the addresses the desktop would open, so nothing is launched.
class TUrlCatcher : public QObject {
    Q_OBJECT

public:
    std::vector<std::string> Opened;

public slots:
    // Has to be a slot, because setUrlHandler is given its name as a string and Qt calls it
    // through the meta-object.
    void Open(const QUrl& url) { Opened.push_back(url.toString().toStdString()); }
};

TEST_F(PlayerDialogTest, LinksOpenThroughTheDesktopAndAreNoEdit)
{
    TUrlCatcher catcher;
    for (const char* scheme : { "mailto", "https", "http", "url" })
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "Open");
    Start();
    OpenDialog();
    // The labels sit on this page, which has to be the current one for them to be shown and
    // clicked.
    Form->PageControl->setCurrentWidget(Form->Ver_TabSheet);
    ClickLabel(Form->Mail_Label);
    ClickLabel(Form->HomePage_Label);
    // The handlers refer to a local object, so they are removed before it goes out of scope.
    for (const char* scheme : { "mailto", "https", "http", "url" })
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));

    EXPECT_EQ(catcher.Opened,
        (std::vector<std::string> {
            std::string("mailto:") + TPropertyForm::ContactMail, TPropertyForm::HomePage }));
    EXPECT_EQ(Form->Mail_Label->text().toStdString(), TPropertyForm::ContactMail);
    EXPECT_EQ(Form->HomePage_Label->text().toStdString(), TPropertyForm::HomePage);
    // With a start position of 0, rfind can match only at the beginning, which makes this a test
    // of the prefix.
    EXPECT_EQ(std::string(TPropertyForm::HomePage).rfind("https://", 0), 0u);
    EXPECT_FALSE(Form->Save_Button->isEnabled());
}

} // namespace

#include "PlayerDialogTest.moc"
