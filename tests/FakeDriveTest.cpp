// The fake CD drive as libcdio's Linux driver sees it: the table of contents, sessions, CD-Text,
// samples and scratches of its discs, and a drive that is unplugged, opened, swapped and slow to
// become ready, with every call in its log. The other tests build on what this one shows.
#include "fakedrive/FakeScenario.h"

#include "runtime/VirtualEventLoop.h"

#include <gtest/gtest.h>

#include <cdio/cdio.h>

// needs cdio.h first
#include <cdio/audio.h>
#include <cdio/cdtext.h>
#include <cdio/mmc.h>
#include <cdio/mmc_ll_cmds.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The test's name as one folder name (a parameterised test's has a slash).
std::string TestName()
{
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

class FakeDriveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FDir = fs::temp_directory_path()
            / ("pelmora-fakedrive-" + std::to_string(getpid()) + "-" + TestName());
        fs::remove_all(FDir);
        fs::create_directories(FDir);
        FScenarioPath = (FDir / "scenario").string();
        FLogPath = (FDir / "log").string();
        PelmoraFakeDriveUse(FScenarioPath.c_str(), FLogPath.c_str());
        FakeDriveClock(&FLoop);
    }
    void TearDown() override
    {
        FakeDriveClock<TVirtualEventLoop>(nullptr);
        PelmoraFakeDriveUse(nullptr, nullptr);
        fs::remove_all(FDir);
    }
    void Write() { ASSERT_TRUE(FScenario.Write(FScenarioPath)); }
    std::vector<TFakeLogLine> Log() const { return ReadFakeLog(FLogPath); }

    fs::path FDir;
    std::string FScenarioPath, FLogPath;
    TFakeScenario FScenario;
    TVirtualEventLoop FLoop;
};

TFakeDisc EnhancedDisc()
{
    TFakeDisc disc;
    disc.Seed = 3;
    disc.Title = "Caf\xe9";
    disc.Performer = "Band";
    disc.Tracks = { FakeAudio(1000, "One", "Singer"), FakeAudio(2000, "Two"), FakeData(3000, "EXTRA", true) };
    disc.Bad = { { 100, 104 } };
    return disc;
}

TEST_F(FakeDriveTest, LibcdioReadsTheDiscsOfTheTable)
{
    struct TCase {
        const char* Name;
        TFakeDisc Disc;
        std::vector<std::uint32_t> Starts;
        std::vector<bool> Audio;
        std::uint32_t LeadOut;
        lsn_t LastSession;
        std::string Title, TrackTitle; // UTF-8, as libcdio gives them
    };
    TFakeDisc japanese;
    japanese.Charset = "msjis";
    japanese.Language = 0x69;
    japanese.Title = "\x83\x65\x83\x58\x83\x67"; // "test" in katakana, MS-JIS
    japanese.Tracks = { FakeAudio(300, "\x8b\xc8"), FakeAudio(75) };
    TFakeDisc plain;
    plain.FirstTrack = 2;
    plain.Tracks = { FakeAudio(150) };
    const std::vector<TCase> cases = {
        { "enhanced", EnhancedDisc(), { 0, 1000, 14400 }, { true, true, false }, 17400, 14400, "Caf\xc3\xa9",
            "One" },
        { "japanese", japanese, { 0, 300 }, { true, true }, 375, 0, "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88",
            "\xe6\x9b\xb2" },
        { "plain", plain, { 0 }, { true }, 150, 0, "", "" },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        FScenario = {};
        FScenario.Drive().Disc = "disc";
        FScenario.Disc() = c.Disc;
        Write();
        CdIo_t* cdio = cdio_open("/dev/sr0", DRIVER_LINUX);
        ASSERT_TRUE(cdio);
        const track_t first = cdio_get_first_track_num(cdio);
        ASSERT_EQ(first, c.Disc.FirstTrack);
        ASSERT_EQ(cdio_get_num_tracks(cdio), c.Starts.size());
        for (std::size_t i = 0; i < c.Starts.size(); ++i) {
            const auto t = static_cast<track_t>(first + i);
            EXPECT_EQ(cdio_get_track_lsn(cdio, t), static_cast<lsn_t>(c.Starts[i])) << i;
            EXPECT_EQ(cdio_get_track_format(cdio, t) == TRACK_FORMAT_AUDIO, c.Audio[i]) << i;
        }
        EXPECT_EQ(cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK), static_cast<lsn_t>(c.LeadOut));
        EXPECT_EQ(c.Disc.Starts(), c.Starts);
        EXPECT_EQ(c.Disc.LeadOut(), c.LeadOut);
        lsn_t session = -1;
        EXPECT_EQ(cdio_get_last_session(cdio, &session), DRIVER_OP_SUCCESS);
        EXPECT_EQ(session, c.LastSession);

        cdtext_t* text = cdio_get_cdtext(cdio);
        if (c.Title.empty()) {
            EXPECT_EQ(text, nullptr);
        } else {
            ASSERT_TRUE(text);
            EXPECT_STREQ(cdtext_get_const(text, CDTEXT_FIELD_TITLE, 0), c.Title.c_str());
            EXPECT_STREQ(cdtext_get_const(text, CDTEXT_FIELD_TITLE, first), c.TrackTitle.c_str());
        }

        // The samples name their place; nothing is read past the lead-out.
        std::vector<std::int16_t> samples(25 * FakeSectorFrames * 2);
        ASSERT_EQ(cdio_read_audio_sectors(cdio, samples.data(), 10, 25), DRIVER_OP_SUCCESS);
        EXPECT_EQ(samples, FakeSamples(c.Disc.Seed, 10, 35));
        EXPECT_NE(cdio_read_audio_sectors(cdio, samples.data(), static_cast<lsn_t>(c.LeadOut - 1), 2),
            DRIVER_OP_SUCCESS);
        cdio_destroy(cdio);
    }
}

