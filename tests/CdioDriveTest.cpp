// Disc images as drives through libcdio, and the digital player, on images generated here.
// Worker threads are real; the tests wait for them on conditions, and paced output keeps time
// on a clock that only the test moves.
#include "DiscImage.h"
#include "SteppedLoop.h"
#include "WavFile.h"

#include "platform/audio/WavSink.h"
#include "platform/mci/MciService.h"
#include "platform/mci/cdio/AnalogueTransport.h"
#include "platform/mci/cdio/CdioDisc.h"
#include "platform/mci/cdio/CdioDrive.h"
#include "platform/mci/cdio/CdioDriveProvider.h"
#include "platform/mci/cdio/DigitalPlayer.h"
#include "platform/mci/cdio/DiscToc.h"
#include "platform/mci/cdio/PlaybackSettings.h"
#include "runtime/Application.h"
#include "runtime/MessageWindow.h"

#include <cdio/cdtext.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t T1 = 225, T2 = 150, T3 = 300; // sectors: 3 s, 2 s, 4 s

std::vector<std::int16_t> Slice(
    const std::vector<std::int16_t>& all, std::uint32_t fromLsn, std::uint32_t toLsn)
{
    return { all.begin() + std::size_t(fromLsn) * IMAGE_SECTOR_SAMPLES,
        all.begin() + std::size_t(toLsn) * IMAGE_SECTOR_SAMPLES };
}

class CdioDriveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* root = std::getenv("PELMORA_FIXTURE_DIR");
        FDir = fs::path(root ? root : fs::temp_directory_path().string())
            / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(FDir);
        fs::create_directories(FDir / "data" / "pelmora" / "discs");
        fs::create_directories(FDir / "config" / "pelmora");
        setenv("XDG_DATA_HOME", (FDir / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (FDir / "config").c_str(), 1);
        FWav = (FDir / "out.wav").string();
        FProvider = std::make_shared<TCdioDriveProvider>(FLoop, [this] { return OpenSink(); });

        TImageDisc audio;
        audio.Title = "Counting";
        audio.Tracks = { { true, CountingSamples(T1, 1), {}, "One", "" },
            { true, CountingSamples(T2, 2), {}, "Two", "" },
            { true, CountingSamples(T3, 3), {}, "Three", "" } };
        for (const auto& track : audio.Tracks)
            FSamples.insert(FSamples.end(), track.Samples.begin(), track.Samples.end());
        WriteBinCue(Disc("counting"), audio);
    }

    void TearDown() override
    {
        // Sleepers on the clock wake for good, so the workers can be joined.
        FLoop.Release();
        FDrive.reset();
        FProvider.reset();
        fs::remove_all(FDir);
    }

    std::string Disc(const std::string& name) const
    {
        return (FDir / "data" / "pelmora" / "discs" / (name + ".cue")).string();
    }

    std::unique_ptr<TAudioSink> OpenSink()
    {
        auto sink = std::make_unique<TWavSink>(FWav, FPaced ? &FLoop : nullptr);
        sink->Open();
        return sink;
    }

    TCdioDrive& OpenDrive(const std::string& name)
    {
        FDrive.reset();
        MCIERROR error = 1;
        auto drive = FProvider->Open(Disc(name), error);
        EXPECT_EQ(error, 0u);
        FDrive.reset(static_cast<TCdioDrive*>(drive.release()));
        EXPECT_TRUE(FLoop.WaitUntil([&] { return FDrive->IsReady(); }));
        return *FDrive;
    }

    std::uint32_t Start(int track)
    {
        TTrackInfo info;
        EXPECT_TRUE(FDrive->Track(track, info));
        return info.StartFrame;
    }

    // Plays and waits for the end callback; answers how many callbacks came.
    int PlayToEnd(std::uint32_t from, std::uint32_t to)
    {
        int ends = 0;
        EXPECT_EQ(FDrive->Play(from, to, [&] { ++ends; }), 0u);
        EXPECT_EQ(ends, 0) << "called before Play returned";
        EXPECT_TRUE(FLoop.WaitUntil([&] { return ends > 0; }));
        FLoop.ProcessMessages();
        return ends;
    }

    // Paced output: moves the clock in 20 ms steps, letting the player's threads keep up.
    bool AdvanceUntil(const std::function<bool()>& done, std::int64_t limitMs = 60000)
    {
        return FLoop.AdvanceInStep(limitMs, 20, 1, done) && done();
    }

    fs::path FDir;
    std::string FWav;
    bool FPaced = false;
    std::vector<std::int16_t> FSamples;
    TSteppedLoop FLoop;
    std::shared_ptr<TCdioDriveProvider> FProvider;
    std::unique_ptr<TCdioDrive> FDrive;
};

