// The command service over a simulated drive: routing, time formats, refusals and notifications.
#include "platform/mci/MciService.h"
#include "platform/mci/SimulatedDrive.h"
#include "runtime/Application.h"
#include "runtime/MessageWindow.h"
#include "runtime/VirtualEventLoop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// Each test sends MCI commands through mciSendCommand to a simulated drive "D:" and compares the
// answers, the drive's own record and the notifications with what is expected. Time is virtual: a
// play moves on only when the test advances Loop, so ends and positions are exact to the
// millisecond. Notifications come back as window messages and are gathered in Notifications, which
// a test can rely on only after giving the loop a turn. The service and the application are shared
// by the whole process, so SetUp attaches this fixture's loop and drives to them and TearDown
// detaches both.
class MciTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application().SetLoop(&Loop);
        Provider = std::make_shared<TSimulatedDriveProvider>(Loop);
        Drive = &Provider->AddDrive("D:");
        TMciService::Instance().RegisterProvider(Provider);
        // Only the outcome (WParam) is kept. The device it belongs to is dropped, so a test that
        // plays on several devices could tell their notifications apart by order alone.
        Window = AllocateHWnd([this](TMessage& m) {
            if (m.Msg == MM_MCINOTIFY)
                Notifications.push_back(static_cast<DWORD>(m.WParam));
        });
    }
    void TearDown() override
    {
        DeallocateHWnd(Window);
        TMciService::Instance().Reset();
        // Loop is a member and dies with the fixture; the application must not hold its address
        // into the next test.
        Application().SetLoop(nullptr);
    }

    // Opens the drive and then picks the time format with a second command; positions sent and
    // read with the returned id are in that format. The checks are EXPECT because ASSERT cannot be
    // used in a function that returns a value, so after a failure the id is still returned.
    MCIDEVICEID OpenD(DWORD format = MCI_FORMAT_TMSF, const char* name = "D:")
    {
        MCI_OPEN_PARMS open {};
        open.lpstrDeviceType = MCI_DEVTYPE_CD_AUDIO;
        open.lpstrElementName = name;
        EXPECT_EQ(mciSendCommand(
                      0, MCI_OPEN, MCI_WAIT | MCI_OPEN_ELEMENT | MCI_OPEN_TYPE_ID | MCI_OPEN_TYPE, &open),
            0u);
        MCI_SET_PARMS set {};
        set.dwTimeFormat = format;
        EXPECT_EQ(mciSendCommand(open.wDeviceID, MCI_SET, MCI_WAIT | MCI_SET_TIME_FORMAT, &set), 0u);
        return open.wDeviceID;
    }
    // Returns the answer field even when the command fails, with the error handed out separately.
    // The field starts as 0xDEAD, so a 0 coming back proves that the service wrote it. Track 0
    // means no track: MCI_TRACK is left out and the question is about the disc or the current
    // place.
    DWORD_PTR Status(MCIDEVICEID id, DWORD item, DWORD track = 0, MCIERROR* error = nullptr)
    {
        MCI_STATUS_PARMS status {};
        status.dwReturn = 0xDEAD;
        status.dwItem = item;
        status.dwTrack = track;
        const MCIERROR e = mciSendCommand(id, MCI_STATUS, MCI_STATUS_ITEM | (track ? MCI_TRACK : 0), &status);
        if (error)
            *error = e;
        return status.dwReturn;
    }
    // Asks for a notification on each call. Without an end, MCI_TO is left out, so the 0 in dwTo
    // is not taken as a position.
    MCIERROR PlayFrom(MCIDEVICEID id, DWORD from, std::optional<DWORD> to = std::nullopt)
    {
        MCI_PLAY_PARMS play {};
        play.dwCallback = Window;
        play.dwFrom = from;
        play.dwTo = to.value_or(0);
        return mciSendCommand(id, MCI_PLAY, MCI_NOTIFY | MCI_FROM | (to ? MCI_TO : 0), &play);
    }

    // Declared ahead of Provider, which is built on it: members are destroyed in reverse order, so
    // the loop goes last.
    TVirtualEventLoop Loop;
    std::shared_ptr<TSimulatedDriveProvider> Provider;
    TSimulatedDrive* Drive = nullptr;
    HWND Window = 0;
    std::vector<DWORD> Notifications;
};

