// The player as a user meets it, on the virtual loop with a simulated drive.
#include "player/PlayerFixture.h"

namespace {

using PlayerTest = PlayerFixture;

TEST_F(PlayerTest, StartsHiddenWithTheTrayIconOfTheDiscInTheDrive)
{
    Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(3, 0, 0), MCI_MAKE_MSF(4, 0, 0) }));
    Start();
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(Picture(), "Stop");
    EXPECT_EQ(Form->DriveName, "/dev/sr0");
    EXPECT_EQ(Form->LastTrack, 2);
    EXPECT_TRUE(Form->Next->Enabled());
    EXPECT_FALSE(Form->Restart->Enabled());
    EXPECT_TRUE(Errors.empty());
}

TEST_F(PlayerTest, ExitFromTheRightClickMenuEndsTheProgram)
{
    Start();
    RightClick(Form->Exit);
    EXPECT_TRUE(Application().Terminated());
}

} // namespace