// --- table of contents, identity, label -------------------------------------------------------

TEST(DiscTocTest, MediaIdentityOfKnownTables)
{
    // Worked by hand: each start as M*65536 + S*256 + F; short discs add track 1's frames
    // field and the length from track 1 to the lead-out.
    struct {
        std::vector<std::uint32_t> Starts;
        std::uint32_t LeadOut;
        const char* Identity;
    } const cases[] = {
        // 00:02:00, 04:00:00, 07:30:20: 512 + 262144 + 466452
        { { 150, 18000, 33770 }, 40000, "729108" },
        // 00:02:00, 04:00:00: 512 + 262144, + 0 + (40000 - 150)
        { { 150, 18000 }, 40000, "302506" },
        // 00:02:32: 544, + 32 + (1000 - 182)
        { { 182 }, 1000, "1394" },
    };
    for (const auto& c : cases) {
        const TDiscToc toc = MakeToc(1, c.Starts, std::vector<bool>(c.Starts.size(), true), c.LeadOut);
        EXPECT_EQ(MediaIdentity(toc), c.Identity);
    }
    EXPECT_EQ(MediaIdentity(TDiscToc {}), "");
}

TEST(DiscTocTest, LengthsAndTheEndOfAudio)
{
    // Audio, data, audio; the last start lies past the lead-out, as in a damaged table.
    const TDiscToc toc = MakeToc(1, { 150, 1000, 2000, 9000 }, { true, false, true, true }, 5000);
    EXPECT_EQ(toc.Tracks[0].LengthFrames, 850u);
    EXPECT_EQ(toc.Tracks[2].LengthFrames, 3000u);
    EXPECT_EQ(toc.Tracks[3].LengthFrames, 0u);
    struct {
        std::uint32_t From, To, End;
    } const cases[] = {
        { 150, 5000, 1000 }, // stops at the data track
        { 150, 900, 900 }, { 2000, 99999, 5000 }, // never past the lead-out
        { 1500, 5000, 1500 }, // inside the data track: nothing to play
    };
    for (const auto& c : cases)
        EXPECT_EQ(toc.AudioEnd(c.From, c.To), c.End) << c.From << ".." << c.To;
    EXPECT_EQ(toc.TrackAt(149), nullptr);
    EXPECT_EQ(toc.TrackAt(1999)->Number, 2);
    EXPECT_EQ(toc.TrackAt(5000), nullptr);
}

TEST_F(CdioDriveTest, ProviderListsTheImagesOfTheDiscsFolderAndOpensOnlyThose)
{
    WriteBinCue(Disc("another"), { "", "", { { true, CountingSamples(75, 9), {}, "", "" } } });
    std::ofstream(FDir / "data" / "pelmora" / "discs" / "notes.txt") << "not a disc";
    std::vector<std::string> images;
    for (const auto& name : FProvider->DriveNames())
        if (name.rfind("/dev/", 0) != 0)
            images.push_back(name);
    EXPECT_EQ(images, (std::vector<std::string> { Disc("another"), Disc("counting") }));

    for (const std::string& name : { std::string("/etc/passwd"), (FDir / "elsewhere.cue").string() }) {
        MCIERROR error = 0;
        EXPECT_EQ(FProvider->Open(name, error), nullptr);
        EXPECT_EQ(error, MCIERR_INVALID_DEVICE_NAME);
    }
    std::string label = "x";
    EXPECT_FALSE(FProvider->VolumeLabel("/etc/passwd", label));
    EXPECT_TRUE(FProvider->VolumeLabel(Disc("counting"), label));
    EXPECT_EQ(label, "Audio CD");
}