TEST_F(MciTest, OpenIsRoutedByElementName)
{
    MCI_OPEN_PARMS open {};
    open.lpstrDeviceType = MCI_DEVTYPE_CD_AUDIO;
    open.lpstrElementName = "Q:";
    EXPECT_EQ(
        mciSendCommand(0, MCI_OPEN, MCI_WAIT | MCI_OPEN_ELEMENT | MCI_OPEN_TYPE_ID | MCI_OPEN_TYPE, &open),
        MCIERR_INVALID_DEVICE_NAME);
    const MCIDEVICEID id = OpenD();
    EXPECT_NE(id, 0u);
    // The first entry is the open of "D:", so the refused open of "Q:" never reached this drive.
    EXPECT_EQ(Drive->Log().front().Message, MCI_OPEN);
    EXPECT_EQ(Drive->Log().front().Element, "D:");
    EXPECT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_WAIT, nullptr), 0u);
    // A closed id is answered too: the 0xDEAD in the record is replaced by 0.
    EXPECT_EQ(Status(id, MCI_STATUS_READY), 0u);
}

// Callers keep device ids in 16 bits, 0 meaning none: however many opens come and go, every id
// fits and is never 0 there, and a device still open keeps its id to itself.
TEST_F(MciTest, DeviceIdsStayWithinSixteenBitsAndNeverRepeatAnOpenOne)
{
    Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0) }));
    const MCIDEVICEID kept = OpenD();
    int wrong = 0;
    // 65538 opens are more than the 65535 non-zero values of 16 bits, so ids have to be used
    // again, and the numbering has to get past both 0 and the id still open.
    for (int i = 0; i < 0x10000 + 2; ++i) {
        const MCIDEVICEID id = OpenD();
        if ((id & 0xFFFF) == 0 || id > 0xFFFF || id == kept)
            ++wrong;
        ASSERT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_WAIT, nullptr), 0u);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(Status(kept, MCI_STATUS_NUMBER_OF_TRACKS), 1u);
}

TEST_F(MciTest, StatusInTmsf)
{
    TSimDisc disc = TSimDisc::Audio({ MCI_MAKE_MSF(3, 25, 74), MCI_MAKE_MSF(4, 0, 0) });
    disc.Tracks.push_back({ TSimDisc::Frames(10, 0), false });
    Drive->Insert(disc);
    const MCIDEVICEID id = OpenD();
    EXPECT_EQ(Status(id, MCI_STATUS_READY), 1u);
    EXPECT_EQ(Status(id, MCI_STATUS_MODE), MCI_MODE_STOP);
    EXPECT_EQ(Status(id, MCI_STATUS_NUMBER_OF_TRACKS), 3u);
    // A length comes as minutes, seconds and frames even in TMSF, while the positions below carry
    // the track number in front.
    EXPECT_EQ(Status(id, MCI_STATUS_LENGTH, 1), MCI_MAKE_MSF(3, 25, 74));
    EXPECT_EQ(Status(id, MCI_STATUS_POSITION, 2), MCI_MAKE_TMSF(2, 0, 0, 0));
    EXPECT_EQ(Status(id, MCI_STATUS_POSITION), MCI_MAKE_TMSF(1, 0, 0, 0));
    EXPECT_EQ(Status(id, MCI_CDA_STATUS_TYPE_TRACK, 1), MCI_CDA_TRACK_AUDIO);
    EXPECT_EQ(Status(id, MCI_CDA_STATUS_TYPE_TRACK, 3), MCI_CDA_TRACK_OTHER);
    MCIERROR error = 0;
    EXPECT_EQ(Status(id, MCI_STATUS_LENGTH, 9, &error), 0u);
    EXPECT_EQ(error, MCIERR_OUTOFRANGE);

    // A refused query answers 0, not what the record held before.
    Drive->Refuse(MCI_STATUS, MCI_STATUS_READY, MCIERR_HARDWARE, 1);
    EXPECT_EQ(Status(id, MCI_STATUS_READY, 0, &error), 0u);
    EXPECT_EQ(error, MCIERR_HARDWARE);
    // The refusal was set for one query, so the next is answered normally.
    EXPECT_EQ(Status(id, MCI_STATUS_READY), 1u);
}