TEST_F(FakeDriveTest, ScratchesFailTheReadsThatTouchThemWithAMediumError)
{
    FScenario.Drive().BadReadMs = 1500;
    FScenario.Disc() = EnhancedDisc();
    Write();
    CdIo_t* cdio = cdio_open("/dev/sr0", DRIVER_LINUX);
    ASSERT_TRUE(cdio);
    std::vector<std::uint8_t> buffer(25 * 2352);
    EXPECT_EQ(cdio_read_audio_sectors(cdio, buffer.data(), 75, 25), DRIVER_OP_SUCCESS);
    // A failing read takes its time on the test's clock, and says why.
    std::thread clock([&] {
        FLoop.WaitForSleepers(1, std::chrono::seconds(10));
        FLoop.Advance(1500);
    });
    EXPECT_NE(cdio_read_audio_sectors(cdio, buffer.data(), 90, 25), DRIVER_OP_SUCCESS);
    clock.join();
    EXPECT_EQ(FLoop.NowMs(), 1500);
    cdio_mmc_request_sense_t* sense = nullptr;
    ASSERT_GT(mmc_last_cmd_sense(cdio, &sense), 0);
    EXPECT_EQ(sense->sense_key, 3);
    EXPECT_EQ(sense->asc, 0x11);
    cdio_free(sense);
    EXPECT_EQ(cdio_read_audio_sectors(cdio, buffer.data(), 105, 1), DRIVER_OP_SUCCESS);
    // The data track's volume label is in its primary volume descriptor, read through the
    // block device.
    std::uint8_t block[2048];
    ASSERT_EQ(cdio_lseek(cdio, off_t(14400 + 16) * 2048, SEEK_SET), off_t(14400 + 16) * 2048);
    ASSERT_EQ(cdio_read(cdio, block, sizeof block), 2048);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block) + 1, 5), "CD001");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block) + 40, 5), "EXTRA");
    cdio_destroy(cdio);

    const auto log = Log();
    std::vector<std::string> reads;
    for (const auto& line : log)
        if (line.Call == "packet READ_CD")
            reads.push_back(std::to_string(line.Ms) + " " + line.What + " = " + line.Answer);
    EXPECT_EQ(reads,
        (std::vector<std::string> { "0 lba=75 blocks=25 = ok", "0 lba=90 blocks=25 = check 03/11/05",
            "1500 lba=105 blocks=1 = ok" }));
}