TEST_F(CdioDriveTest, TableOfContentsTrackTypesIdentityAndLabel)
{
    TImageDisc mixed;
    mixed.Tracks = { { false, {}, IsoVolume("PELMORA_DATA", 300), "", "" },
        { true, CountingSamples(150, 4), {}, "", "" }, { true, CountingSamples(75, 5), {}, "", "" } };
    WriteBinCue(Disc("mixed"), mixed);
    TImageDisc bare; // a data track without a file system
    bare.Tracks = { { false, {}, std::vector<std::uint8_t>(40 * ISO_BLOCK_BYTES, 0), "", "" } };
    WriteBinCue(Disc("bare"), bare);

    struct {
        const char* Name;
        std::vector<TTrackInfo> Tracks;
        const char* Label;
    } const cases[] = {
        { "counting", { { 1, 150, T1, true }, { 2, 150 + T1, T2, true }, { 3, 150 + T1 + T2, T3, true } },
            "Audio CD" },
        { "mixed", { { 1, 150, 300, false }, { 2, 450, 150, true }, { 3, 600, 75, true } }, "PELMORA_DATA" },
        { "bare", { { 1, 150, 40, false } }, "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCdioDrive& drive = OpenDrive(c.Name);
        ASSERT_EQ(drive.TrackCount(), static_cast<int>(c.Tracks.size()));
        std::vector<std::uint32_t> starts;
        for (const auto& expected : c.Tracks) {
            TTrackInfo info;
            ASSERT_TRUE(drive.Track(expected.Number, info));
            EXPECT_EQ(info.StartFrame, expected.StartFrame) << expected.Number;
            EXPECT_EQ(info.LengthFrames, expected.LengthFrames) << expected.Number;
            EXPECT_EQ(info.Audio, expected.Audio) << expected.Number;
            starts.push_back(expected.StartFrame);
        }
        TTrackInfo none;
        EXPECT_FALSE(drive.Track(static_cast<int>(c.Tracks.size()) + 1, none));
        const std::uint32_t leadOut = c.Tracks.back().StartFrame + c.Tracks.back().LengthFrames;
        EXPECT_EQ(drive.MediaIdentity(), MediaIdentity(MakeToc(1, starts, {}, leadOut)));
        EXPECT_EQ(drive.VolumeLabel(), c.Label);
        std::string label;
        EXPECT_TRUE(FProvider->VolumeLabel(Disc(c.Name), label));
        EXPECT_EQ(label, c.Label);
        EXPECT_EQ(drive.Mode(), MCI_MODE_STOP);
        EXPECT_EQ(drive.PositionFrame(), 150u);
    }
    // The counting disc by hand: 00:02:00, 00:05:00, 00:07:00.
    OpenDrive("counting");
    EXPECT_EQ(FDrive->MediaIdentity(), std::to_string(512 + 1280 + 1792));
    // A data track does not play.
    OpenDrive("mixed");
    EXPECT_EQ(FDrive->Play(150, 600, [] {}), MCIERR_HARDWARE);
}

// An image's CD-Text comes from its cue sheet, written in UTF-8 or Shift-JIS as the title file
// may be; it is held with the table of contents and goes with the disc.
TEST_F(CdioDriveTest, CdTextOfAnImageInEitherEncoding)
{
    const auto disc = [](std::string title, std::string performer, std::string track1, std::string track3) {
        TImageDisc image;
        image.Title = std::move(title);
        image.Performer = std::move(performer);
        image.Tracks = { { true, CountingSamples(75, 1), {}, std::move(track1), "" },
            { true, CountingSamples(75, 2), {}, "", "" },
            { true, CountingSamples(75, 3), {}, std::move(track3), "Trio" } };
        return image;
    };
    WriteBinCue(Disc("utf8"), disc("冬の歌 Café", "ペルモラ", "雪", "G Major"));
    WriteBinCue(Disc("sjis"), disc("\x93\x7e\x82\xcc\x89\xcc", "\xb1\xb2\xb3", "\x90\xe1", "G Major"));

    struct {
        const char* Name;
        TCdText Text;
    } const cases[] = {
        { "utf8", { { "冬の歌 Café", "ペルモラ" }, { { 1, { "雪", "" } }, { 3, { "G Major", "Trio" } } } } },
        { "sjis", { { "冬の歌", "ｱｲｳ" }, { { 1, { "雪", "" } }, { 3, { "G Major", "Trio" } } } } },
        { "counting", { { "Counting", "" }, { { 1, { "One", "" } }, { 2, { "Two", "" } }, { 3, { "Three", "" } } } } },
        { "plain", {} },
    };
    TImageDisc plain;
    plain.Tracks = { { true, CountingSamples(75, 4), {}, "", "" } };
    WriteBinCue(Disc("plain"), plain);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TCdioDrive& drive = OpenDrive(c.Name);
        EXPECT_EQ(drive.CdText(), c.Text);
        ASSERT_EQ(drive.SetDoor(true), 0u);
        EXPECT_EQ(drive.CdText(), TCdText());
    }
}