TEST_F(MciTest, PlayReachingItsEndNotifiesSuccessAfterTheCommandReturned)
{
    Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(0, 10, 0), MCI_MAKE_MSF(0, 20, 0), MCI_MAKE_MSF(0, 5, 0) }));
    const MCIDEVICEID id = OpenD();
    // The end, 20 s into track 2, is the end of that track: 10 s + 20 s make 30 s of play. After
    // 15 s the drive is 5 s into track 2, and at 30 s it stands at the start of track 3, which is
    // the same place.
    ASSERT_EQ(PlayFrom(id, MCI_MAKE_TMSF(1, 0, 0, 0), MCI_MAKE_TMSF(2, 0, 20, 0)), 0u);
    EXPECT_EQ(Status(id, MCI_STATUS_MODE), MCI_MODE_PLAY);
    Loop.Advance(15000);
    EXPECT_EQ(Status(id, MCI_STATUS_POSITION), MCI_MAKE_TMSF(2, 0, 5, 0));
    EXPECT_TRUE(Notifications.empty());
    Loop.Advance(15000);
    EXPECT_EQ(Notifications, std::vector<DWORD> { MCI_NOTIFY_SUCCESSFUL });
    EXPECT_EQ(Status(id, MCI_STATUS_POSITION), MCI_MAKE_TMSF(3, 0, 0, 0));

    // Without an end position the play runs to the end of the disc.
    Notifications.clear();
    ASSERT_EQ(PlayFrom(id, MCI_MAKE_TMSF(3, 0, 0, 0)), 0u);
    Loop.Advance(4999);
    EXPECT_TRUE(Notifications.empty());
    Loop.Advance(1);
    EXPECT_EQ(Notifications, std::vector<DWORD> { MCI_NOTIFY_SUCCESSFUL });
}

TEST_F(MciTest, LaterCommandsCutANotifyingPlayShort)
{
    Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0), MCI_MAKE_MSF(1, 0, 0) }));
    const MCIDEVICEID id = OpenD();
    PlayFrom(id, MCI_MAKE_TMSF(1, 0, 0, 0));
    PlayFrom(id, MCI_MAKE_TMSF(2, 0, 0, 0));
    Loop.ProcessMessages();
    // The second play supersedes the first at once; the loop needs a turn to deliver the message,
    // but no time has to pass.
    EXPECT_EQ(Notifications, std::vector<DWORD> { MCI_NOTIFY_SUPERSEDED });

    MCI_SEEK_PARMS seek {};
    seek.dwTo = MCI_MAKE_TMSF(1, 0, 0, 0);
    EXPECT_EQ(mciSendCommand(id, MCI_SEEK, MCI_TO, &seek), 0u);
    PlayFrom(id, MCI_MAKE_TMSF(1, 0, 0, 0));
    MCI_GENERIC_PARMS generic {};
    mciSendCommand(id, MCI_PAUSE, 0, &generic);
    // The pause has already reported the play before it as aborted, so this play supersedes
    // nothing and adds no notification of its own.
    PlayFrom(id, MCI_MAKE_TMSF(1, 0, 0, 0));
    mciSendCommand(id, MCI_STOP, 0, &generic);
    PlayFrom(id, MCI_MAKE_TMSF(1, 0, 0, 0));
    mciSendCommand(id, MCI_CLOSE, MCI_WAIT, &generic);
    // Far longer than the two minutes of disc: a play that was cut short must not report success
    // later as well.
    Loop.Advance(300000);
    EXPECT_EQ(Notifications,
        (std::vector<DWORD> { MCI_NOTIFY_SUPERSEDED, MCI_NOTIFY_ABORTED, MCI_NOTIFY_ABORTED,
            MCI_NOTIFY_ABORTED, MCI_NOTIFY_ABORTED }));
}

TEST_F(MciTest, AFailedPlayOrSeekCutsNothingShort)
{
    TSimDisc disc = TSimDisc::Audio({ MCI_MAKE_MSF(0, 10, 0) });
    disc.Tracks.push_back({ TSimDisc::Frames(1, 0), false });
    Drive->Insert(disc);
    const MCIDEVICEID id = OpenD();
    ASSERT_EQ(PlayFrom(id, MCI_MAKE_TMSF(1, 0, 0, 0)), 0u);
    Loop.Advance(1000);
    EXPECT_EQ(PlayFrom(id, MCI_MAKE_TMSF(2, 0, 0, 0)), MCIERR_HARDWARE);
    MCI_SEEK_PARMS seek {};
    seek.dwTo = MCI_MAKE_TMSF(9, 0, 0, 0);
    EXPECT_EQ(mciSendCommand(id, MCI_SEEK, MCI_TO, &seek), MCIERR_OUTOFRANGE);
    EXPECT_EQ(Status(id, MCI_STATUS_MODE), MCI_MODE_PLAY);
    // With the second above this makes 10 s, the whole audio track. The play was given no end, yet
    // it succeeds here, where the data track begins.
    Loop.Advance(9000);
    EXPECT_EQ(Notifications, std::vector<DWORD> { MCI_NOTIFY_SUCCESSFUL });
}

