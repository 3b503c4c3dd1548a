// The track-list window: opened at the pointer with the play list, a pick plays that entry.
#include "player/PlayerFixture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

namespace {

class PlayerListTest : public PlayerFixture {
protected:
    // Reads the texts in row order, so the result can be compared directly with the play order.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        for (int i = 0; i < List->CD_ListBox->count(); ++i)
            lines.push_back(List->CD_ListBox->item(i)->text().toStdString());
        return lines;
    }
    // visualItemRect gives viewport coordinates, so the click must go to the viewport and not to
    // the list widget around it. The row has to exist.
    void ClickLine(int row)
    {
        QListWidget* box = List->CD_ListBox;
        QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, box->visualItemRect(box->item(row)).center());
    }
};

TEST_F(PlayerListTest, OpensAtThePointerWithThePlayListAndTheFirstLineSelected)
{
    StartWith(Disc(12));
    // Cleared before the window opens, so the closing check sees just the commands sent from here
    // on.
    Drive->ClearLog();
    LeftClick(Form->List);
    ASSERT_TRUE(List->isVisible());
    EXPECT_EQ(List->windowTitle().toStdString(), "リストから選曲");
    EXPECT_TRUE(List->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(List->size(), QSize(142, 153));
    EXPECT_EQ(List->minimumSize(), List->maximumSize());
    EXPECT_EQ(List->font(), Form->font());
    EXPECT_EQ(List->CD_ListBox->geometry(), QRect(0, 0, 142, 153));
    EXPECT_EQ(List->CD_ListBox->visualItemRect(List->CD_ListBox->item(0)).height(), 12);
    const std::vector<std::string> inOrder { "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12" };
    EXPECT_EQ(Lines(), inOrder);
    EXPECT_EQ(List->CD_ListBox->currentRow(), 0);
    // The outer bottom-right corner at the pointer (800, 600).
    EXPECT_EQ(List->frameGeometry().bottomRight(), QPoint(799, 599));
    // Filling and selecting picked nothing.
    EXPECT_TRUE(Sent(MCI_PLAY).empty());
}

TEST_F(PlayerListTest, PickAfterShufflePlaysTheTrackTheLineShows)
{
    StartWith(Disc(5));
    // A fixed seed makes the shuffled order the same on each run.
    Form->CDP->SetShuffleSeed(7);
    LeftClick(Form->Shuffle);
    LeftClick(Form->List);
    const std::vector<std::string> shuffled = Lines();
    // Establishes that the window shows the play order before the test relies on its lines; the
    // entries are joined by single spaces.
    ASSERT_EQ(PlayListText(),
        shuffled[0] + " " + shuffled[1] + " " + shuffled[2] + " " + shuffled[3] + " " + shuffled[4]);

    ClickLine(2);
    EXPECT_FALSE(List->isVisible());
    // The index is the zero-based row, while the track is the number written on that row. After a
    // shuffle the two need not correspond, so both are checked.
    EXPECT_EQ(Form->CDP->PlayIndex(), 2);
    EXPECT_EQ(PlayingTrack(), std::stoi(shuffled[2]));
    // Picked while stopped: the player now plays, and looks it.
    EXPECT_EQ(Picture(), "Play");
    EXPECT_FALSE(Form->Play->Enabled());
    EXPECT_TRUE(Form->Pause->Enabled());
}

TEST_F(PlayerListTest, ClickOnTheSelectedFirstLinePlaysIt)
{
    StartWith(Disc(3));
    // Moves the player off the first entry, so that hearing track 1 later can be put down to the
    // click. The list opens with row 0 already selected, which means the click changes no
    // selection and must still count as a pick.
    LeftClick(Form->Next);
    LeftClick(Form->List);
    ClickLine(0);
    EXPECT_FALSE(List->isVisible());
    EXPECT_EQ(PlayingTrack(), 1);
    EXPECT_EQ(Sent(MCI_PLAY).size(), 1u);
}

TEST_F(PlayerListTest, ArrowKeyIsAPick)
{
    StartWith(Disc(4));
    LeftClick(Form->List);
    // Row 0 is selected on opening, so Down goes to row 1, which is track 2 in disc order.
    QTest::keyClick(List->CD_ListBox, Qt::Key_Down);
    EXPECT_FALSE(List->isVisible());
    EXPECT_EQ(Form->CDP->PlayIndex(), 1);
    EXPECT_EQ(PlayingTrack(), 2);
}

TEST_F(PlayerListTest, PickWithRepeatOnePlaysThatEntryAndKeepsRepeatOne)
{
    StartWith(Disc(4));
    LeftClick(Form->Play);
    LeftClick(Form->Single_Repeat);
    LeftClick(Form->List);
    ClickLine(2);
    // Time passes before the check, giving repeat-one its chance to pull playback back to the
    // earlier track.
    Advance(500);
    EXPECT_EQ(PlayingTrack(), 3);
    EXPECT_TRUE(Form->Single_Repeat->Checked());
}

TEST_F(PlayerListTest, PickFromAListLeftStaleByTheDiscsRemovalPlaysNothing)
{
    StartWith(Disc(4));
    LeftClick(Form->List);
    Drive->Remove();
    // The player has to notice the removal first; the window stays open with its four old lines.
    // Clearing the log afterwards leaves only what the click itself sends.
    UntilWatchTick();
    Drive->ClearLog();
    ClickLine(2);
    EXPECT_FALSE(List->isVisible());
    EXPECT_TRUE(Sent(MCI_PLAY).empty());
    EXPECT_TRUE(Errors.empty());
}

TEST_F(PlayerListTest, OpeningAgainRebuildsTheListAtTheNewPointer)
{
    StartWith(Disc(3));
    LeftClick(Form->List);
    // The order changes while the window is open, so the second opening has to fetch it afresh.
    Form->CDP->SetShuffleSeed(7);
    LeftClick(Form->Shuffle);
    SetCursorPosForTest(TPoint { 500, 400 });
    LeftClick(Form->List);
    EXPECT_TRUE(List->isVisible());
    EXPECT_EQ(List->frameGeometry().bottomRight(), QPoint(499, 399));
    // Lines appended to the old ones would make six.
    EXPECT_EQ(Lines().size(), 3u);
    EXPECT_EQ(Lines()[0] + " " + Lines()[1] + " " + Lines()[2], PlayListText());
    EXPECT_EQ(List->CD_ListBox->currentRow(), 0);
}

// With a panel along the top, a pointer near it would put the window above the screen.
TEST_F(PlayerListTest, StaysInsideTheScreensUsableArea)
{
    StartWith(Disc(3));
    // A window 142 wide and 153 high with its corner here would start at about (-82, -133), so it
    // must be moved on both axes.
    SetCursorPosForTest(TPoint { 60, 20 });
    LeftClick(Form->List);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(List->frameGeometry().topLeft(), area.topLeft());
    EXPECT_TRUE(area.contains(List->frameGeometry()));
}

} // namespace