TEST_F(CdioDriveTest, ImageDoorTakesTheDiscOutAndPutsItBack)
{
    TCdioDrive& drive = OpenDrive("counting");
    const std::string identity = drive.MediaIdentity();
    ASSERT_EQ(drive.SetDoor(true), 0u);
    EXPECT_FALSE(drive.IsReady());
    EXPECT_EQ(drive.Mode(), MCI_MODE_OPEN);
    EXPECT_EQ(drive.TrackCount(), 0);
    EXPECT_EQ(drive.MediaIdentity(), "");
    EXPECT_EQ(drive.PositionFrame(), 0u);
    EXPECT_EQ(drive.VolumeLabel(), "");
    EXPECT_EQ(drive.Play(150, 300, [] {}), MCIERR_DEVICE_NOT_READY);
    ASSERT_EQ(drive.SetDoor(false), 0u);
    EXPECT_EQ(drive.Mode(), MCI_MODE_NOT_READY);
    ASSERT_TRUE(FLoop.WaitUntil([&] { return drive.IsReady(); }));
    EXPECT_EQ(drive.Mode(), MCI_MODE_STOP);
    EXPECT_EQ(drive.TrackCount(), 3);
    EXPECT_EQ(drive.MediaIdentity(), identity);
}

// --- digital playback -------------------------------------------------------------------------

TEST_F(CdioDriveTest, PlayOfTheWholeDiscIsItsSamplesBitForBit)
{
    TCdioDrive& drive = OpenDrive("counting");
    const std::uint32_t end = 150 + T1 + T2 + T3;
    EXPECT_EQ(PlayToEnd(150, end + 5000), 1); // an end past the lead-out is the lead-out
    EXPECT_EQ(ReadWav(FWav), FSamples);
    EXPECT_EQ(drive.Mode(), MCI_MODE_STOP);
    EXPECT_EQ(drive.PositionFrame(), end);
}

TEST_F(CdioDriveTest, RunEndingBeforeTheDiscEndStopsAtThatTrackEnd)
{
    OpenDrive("counting");
    EXPECT_EQ(PlayToEnd(Start(2), Start(3)), 1);
    EXPECT_EQ(ReadWav(FWav), Slice(FSamples, T1, T1 + T2));
    EXPECT_EQ(FDrive->PositionFrame(), Start(3));
}

TEST_F(CdioDriveTest, SeekThenPlayStartsAtTheSoughtFrame)
{
    OpenDrive("counting");
    const std::uint32_t frame = Start(2) + 40;
    ASSERT_EQ(FDrive->Seek(frame), 0u);
    EXPECT_EQ(FDrive->Mode(), MCI_MODE_STOP);
    EXPECT_EQ(FDrive->PositionFrame(), frame);
    EXPECT_EQ(PlayToEnd(FDrive->PositionFrame(), Start(3) + 10), 1);
    EXPECT_EQ(ReadWav(FWav), Slice(FSamples, T1 + 40, T1 + T2 + 10));
}

TEST_F(CdioDriveTest, PauseAndResumeLoseAndRepeatNoSample)
{
    FPaced = true;
    TCdioDrive& drive = OpenDrive("counting");
    const std::uint32_t end = 150 + T1 + T2 + T3;
    int ends = 0;
    ASSERT_EQ(drive.Play(150, end, [&] { ++ends; }), 0u);
    // Pause twice at different depths, once inside track 1 and once across into track 3.
    for (const std::uint32_t at : { Start(1) + 100, Start(3) + 20 }) {
        ASSERT_TRUE(AdvanceUntil([&] { return drive.PositionFrame() >= at; }));
        ASSERT_EQ(drive.Pause(), 0u);
        EXPECT_EQ(drive.Mode(), MCI_MODE_PAUSE);
        const std::uint32_t paused = drive.PositionFrame();
        EXPECT_GE(paused, at);
        FLoop.Advance(3000);
        EXPECT_EQ(drive.PositionFrame(), paused);
        ASSERT_EQ(drive.Play(drive.PositionFrame(), end, [&] { ++ends; }), 0u);
        EXPECT_EQ(drive.Mode(), MCI_MODE_PLAY);
    }
    ASSERT_TRUE(AdvanceUntil([&] { return ends > 0; }));
    FLoop.ProcessMessages();
    EXPECT_EQ(ends, 1);
    auto heard = ReadWav(FWav);
    ASSERT_EQ(heard.size(), FSamples.size());
    EXPECT_TRUE(heard == FSamples);

    // Rewound and paused while stopped: the next play starts where the head rests, not where
    // the earlier pause left off.
    ASSERT_EQ(drive.Seek(150), 0u);
    ASSERT_EQ(drive.Pause(), 0u);
    ASSERT_EQ(drive.Play(drive.PositionFrame(), Start(2), [&] { ++ends; }), 0u);
    ASSERT_TRUE(AdvanceUntil([&] { return ends > 1; }));
    heard = ReadWav(FWav);
    ASSERT_EQ(heard.size(), FSamples.size() + std::size_t(T1) * IMAGE_SECTOR_SAMPLES);
    EXPECT_TRUE(std::equal(heard.begin() + FSamples.size(), heard.end(), FSamples.begin()));
}