TEST_F(MciTest, PauseKeepsThePositionForAResumingPlay)
{
    Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0) }));
    const MCIDEVICEID id = OpenD();
    PlayFrom(id, MCI_MAKE_TMSF(1, 0, 0, 0));
    Loop.Advance(12000);
    MCI_GENERIC_PARMS generic {};
    mciSendCommand(id, MCI_PAUSE, 0, &generic);
    Loop.Advance(5000);
    EXPECT_EQ(Status(id, MCI_STATUS_POSITION), MCI_MAKE_TMSF(1, 0, 12, 0));
    MCI_PLAY_PARMS play {};
    play.dwCallback = Window;
    // Sent without MCI_FROM, which PlayFrom would add, so the play goes on from the 12 s where it
    // paused; 48 s remain of the minute.
    mciSendCommand(id, MCI_PLAY, MCI_NOTIFY, &play);
    Loop.Advance(48000);
    EXPECT_EQ(Notifications, (std::vector<DWORD> { MCI_NOTIFY_ABORTED, MCI_NOTIFY_SUCCESSFUL }));
}

// A frame is no whole number of milliseconds: every place the device tells, given back to it,
// is the same frame, for each frame of a second; a time between two frames goes to the nearer.
TEST_F(MciTest, MillisecondsLandOnTheFrameTheyName)
{
    Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0) }));
    const MCIDEVICEID id = OpenD(MCI_FORMAT_MILLISECONDS);
    int lost = 0;
    for (std::uint32_t frame = 150; frame < 150 + 75; ++frame) {
        // The seek goes to the drive directly, past the service, so the frame is exact. The
        // service then tells it in milliseconds and gets that number back: frame 151 lies at
        // 2013.33 ms, and 2013 ms is 150.975 frames, nearest to 151.
        ASSERT_EQ(Drive->Seek(frame), 0u);
        PlayFrom(id, static_cast<DWORD>(Status(id, MCI_STATUS_POSITION)));
        if (Drive->PlayFrom() != frame)
            ++lost;
    }
    EXPECT_EQ(lost, 0);

    // Frame = ms * 75 / 1000, rounded: 2006 gives 150.45 and so 150, while 2020 gives exactly
    // 151.5 and goes up to 152. The track's 4500 frames start at 150, which makes 4649 the last.
    const struct {
        DWORD Ms;
        std::uint32_t Frame;
    } cases[] = {
        { 2000, 150 }, { 2006, 150 }, { 2007, 151 }, // 150.525 frames
        { 2013, 151 }, { 2020, 152 }, // 151.5
        { 2026, 152 }, { 61986, 4649 }, // the last frame, 4649.0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlayFrom(id, c.Ms), 0u) << c.Ms;
        EXPECT_EQ(Drive->PlayFrom(), c.Frame) << c.Ms;
    }
    EXPECT_EQ(Status(id, MCI_STATUS_LENGTH, 1), 60000u);
}

TEST_F(MciTest, DoorAndReadiness)
{
    Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0) }));
    const MCIDEVICEID id = OpenD();
    MCI_SET_PARMS set {};
    EXPECT_EQ(mciSendCommand(id, MCI_SET, MCI_WAIT | MCI_SET_DOOR_OPEN, &set), 0u);
    EXPECT_EQ(Status(id, MCI_STATUS_MODE), MCI_MODE_OPEN);
    EXPECT_EQ(Status(id, MCI_STATUS_READY), 0u);
    MCIERROR error = 0;
    Status(id, MCI_STATUS_NUMBER_OF_TRACKS, 0, &error);
    EXPECT_EQ(error, MCIERR_DEVICE_NOT_READY);
    EXPECT_EQ(mciSendCommand(id, MCI_SET, MCI_WAIT | MCI_SET_DOOR_CLOSED, &set), 0u);
    // The disc stayed in the drive while the door was open, so closing it is enough to be ready
    // again.
    EXPECT_EQ(Status(id, MCI_STATUS_READY), 1u);
    Drive->Remove();
    EXPECT_EQ(Status(id, MCI_STATUS_MODE), MCI_MODE_NOT_READY);
}