TEST_F(FakeDriveTest, DrivesArePluggedOpenedSwappedAndSpunUpAsTheScenarioSays)
{
    FScenario.Drive().Disc = "disc";
    FScenario.Drive("/dev/sr1").Plug = 0;
    FScenario.Disc() = EnhancedDisc();
    Write();
    // Only the plugged drive is listed; other CD paths of the machine are hidden.
    char** devices = cdio_get_devices(DRIVER_LINUX);
    ASSERT_TRUE(devices);
    std::vector<std::string> listed;
    for (char** d = devices; *d; ++d)
        listed.push_back(*d);
    cdio_free_device_list(devices);
    EXPECT_EQ(listed, std::vector<std::string> { "/dev/sr0" });
    struct stat st {};
    EXPECT_EQ(stat("/dev/sr0", &st), 0);
    EXPECT_TRUE(S_ISBLK(st.st_mode));
    EXPECT_EQ(stat("/dev/sr1", &st), -1);
    EXPECT_EQ(errno, ENOENT);

    const int fd = open("/dev/sr0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const auto status = [&] { return ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT); };
    const auto changed = [&] { return ioctl(fd, CDROM_MEDIA_CHANGED, CDSL_CURRENT); };
    EXPECT_EQ(status(), CDS_DISC_OK);
    EXPECT_EQ(changed(), 0);

    // Swapped between two looks: the status stays the same, the change is told once.
    FScenario.Drive().Insert = 2;
    FScenario.Drive().ReadyAfterMs = 2000;
    Write();
    EXPECT_EQ(status(), CDS_DRIVE_NOT_READY);
    EXPECT_EQ(changed(), 1);
    EXPECT_EQ(changed(), 0);
    FLoop.Advance(2000);
    EXPECT_EQ(status(), CDS_DISC_OK);

    // The tray opened by hand, and by the program; closed by the program.
    FScenario.Drive().TrayOpen = true;
    Write();
    EXPECT_EQ(status(), CDS_TRAY_OPEN);
    FScenario.Drive().TrayOpen = false;
    Write();
    EXPECT_EQ(status(), CDS_DRIVE_NOT_READY);
    FLoop.Advance(2000);
    EXPECT_EQ(ioctl(fd, CDROMEJECT), 0);
    EXPECT_EQ(status(), CDS_TRAY_OPEN);
    EXPECT_EQ(ioctl(fd, CDROMCLOSETRAY), 0);
    FLoop.Advance(2000);
    EXPECT_EQ(status(), CDS_DISC_OK);

    // Unplugged: the path is gone and the open descriptor answers ENODEV, also once the drive is
    // back; a fresh one reaches the drive again.
    FScenario.Drive().Plug = 0;
    Write();
    EXPECT_EQ(status(), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(open("/dev/sr0", O_RDONLY | O_NONBLOCK), -1);
    EXPECT_EQ(errno, ENOENT);
    FScenario.Drive().Plug = 2;
    FScenario.Drive().ReadyAfterMs = 0;
    Write();
    EXPECT_EQ(status(), -1);
    EXPECT_EQ(errno, ENODEV);
    const int again = open("/dev/sr0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(again, 0);
    EXPECT_EQ(ioctl(again, CDROM_DRIVE_STATUS, CDSL_CURRENT), CDS_DISC_OK);
    close(again);
    close(fd);

    std::vector<std::string> calls;
    for (const auto& line : Log())
        calls.push_back(line.Call + (line.Answer.empty() ? "" : " = " + line.Answer));
    ASSERT_GE(calls.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 7, calls.end()),
        (std::vector<std::string> { "ioctl CDROM_DRIVE_STATUS = ENODEV", "open = ENOENT",
            "ioctl CDROM_DRIVE_STATUS = ENODEV", "open = " + std::to_string(again),
            "ioctl CDROM_DRIVE_STATUS = 4", "close", "close" }));
}

TEST_F(FakeDriveTest, PlaysThroughItsOwnOutputOnTheTestsClock)
{
    FScenario.Drive().SubchannelFails = 1;
    FScenario.Disc() = EnhancedDisc();
    Write();
    CdIo_t* cdio = cdio_open("/dev/sr0", DRIVER_LINUX);
    ASSERT_TRUE(cdio);
    msf_t from, to;
    cdio_lsn_to_msf(900, &from);
    cdio_lsn_to_msf(1050, &to);
    ASSERT_EQ(cdio_audio_play_msf(cdio, &from, &to), DRIVER_OP_SUCCESS);
    cdio_subchannel_t sub {};
    EXPECT_NE(cdio_audio_read_subchannel(cdio, &sub), DRIVER_OP_SUCCESS); // the one failure asked for
    FLoop.Advance(1000);
    ASSERT_EQ(cdio_audio_read_subchannel(cdio, &sub), DRIVER_OP_SUCCESS);
    EXPECT_EQ(sub.audio_status, CDIO_MMC_READ_SUB_ST_PLAY);
    EXPECT_EQ(cdio_msf_to_lsn(&sub.abs_addr), 975);
    EXPECT_EQ(sub.track, 1);
    FLoop.Advance(1000);
    ASSERT_EQ(cdio_audio_read_subchannel(cdio, &sub), DRIVER_OP_SUCCESS);
    EXPECT_EQ(sub.audio_status, CDIO_MMC_READ_SUB_ST_COMPLETED);
    EXPECT_EQ(cdio_msf_to_lsn(&sub.abs_addr), 1050);
    ASSERT_EQ(cdio_audio_read_subchannel(cdio, &sub), DRIVER_OP_SUCCESS);
    EXPECT_EQ(sub.audio_status, CDIO_MMC_READ_SUB_ST_NO_STATUS);
    // A data track does not play.
    cdio_lsn_to_msf(14400, &from);
    cdio_lsn_to_msf(14500, &to);
    EXPECT_NE(cdio_audio_play_msf(cdio, &from, &to), DRIVER_OP_SUCCESS);
    cdio_destroy(cdio);
}

// Speed, motor and read times: the drive reads at the speed it offers nearest below the one asked
// for (and says which in its capabilities page), a read takes as long as its sectors take at that
// speed, and a motor stopped through the kernel's START STOP UNIT is in the log, and starts again
// for a start or the next read, which waits for it to be up to speed.
TEST_F(FakeDriveTest, TheMotorStopsAndStartsAndReadsTakeTheirTimeAtTheSpeedSelected)
{
    TFakeDriveSettings& drive = FScenario.Drive();
    drive.Speeds = { 1, 2, 8, 16 };
    drive.ReadAtSpeed = true;
    drive.SpinUpMs = 1200;
    FScenario.Disc().Tracks = { FakeAudio(3000) };
    Write();
    CdIo_t* cdio = cdio_open("/dev/sr0", DRIVER_LINUX);
    ASSERT_TRUE(cdio);
    const int fd = open("/dev/sr0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const auto currentSpeed = [&] {
        std::uint8_t page[38] = {};
        EXPECT_EQ(mmc_mode_sense_10(cdio, page, sizeof page, CDIO_MMC_CAPABILITIES_PAGE), DRIVER_OP_SUCCESS);
        return (page[8 + 14] << 8 | page[8 + 15]) / 176;
    };
    EXPECT_EQ(currentSpeed(), 16);
    std::vector<std::uint8_t> buffer(75 * 2352);
    // Reads of a second of audio, each on a clock moved by a thread once the read sleeps on it.
    const auto timedRead = [&](std::int64_t ms) {
        const std::int64_t before = FLoop.NowMs();
        std::thread clock([&] {
            FLoop.WaitForSleepers(1, std::chrono::seconds(10));
            FLoop.Advance(ms);
        });
        EXPECT_EQ(cdio_read_audio_sectors(cdio, buffer.data(), 0, 75), DRIVER_OP_SUCCESS);
        clock.join();
        return FLoop.NowMs() - before;
    };
    struct {
        int Asked, Chosen;
        std::int64_t ReadMs;
    } const speeds[] = { { 4, 2, 500 }, { 10, 8, 125 }, { 1, 1, 1000 }, { 0, 16, 63 } };
    for (const auto& c : speeds) {
        SCOPED_TRACE(c.Asked);
        ASSERT_EQ(cdio_set_speed(cdio, c.Asked), DRIVER_OP_SUCCESS);
        EXPECT_EQ(currentSpeed(), c.Chosen);
        EXPECT_EQ(timedRead(c.ReadMs), c.ReadMs);
    }

    // Stopped and started again through the kernel's ioctls; a read on a stopped motor waits for
    // it to be up to speed.
    FLoop.Advance(1000);
    ASSERT_EQ(ioctl(fd, CDROMSTOP), 0);
    FLoop.Advance(5000);
    EXPECT_EQ(timedRead(1200 + 63), 1200 + 63);
    ASSERT_EQ(ioctl(fd, CDROMSTOP), 0);
    FLoop.Advance(2000);
    ASSERT_EQ(ioctl(fd, CDROMSTART), 0);
    FLoop.Advance(1200);
    EXPECT_EQ(timedRead(63), 63);
    close(fd);
    cdio_destroy(cdio);

    std::vector<std::string> motor;
    for (const auto& line : Log())
        if (line.Call == "motor")
            motor.push_back(std::to_string(line.Ms) + " " + line.What);
    const std::int64_t stop = 1000 + 1063 + 500 + 125;
    EXPECT_EQ(motor,
        (std::vector<std::string> { std::to_string(stop) + " stopped",
            std::to_string(stop + 5000) + " running", std::to_string(stop + 5000 + 1263) + " stopped",
            std::to_string(stop + 5000 + 1263 + 2000) + " running" }));
    EXPECT_EQ(FakeMotorStoppedMs(Log(), 0, FLoop.NowMs()), 7000);
    EXPECT_EQ(FakeMotorStoppedMs(Log(), stop + 1000, stop + 6000), 4000);
}

} // namespace