TEST_F(CdioDriveTest, PositionFollowsWhatIsHeard)
{
    FPaced = true;
    TCdioDrive& drive = OpenDrive("counting");
    ASSERT_EQ(drive.Play(150, Start(3), [] {}), 0u);
    EXPECT_EQ(drive.Mode(), MCI_MODE_PLAY);
    EXPECT_EQ(drive.PositionFrame(), 150u);
    const std::int64_t begin = FLoop.NowMs();
    ASSERT_TRUE(AdvanceUntil([&] { return drive.PositionFrame() >= 150 + 150; })); // two seconds in
    // Heard, not written: the 200 ms the output holds do not count yet.
    EXPECT_NEAR(static_cast<double>(FLoop.NowMs() - begin), 2000.0, 100.0);
}

TEST_F(CdioDriveTest, LaterCommandsCancelTheEndCallback)
{
    // Each command (or the drive's end) comes right after a play; a short second play then
    // shows through its own callback that the first one's would have come by now.
    const std::vector<std::pair<const char*, std::function<void(TCdioDrive&)>>> commands = {
        { "Play", [](TCdioDrive&) {} },
        { "Stop", [](TCdioDrive& d) { d.Stop(); } },
        { "Seek", [](TCdioDrive& d) { d.Seek(200); } },
        { "Pause", [](TCdioDrive& d) { d.Pause(); } },
        { "Door",
            [&](TCdioDrive& d) {
                d.SetDoor(true);
                d.SetDoor(false);
                ASSERT_TRUE(FLoop.WaitUntil([&] { return d.IsReady(); }));
            } },
    };
    for (const auto& [name, command] : commands) {
        SCOPED_TRACE(name);
        TCdioDrive& drive = OpenDrive("counting");
        int first = 0;
        ASSERT_EQ(drive.Play(150, Start(3), [&] { ++first; }), 0u);
        command(drive);
        EXPECT_EQ(PlayToEnd(Start(3), Start(3) + 5), 1);
        EXPECT_EQ(first, 0);
    }
    // Destroyed while a play's end is on its way.
    TCdioDrive& drive = OpenDrive("counting");
    int first = 0;
    ASSERT_EQ(drive.Play(150, 160, [&] { ++first; }), 0u);
    FDrive.reset();
    FLoop.ProcessMessages();
    EXPECT_EQ(first, 0);
}

TEST_F(CdioDriveTest, TruncatedImageEndsThePlayCleanlyWhereItsDataEnds)
{
    TCdioDrive& drive = OpenDrive("counting");
    // Cut the image in the middle of a sector of track 2 after the table has been read.
    const std::uint32_t whole = T1 + 60;
    fs::resize_file(FDir / "data" / "pelmora" / "discs" / "counting.bin",
        std::uintmax_t(whole) * IMAGE_SECTOR_BYTES + 1000);
    EXPECT_EQ(PlayToEnd(150, 150 + T1 + T2 + T3), 1);
    EXPECT_EQ(ReadWav(FWav), Slice(FSamples, 0, whole));
    EXPECT_EQ(drive.PositionFrame(), 150 + whole);

    // Opened after the cut: the table ends where the file does, and what is there plays.
    FDrive.reset();
    OpenDrive("counting");
    ASSERT_GE(FDrive->TrackCount(), 2);
    EXPECT_EQ(PlayToEnd(150, 150 + T1 + T2 + T3), 1);
    const auto heard = ReadWav(FWav);
    EXPECT_LE(heard.size(), std::size_t(whole) * IMAGE_SECTOR_SAMPLES);
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), FSamples.begin()));
}

TEST_F(CdioDriveTest, ImageDeletedDuringPlaybackEndsCleanly)
{
    FPaced = true;
    TCdioDrive& drive = OpenDrive("counting");
    int ends = 0;
    ASSERT_EQ(drive.Play(150, 150 + T1 + T2 + T3, [&] { ++ends; }), 0u);
    ASSERT_TRUE(AdvanceUntil([&] { return drive.PositionFrame() >= 200; }));
    fs::remove(Disc("counting"));
    fs::remove(FDir / "data" / "pelmora" / "discs" / "counting.bin");
    ASSERT_TRUE(AdvanceUntil([&] { return ends > 0; }));
    FLoop.ProcessMessages();
    EXPECT_EQ(ends, 1);
    const auto heard = ReadWav(FWav);
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), FSamples.begin()));
    // With the door closed again there is no disc any more, once the drive's worker has looked.
    drive.SetDoor(true);
    drive.SetDoor(false);
    ASSERT_TRUE(FLoop.WaitForPost(std::chrono::seconds(20)));
    FLoop.Advance(1000);
    EXPECT_EQ(FLoop.PendingPosts(), 0u);
    EXPECT_FALSE(drive.IsReady());
    EXPECT_EQ(drive.Mode(), MCI_MODE_NOT_READY);
}