// Whether anything plays, as the machine's sleep guard follows it: told when the first play
// begins and when the last one ends, by a command, at its end, or with its drive.
TEST_F(MciTest, PlayingListenersHearTheFirstPlayBeginAndTheLastOneEnd)
{
    Drive->Insert(TSimDisc::Audio({ MCI_MAKE_MSF(0, 2, 0), MCI_MAKE_MSF(0, 3, 0) }));
    TSimulatedDrive& second = Provider->AddDrive("E:");
    second.Insert(TSimDisc::Audio({ MCI_MAKE_MSF(0, 5, 0) }));
    std::vector<bool> heard;
    const int listener
        = TMciService::Instance().AddPlayingListener([&](bool playing) { heard.push_back(playing); });
    const MCIDEVICEID d = OpenD();
    const MCIDEVICEID e = OpenD(MCI_FORMAT_TMSF, "E:");
    ASSERT_TRUE(heard.empty());

    // The steps run in order and each starts from the state the one before it left; Heard lists
    // only what is told during that step.
    const struct {
        const char* Name;
        std::function<void()> Act;
        std::vector<bool> Heard;
    } steps[] = {
        { "play", [&] { PlayFrom(d, MCI_MAKE_TMSF(1, 0, 0, 0)); }, { true } },
        { "a query", [&] { Status(d, MCI_STATUS_MODE); }, {} },
        { "pause", [&] { mciSendCommand(d, MCI_PAUSE, 0, nullptr); }, { false } },
        { "resume", [&] { PlayFrom(d, MCI_MAKE_TMSF(1, 0, 1, 0)); }, { true } },
        { "a second drive plays and the first stops",
            [&] {
                // The second play starts before the first stops, so at no moment is nothing
                // playing and the listener hears nothing.
                PlayFrom(e, MCI_MAKE_TMSF(1, 0, 0, 0));
                mciSendCommand(d, MCI_STOP, 0, nullptr);
            },
            {} },
        { "its play ends", [&] { Loop.Advance(5000); }, { false } },
        { "a play whose drive is unplugged",
            [&] {
                PlayFrom(d, MCI_MAKE_TMSF(1, 0, 0, 0));
                Provider->SetPlugged("D:", false);
                Loop.ProcessMessages();
            },
            { true, false } },
        { "plugged back, a play ended by the door",
            [&] {
                // The id opened before the unplugging still works once the drive is back.
                Provider->SetPlugged("D:", true);
                PlayFrom(d, MCI_MAKE_TMSF(1, 0, 0, 0));
                MCI_SET_PARMS set {};
                // The end is heard within the command itself, without a turn of the loop.
                mciSendCommand(d, MCI_SET, MCI_WAIT | MCI_SET_DOOR_OPEN, &set);
            },
            { true, false } },
        { "a play ended by closing its device",
            [&] {
                PlayFrom(e, MCI_MAKE_TMSF(1, 0, 0, 0));
                mciSendCommand(e, MCI_CLOSE, MCI_WAIT, nullptr);
            },
            { true, false } },
    };
    for (const auto& step : steps) {
        heard.clear();
        step.Act();
        EXPECT_EQ(heard, step.Heard) << step.Name;
    }
    // The listener writes to a local of this test, so it has to go before the test returns.
    TMciService::Instance().RemovePlayingListener(listener);
}

TEST_F(MciTest, MediaIdentityNeverOverrunsTheCallersBuffer)
{
    TSimDisc disc = TSimDisc::Audio({ MCI_MAKE_MSF(1, 0, 0) });
    disc.Identity = "123456789012345678901234";
    Drive->Insert(disc);
    const MCIDEVICEID id = OpenD();
    char buffer[20];
    std::memset(buffer, 'x', sizeof buffer);
    MCI_INFO_PARMS info {};
    info.lpstrReturn = buffer;
    // Room for 16 characters and the terminator at index 16. The 24-character identity is cut to
    // fit and the overflow is reported, while index 17, still inside the real buffer, shows any
    // write past the stated size.
    info.dwRetSize = 17;
    EXPECT_EQ(mciSendCommand(id, MCI_INFO, MCI_WAIT | MCI_INFO_MEDIA_IDENTITY, &info), MCIERR_PARAM_OVERFLOW);
    EXPECT_STREQ(buffer, "1234567890123456");
    EXPECT_EQ(buffer[17], 'x');
}

} // namespace