// A disc with unreadable sectors, counting every read.
class TScratchedDisc : public TSectorSource {
public:
    TScratchedDisc(std::uint32_t sectors, std::set<std::uint32_t> bad)
        : FSamples(CountingSamples(sectors, 7))
        , FBad(std::move(bad))
    {
    }
    bool ReadAudio(std::uint32_t lsn, std::uint32_t count, std::uint8_t* buffer) override
    {
        ++Reads;
        for (std::uint32_t i = 0; i < count; ++i)
            if (FBad.count(lsn + i) || (lsn + i + 1) * IMAGE_SECTOR_SAMPLES > FSamples.size())
                return false;
        std::memcpy(buffer, FSamples.data() + std::size_t(lsn) * IMAGE_SECTOR_SAMPLES,
            std::size_t(count) * IMAGE_SECTOR_BYTES);
        return true;
    }
    std::vector<std::int16_t> FSamples;
    std::set<std::uint32_t> FBad;
    std::atomic<int> Reads { 0 };
};

TEST_F(CdioDriveTest, ScratchesPlayAsSilenceAndALongRunOfThemEndsThePlay)
{
    const std::set<std::uint32_t> scratches = { 30, 31, 32, 100 };
    std::set<std::uint32_t> bad = scratches;
    for (std::uint32_t s = 200; s < 200 + TDigitalPlayer::GIVE_UP_SECTORS + 10; ++s)
        bad.insert(s);
    auto disc = std::make_shared<TScratchedDisc>(400, bad);
    TDigitalPlayer player(FLoop, [this] { return OpenSink(); });
    int ends = 0;
    ASSERT_EQ(player.PlaySource(disc, 150, 150 + 400, [&] { ++ends; }), 0u);
    ASSERT_TRUE(FLoop.WaitUntil([&] { return ends > 0; }));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(player.PositionFrame(), 150u + 200);
    // Every sector is the disc's own or silence: a bad one always silence, and silence spreads
    // at most one read request past a scratch (the player stops trying sector by sector after
    // three failures in a row, so that a dead stretch cannot stall it).
    const auto heard = ReadWav(FWav);
    ASSERT_EQ(heard.size(), std::size_t(200) * IMAGE_SECTOR_SAMPLES);
    for (std::uint32_t s = 0; s < 200; ++s) {
        const auto at = heard.begin() + std::size_t(s) * IMAGE_SECTOR_SAMPLES;
        const bool silent = std::all_of(at, at + IMAGE_SECTOR_SAMPLES, [](std::int16_t v) { return v == 0; });
        const bool own = std::equal(
            at, at + IMAGE_SECTOR_SAMPLES, disc->FSamples.begin() + std::size_t(s) * IMAGE_SECTOR_SAMPLES);
        const bool nearScratch = std::any_of(scratches.begin(), scratches.end(),
            [&](std::uint32_t b) { return s >= b && s < b + TDigitalPlayer::READ_SECTORS; });
        if (scratches.count(s))
            EXPECT_TRUE(silent) << s;
        else if (nearScratch)
            EXPECT_TRUE(silent || own) << s;
        else
            EXPECT_TRUE(own) << s;
    }
    // Bounded retries: a few reads per bad stretch, not one per sector per attempt.
    EXPECT_LT(disc->Reads.load(), 100);
}

// An output that never reports its last frames as heard, as a sound server does once a stream
// has run dry: the play still ends.
class TStuckSink : public TAudioSink {
public:
    std::string Name() const override { return "stuck"; }

protected:
    void DoOpen() override { }
    void DoClose() override { }
    void DoWrite(const std::int16_t*, std::size_t) override { }
    std::uint64_t DoDelay() override { return 200; }
    void DoFlush() override { }
    void DoDrain() override { }
};

TEST_F(CdioDriveTest, PlayEndsThoughTheOutputKeepsReportingLatency)
{
    auto disc = std::make_shared<TScratchedDisc>(20, std::set<std::uint32_t> {});
    TDigitalPlayer player(FLoop, [] {
        auto sink = std::make_unique<TStuckSink>();
        sink->Open();
        return sink;
    });
    int ends = 0;
    ASSERT_EQ(player.PlaySource(disc, 150, 170, [&] { ++ends; }), 0u);
    ASSERT_TRUE(AdvanceUntil([&] { return ends > 0; }, 1000));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(player.PositionFrame(), 170u);
    FLoop.Release();
}

// A drive that takes as long as the test likes to answer a read.
class TSlowDisc : public TSectorSource {
public:
    bool ReadAudio(std::uint32_t, std::uint32_t, std::uint8_t*) override
    {
        std::unique_lock lock(FMutex);
        FReading = true;
        FChanged.notify_all();
        FChanged.wait(lock, [&] { return FAnswer; });
        FReading = false;
        FChanged.notify_all();
        return false;
    }
    void WaitUntilReading()
    {
        std::unique_lock lock(FMutex);
        FChanged.wait(lock, [&] { return FReading; });
    }
    bool Reading()
    {
        std::lock_guard lock(FMutex);
        return FReading;
    }
    void Answer()
    {
        std::lock_guard lock(FMutex);
        FAnswer = true;
        FChanged.notify_all();
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FReading = false;
    bool FAnswer = false;
};

TEST_F(CdioDriveTest, PlayerGoesAwayWithoutWaitingForASlowRead)
{
    auto disc = std::make_shared<TSlowDisc>();
    auto player = std::make_unique<TDigitalPlayer>(FLoop, [this] { return OpenSink(); });
    int ends = 0;
    ASSERT_EQ(player->PlaySource(disc, 150, 300, [&] { ++ends; }), 0u);
    disc->WaitUntilReading();
    player.reset(); // returns with the read still in progress
    EXPECT_TRUE(disc->Reading());
    disc->Answer();
    FLoop.ProcessMessages();
    EXPECT_EQ(ends, 0);
}

TEST_F(CdioDriveTest, AnalogueTransportEndsAPlayTheDriveRefuses)
{
    // An image has no analogue output: the play is over at once, and says so.
    OpenDrive("counting");
    auto disc = TCdioDisc::OpenImage(Disc("counting"));
    TAnalogueTransport transport(FLoop);
    int ends = 0;
    ASSERT_EQ(transport.Play(disc, 150, 300, [&] { ++ends; }), 0u);
    EXPECT_EQ(transport.State(), TTransport::TState::Playing);
    ASSERT_TRUE(FLoop.WaitUntil([&] { return ends > 0; }));
    EXPECT_EQ(transport.State(), TTransport::TState::Stopped);
}

TEST_F(CdioDriveTest, TransportSetting)
{
    const std::string ini = (FDir / "config" / "pelmora" / "test.ini").string();
    struct {
        const char* Text;
        TTransportKind Kind;
    } const cases[] = {
        { "", TTransportKind::Digital },
        { "[Playback]\nTransport=analogue\n", TTransportKind::Analogue },
        { "[playback]\r\n  transport = Analogue \r\n", TTransportKind::Analogue },
        { "[Playback]\nTransport=digital\n", TTransportKind::Digital },
        { "[Playback]\nTransport=loud\n", TTransportKind::Digital },
        { "[Other]\nTransport=analogue\n", TTransportKind::Digital },
        { "[Playback]\nTransport=analogue\nTransport=digital\n", TTransportKind::Analogue },
        { "[Playback]\n;Transport=analogue\n", TTransportKind::Digital },
    };
    for (const auto& c : cases) {
        std::ofstream(ini, std::ios::trunc) << c.Text;
        EXPECT_EQ(ReadTransportSetting(ini), c.Kind) << c.Text;
    }
    EXPECT_EQ(ReadTransportSetting((FDir / "missing.ini").string()), TTransportKind::Digital);
}

// The demo disc the build makes, played through the command service as the engine plays it.
TEST_F(CdioDriveTest, DemoDiscThroughTheCommandService)
{
    const char* demo = std::getenv("PELMORA_DEMO_DISC");
    ASSERT_TRUE(demo);
    const fs::path source(demo);
    fs::copy_file(source, Disc("pelmora-demo"));
    fs::copy_file(
        fs::path(source).replace_extension(".bin"), FDir / "data" / "pelmora" / "discs" / "pelmora-demo.bin");

    // Three tracks of 10, 12 and 8 s with CD-Text titles.
    auto disc = TCdioDisc::OpenImage(Disc("pelmora-demo"));
    ASSERT_TRUE(disc);
    std::vector<std::string> titles;
    disc->With([&](CdIo_t* handle) {
        cdtext_t* text = cdio_get_cdtext(handle);
        ASSERT_TRUE(text);
        for (track_t t = 0; t <= 3; ++t) {
            const char* title = cdtext_get_const(text, CDTEXT_FIELD_TITLE, t);
            titles.push_back(title ? title : "");
        }
    });
    EXPECT_EQ(titles,
        (std::vector<std::string> { "Pelmora Demo Disc", "A Above Middle C", "Major Third", "G Major" }));

    Application().SetLoop(&FLoop);
    TMciService::Instance().Reset();
    TMciService::Instance().RegisterProvider(FProvider);
    std::vector<DWORD> notes;
    HWND window = AllocateHWnd([&](TMessage& m) {
        if (m.Msg == MM_MCINOTIFY)
            notes.push_back(static_cast<DWORD>(m.WParam));
    });
    const std::string name = Disc("pelmora-demo");
    MCI_OPEN_PARMS open {};
    open.lpstrDeviceType = MCI_DEVTYPE_CD_AUDIO;
    open.lpstrElementName = name.c_str();
    ASSERT_EQ(
        mciSendCommand(0, MCI_OPEN, MCI_WAIT | MCI_OPEN_ELEMENT | MCI_OPEN_TYPE_ID | MCI_OPEN_TYPE, &open),
        0u);
    const MCIDEVICEID id = open.wDeviceID;
    MCI_SET_PARMS set {};
    set.dwTimeFormat = MCI_FORMAT_TMSF;
    ASSERT_EQ(mciSendCommand(id, MCI_SET, MCI_WAIT | MCI_SET_TIME_FORMAT, &set), 0u);
    auto status = [&](DWORD item, DWORD track = 0) {
        MCI_STATUS_PARMS parms {};
        parms.dwItem = item;
        parms.dwTrack = track;
        mciSendCommand(id, MCI_STATUS, MCI_STATUS_ITEM | (track ? MCI_TRACK : 0), &parms);
        return parms.dwReturn;
    };
    ASSERT_TRUE(FLoop.WaitUntil([&] { return status(MCI_STATUS_READY) != 0; }));
    EXPECT_EQ(status(MCI_STATUS_NUMBER_OF_TRACKS), 3u);
    EXPECT_EQ(status(MCI_STATUS_LENGTH, 2), MCI_MAKE_MSF(0, 12, 0));
    EXPECT_EQ(status(MCI_CDA_STATUS_TYPE_TRACK, 3), MCI_CDA_TRACK_AUDIO);
    char identity[17] = {};
    MCI_INFO_PARMS info { 0, identity, sizeof identity };
    ASSERT_EQ(mciSendCommand(id, MCI_INFO, MCI_WAIT | MCI_INFO_MEDIA_IDENTITY, &info), 0u);
    EXPECT_STREQ(identity, std::to_string(512 + 12 * 256 + 24 * 256).c_str()); // 00:02, 00:12, 00:24
    std::string label;
    EXPECT_TRUE(FProvider->VolumeLabel(name, label));
    EXPECT_EQ(label, "Audio CD");

    // Track 2 alone: ends with the successful notification at the end of track 2.
    MCI_PLAY_PARMS play {};
    play.dwCallback = reinterpret_cast<DWORD_PTR>(window);
    play.dwFrom = MCI_MAKE_TMSF(2, 0, 0, 0);
    play.dwTo = MCI_MAKE_TMSF(2, 0, 12, 0);
    ASSERT_EQ(mciSendCommand(id, MCI_PLAY, MCI_NOTIFY | MCI_FROM | MCI_TO, &play), 0u);
    ASSERT_TRUE(FLoop.WaitUntil([&] { return !notes.empty(); }));
    EXPECT_EQ(notes, (std::vector<DWORD> { MCI_NOTIFY_SUCCESSFUL }));
    EXPECT_EQ(status(MCI_STATUS_POSITION), MCI_MAKE_TMSF(3, 0, 0, 0));
    std::ifstream bin(fs::path(source).replace_extension(".bin"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> track2(std::size_t(12 * 75) * IMAGE_SECTOR_SAMPLES);
    std::memcpy(track2.data(), bytes.data() + std::size_t(10 * 75) * IMAGE_SECTOR_BYTES, track2.size() * 2);
    EXPECT_EQ(ReadWav(FWav), track2);

    MCI_GENERIC_PARMS generic {};
    EXPECT_EQ(mciSendCommand(id, MCI_CLOSE, MCI_WAIT, &generic), 0u);
    DeallocateHWnd(window);
    TMciService::Instance().Reset();
    Application().SetLoop(nullptr);
}

} // namespace
