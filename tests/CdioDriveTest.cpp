// Disc images as drives (cue sheets through libcue, sectors read by the image), and the digital
// player, on images generated here.
// Worker threads are real; the tests wait for them on conditions, and paced output keeps time
// on a clock that only the test moves.
#include "DiscImage.h"
#include "SteppedLoop.h"
#include "WavFile.h"

#include "engine/Cdp.h"
#include "platform/audio/WavSink.h"
#include "platform/mci/MciService.h"
#include "platform/mci/cdio/AnalogueTransport.h"
#include "platform/mci/cdio/CdioDisc.h"
#include "platform/mci/cdio/CdioDrive.h"
#include "platform/mci/cdio/CdioDriveProvider.h"
#include "platform/mci/cdio/CueImage.h"
#include "platform/mci/cdio/DigitalPlayer.h"
#include "platform/mci/cdio/DiscToc.h"
#include "platform/mci/cdio/DriveMonitor.h"
#include "platform/mci/cdio/PlaybackSettings.h"
#include "runtime/Application.h"
#include "runtime/MessageWindow.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>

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
        audio.Tracks = { AudioTrack(CountingSamples(T1, 1), "One"), AudioTrack(CountingSamples(T2, 2), "Two"),
            AudioTrack(CountingSamples(T3, 3), "Three") };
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
        auto drive = FProvider->Open(name + ".cue", error);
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

// --- the images offered, table of contents, identity, label -----------------------------------

TEST_F(CdioDriveTest, ProviderListsTheImagesOfTheDiscsFolderAndOpensOnlyThose)
{
    WriteBinCue(Disc("another"), ImageDisc({ AudioTrack(CountingSamples(75, 9)) }));
    std::ofstream(FDir / "data" / "pelmora" / "discs" / "notes.txt") << "not a disc";
    std::vector<std::string> images;
    for (const auto& name : FProvider->DriveNames())
        if (name.rfind("/dev/", 0) != 0)
            images.push_back(name);
    // By file name: short enough for the shell's label read, and the name the drive box shows.
    EXPECT_EQ(images, (std::vector<std::string> { "another.cue", "counting.cue" }));

    WriteBinCue((FDir / "elsewhere.cue").string(), ImageDisc({ AudioTrack(CountingSamples(75, 9)) }));
    for (const std::string& name : { std::string("/etc/passwd"), (FDir / "elsewhere.cue").string(),
             std::string("../../../elsewhere.cue"), Disc("counting") }) {
        MCIERROR error = 0;
        EXPECT_EQ(FProvider->Open(name, error), nullptr);
        EXPECT_EQ(error, MCIERR_INVALID_DEVICE_NAME);
    }
    std::string label = "x";
    EXPECT_FALSE(FProvider->VolumeLabel("/etc/passwd", label));
    EXPECT_TRUE(FProvider->VolumeLabel("counting.cue", label));
    EXPECT_EQ(label, "Audio CD");

    // The shell asks for a label through a 256-byte root path: a name as long as a folder holds
    // still fits, wherever the folder is.
    const std::string longest = std::string(251, 'n') + ".cue";
    WriteBinCue(Disc(longest.substr(0, 251)), ImageDisc({ AudioTrack(CountingSamples(75, 9)) }));
    const auto names = FProvider->DriveNames();
    ASSERT_NE(std::find(names.begin(), names.end(), longest), names.end());
    char rootPath[256] = {};
    longest.copy(rootPath, sizeof rootPath - 1);
    EXPECT_TRUE(FProvider->VolumeLabel(rootPath, label));
    EXPECT_EQ(label, "Audio CD");
}

// The start-up lists the drives, opens one and reads its label from one look for them.
TEST_F(CdioDriveTest, DrivesKeptForTheStartUpAreLookedForOnceUntilTheLoopRuns)
{
    const auto images = [&] {
        std::vector<std::string> found;
        for (const auto& name : FProvider->DriveNames())
            if (name.rfind("/dev/", 0) != 0)
                found.push_back(name);
        return found;
    };
    using TNames = std::vector<std::string>;
    FProvider->KeepDrivesForStartUp();
    EXPECT_EQ(images(), TNames { "counting.cue" });
    WriteBinCue(Disc("another"), ImageDisc({ AudioTrack(CountingSamples(75, 9)) }));
    EXPECT_EQ(images(), TNames { "counting.cue" });
    MCIERROR error = 0;
    EXPECT_EQ(FProvider->Open("another.cue", error), nullptr);
    EXPECT_EQ(error, MCIERR_INVALID_DEVICE_NAME);
    std::string label;
    EXPECT_FALSE(FProvider->VolumeLabel("another.cue", label));
    EXPECT_NE(FProvider->Open("counting.cue", error), nullptr);

    // Asked again (a demo disc has just been put in): looked for afresh, and kept.
    FProvider->KeepDrivesForStartUp();
    EXPECT_EQ(images(), (TNames { "another.cue", "counting.cue" }));
    fs::remove(Disc("another"));
    EXPECT_EQ(images(), (TNames { "another.cue", "counting.cue" }));
    // Once the loop runs, every list is read afresh again.
    FLoop.ProcessMessages();
    EXPECT_EQ(images(), TNames { "counting.cue" });
    WriteBinCue(Disc("third"), ImageDisc({ AudioTrack(CountingSamples(75, 9)) }));
    EXPECT_EQ(images(), (TNames { "counting.cue", "third.cue" }));
}

// --- drives coming and going -------------------------------------------------------------------

// The device folder as the monitor reads it where udev does not run: the names libcdio looks for
// there, made, removed, renamed or given other permissions; nothing else.
TEST_F(CdioDriveTest, DeviceFolderIsFollowedForTheNamesOfCdDrives)
{
    for (const char* name : { "sr0", "sr12", "scd3", "hdc", "cdrom", "dvd" })
        EXPECT_TRUE(IsCdDeviceName(name)) << name;
    for (const char* name : { "sr", "srx", "sr0p1", "sda", "hd", "hdaa", "tty1", "cdrom1", "scd" })
        EXPECT_FALSE(IsCdDeviceName(name)) << name;

    const fs::path dev = FDir / "dev";
    fs::create_directories(dev);
    const auto source = OpenFolderSource(dev.string(), IsCdDeviceName);
    ASSERT_NE(source, nullptr);
    const auto touch = [](const fs::path& path) { std::ofstream(path) << ""; };
    const struct {
        const char* Name;
        std::function<void()> Act;
        bool Changed;
    } steps[] = {
        { "nothing yet", [] {}, false },
        { "sr0 made", [&] { touch(dev / "sr0"); }, true },
        { "a terminal made", [&] { touch(dev / "tty1"); }, false },
        { "sr0 readable", [&] { fs::permissions(dev / "sr0", fs::perms::owner_read); }, true },
        { "sr0 renamed sr1", [&] { fs::rename(dev / "sr0", dev / "sr1"); }, true },
        { "cdrom linked", [&] { fs::create_symlink("sr1", dev / "cdrom"); }, true },
        { "the terminal removed", [&] { fs::remove(dev / "tty1"); }, false },
        { "sr1 removed", [&] { fs::remove(dev / "sr1"); }, true },
    };
    for (const auto& step : steps) {
        step.Act();
        EXPECT_EQ(source->Drain(), step.Changed) << step.Name;
    }
    EXPECT_EQ(OpenFolderSource((FDir / "no-such-folder").string(), IsCdDeviceName), nullptr);
}

// The provider tells when its lists may have changed: the drives through udev or /dev, the images
// through their folder; the word comes on the loop, after the provider's own lists forgot what
// they kept for the start-up.
TEST_F(CdioDriveTest, ProviderTellsWhenDrivesOrImagesMayHaveChanged)
{
    int told = 0;
    FProvider->KeepDrivesForStartUp();
    const auto before = FProvider->DriveNames();
    FProvider->WatchDrives([&] { ++told; });
    const auto watched = FProvider->Watched();
    ASSERT_EQ(watched.size(), 2u);
    EXPECT_TRUE(watched[0] == "udev" || watched[0] == TCdioDriveProvider::DeviceFolder()) << watched[0];
    EXPECT_EQ(watched[1], TCdioDriveProvider::DiscsFolder());

    std::ofstream(FDir / "data" / "pelmora" / "discs" / "notes.txt") << "not a disc";
    WriteBinCue(Disc("another"), ImageDisc({ AudioTrack(CountingSamples(75, 9)) }));
    ASSERT_TRUE(FLoop.WaitUntil([&] { return told > 0; }));
    const auto after = FProvider->DriveNames();
    EXPECT_EQ(after.size(), before.size() + 1) << "kept for the start-up no more";
    fs::remove(Disc("another"));
    const int seen = told;
    ASSERT_TRUE(FLoop.WaitUntil([&] { return told > seen; }));
    EXPECT_EQ(FProvider->DriveNames(), before);
}

TEST_F(CdioDriveTest, TableOfContentsTrackTypesIdentityAndLabel)
{
    TImageDisc mixed;
    mixed.Tracks = { DataTrack(IsoVolume("PELMORA_DATA", 300)), AudioTrack(CountingSamples(150, 4)),
        AudioTrack(CountingSamples(75, 5)) };
    WriteBinCue(Disc("mixed"), mixed);
    TImageDisc bare; // a data track without a file system
    bare.Tracks = { DataTrack(std::vector<std::uint8_t>(40 * ISO_BLOCK_BYTES, 0)) };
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
        EXPECT_TRUE(FProvider->VolumeLabel(std::string(c.Name) + ".cue", label));
        EXPECT_EQ(label, c.Label);
        EXPECT_EQ(drive.Mode(), MCI_MODE_STOP);
        EXPECT_EQ(drive.PositionFrame(), 150u);
    }
    // The counting disc by hand: 00:02:00, 00:05:00, 00:07:00.
    OpenDrive("counting");
    EXPECT_EQ(FDrive->MediaIdentity(), std::to_string(512 + 1280 + 1792));
    // A data track does not play.
    OpenDrive("mixed");
    EXPECT_EQ(FDrive->Play(150, 600, [] { }), MCIERR_HARDWARE);
}

// --- disc images as people have them -----------------------------------------------------------

constexpr std::uint32_t A = 30, B = 20, C = 25; // sectors of the small discs below

TImageDisc SmallDisc()
{
    TImageDisc disc;
    disc.Tracks = { AudioTrack(CountingSamples(A, 11)), AudioTrack(CountingSamples(B, 12)),
        AudioTrack(CountingSamples(C, 13)) };
    return disc;
}

TImageDisc WithGaps(TImageFiles files)
{
    TImageDisc disc = SmallDisc();
    disc.Files = files;
    disc.Tracks[1].Gap = CountingSamples(10, 14); // INDEX 00, in the file
    disc.Tracks[2].Pregap = 15; // PREGAP, not in the file
    return disc;
}

TImageDisc Formatted(TImageFiles files, TImageFileType type)
{
    TImageDisc disc = SmallDisc();
    disc.Files = files;
    disc.Type = type;
    if (type == TImageFileType::Wave) // WAVE files do not end on sectors
        for (auto& track : disc.Tracks)
            track.Samples.resize(track.Samples.size() - 2 * 100);
    return disc;
}

// The images of the table, by name: what the test writes for each.
struct TFixture {
    const char* Name;
    std::function<void(const fs::path& discs, const std::string& cue)> Write;
    std::vector<TTrackInfo> Tracks; // expected; empty when the image cannot be played
    std::string Error; // the reason its line on stderr gives
};

void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void WriteDisc(const std::string& cue, TImageDisc disc)
{
    WriteBinCue(cue, disc);
}

std::vector<TTrackInfo> SmallTracks()
{
    return { { 1, 150, A, true }, { 2, 150 + A, B, true }, { 3, 150 + A + B, C, true } };
}

// A sheet of hand-made INDEX 01 times on one file of 80 sectors.
std::function<void(const fs::path&, const std::string&)> Sheet(const std::string& body)
{
    return [body](const fs::path& discs, const std::string& cue) {
        WriteText(discs / "data.bin", std::string(std::size_t(80) * IMAGE_SECTOR_BYTES, '\0'));
        WriteText(cue, body);
    };
}

std::vector<TFixture> Fixtures(const fs::path& outside)
{
    std::vector<TFixture> fixtures = {
        { "named-bin",
            [](const fs::path&, const std::string& cue) {
                TImageDisc disc = SmallDisc();
                disc.FileName = "Not The Sheet's Name.bin";
                WriteDisc(cue, disc);
            },
            SmallTracks(), "" },
        { "per-track",
            [](const fs::path&, const std::string& cue) {
                WriteDisc(cue, Formatted(TImageFiles::PerTrack, TImageFileType::Binary));
            },
            SmallTracks(), "" },
        { "wave",
            [](const fs::path&, const std::string& cue) {
                WriteDisc(cue, Formatted(TImageFiles::One, TImageFileType::Wave));
            },
            SmallTracks(), "" },
        { "wave-per-track",
            [](const fs::path&, const std::string& cue) {
                WriteDisc(cue, Formatted(TImageFiles::PerTrack, TImageFileType::Wave));
            },
            SmallTracks(), "" },
        { "motorola",
            [](const fs::path&, const std::string& cue) {
                WriteDisc(cue, Formatted(TImageFiles::One, TImageFileType::Motorola));
            },
            SmallTracks(), "" },
        { "bom-crlf",
            [](const fs::path&, const std::string& cue) {
                TImageDisc disc = SmallDisc();
                disc.Title = "Ünïcödé";
                disc.ByteOrderMark = true;
                disc.CrLf = true;
                WriteDisc(cue, disc);
            },
            SmallTracks(), "" },
        { "long-titles",
            [](const fs::path&, const std::string& cue) {
                TImageDisc disc = SmallDisc();
                disc.Title = std::string(3000, 'T');
                disc.Tracks[1].Title = std::string(600, 'x');
                WriteDisc(cue, disc);
            },
            SmallTracks(), "" },
        // INDEX 00 gaps belong to the track before on the disc; PREGAP is silence of the image's own.
        { "gaps", [](const fs::path&, const std::string& cue) { WriteDisc(cue, WithGaps(TImageFiles::One)); },
            { { 1, 150, A + 10, true }, { 2, 160 + A, B + 15, true }, { 3, 175 + A + B, C, true } }, "" },
        { "gaps-per-track",
            [](const fs::path&, const std::string& cue) { WriteDisc(cue, WithGaps(TImageFiles::PerTrack)); },
            { { 1, 150, A + 10, true }, { 2, 160 + A, B + 15, true }, { 3, 175 + A + B, C, true } }, "" },
        { "data-only",
            [](const fs::path&, const std::string& cue) {
                WriteDisc(cue, ImageDisc({ DataTrack(IsoVolume("ONLY_DATA", 40)) }));
            },
            { { 1, 150, 40, false } }, "" },
        { "windows-path",
            [](const fs::path& discs, const std::string& cue) {
                WriteDisc(cue, SmallDisc());
                fs::rename(discs / "windows-path.bin", discs / "Windows-Path.BIN");
                std::ifstream in(cue);
                std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                text.replace(text.find("windows-path.bin"), 16, "C:\\Rips\\WINDOWS-PATH.bin");
                WriteText(cue, text);
            },
            SmallTracks(), "" },
        { "linked-elsewhere",
            [outside](const fs::path& discs, const std::string& cue) {
                WriteDisc((outside / "real.cue").string(), SmallDisc());
                fs::create_symlink(outside / "real.bin", discs / "link.bin");
                WriteText(cue,
                    "FILE \"link.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                    "  TRACK 02 AUDIO\n    INDEX 01 00:00:30\n  TRACK 03 AUDIO\n    INDEX 01 00:00:50\n");
            },
            SmallTracks(), "" },
        { "truncated",
            [](const fs::path& discs, const std::string& cue) {
                WriteDisc(cue, SmallDisc());
                fs::resize_file(discs / "truncated.bin", std::uintmax_t(A + B) * IMAGE_SECTOR_BYTES - 100);
            },
            {}, "track 3 starts past the end of \"truncated.bin\"" },
        { "last-track-cut",
            [](const fs::path& discs, const std::string& cue) {
                WriteDisc(cue, SmallDisc());
                fs::resize_file(
                    discs / "last-track-cut.bin", std::uintmax_t(A + B + 10) * IMAGE_SECTOR_BYTES + 7);
            },
            { { 1, 150, A, true }, { 2, 150 + A, B, true }, { 3, 150 + A + B, 10, true } }, "" },
        { "out-of-order",
            Sheet("FILE \"data.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                  "    INDEX 01 00:00:40\n  TRACK 03 AUDIO\n    INDEX 01 00:00:20\n"),
            {}, "track 3 starts before track 2 does" },
        { "empty-track",
            Sheet("FILE \"data.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                  "    INDEX 01 00:00:40\n  TRACK 03 AUDIO\n    INDEX 01 00:00:40\n"),
            {}, "track 2 is empty" },
        { "index-00-after-01",
            Sheet("FILE \"data.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                  "    INDEX 01 00:00:40\n    INDEX 00 00:00:50\n"),
            {}, "track 2's INDEX 00 comes after its INDEX 01" },
        // The layout rippers write by default: each gap at the end of the file before its track.
        { "gaps-appended",
            [](const fs::path&, const std::string& cue) {
                WriteDisc(cue, WithGaps(TImageFiles::PerTrackGapsAppended));
            },
            { { 1, 150, A + 10, true }, { 2, 160 + A, B + 15, true }, { 3, 175 + A + B, C, true } }, "" },
        // Each index lies in the file named last before it: track 2's gap is the end of a.bin and
        // the start of b.bin, up to its INDEX 01 there.
        { "gap-across-files",
            [](const fs::path& discs, const std::string& cue) {
                WriteText(discs / "a.bin", std::string(std::size_t(30) * IMAGE_SECTOR_BYTES, '\0'));
                WriteText(discs / "b.bin", std::string(std::size_t(25) * IMAGE_SECTOR_BYTES, '\0'));
                WriteText(cue,
                    "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                    "    INDEX 00 00:00:25\nFILE \"b.bin\" BINARY\n    INDEX 01 00:00:05\n");
            },
            { { 1, 150, 35, true }, { 2, 185, 20, true } }, "" },
        { "file-without-index",
            [](const fs::path& discs, const std::string& cue) {
                WriteDisc(cue, SmallDisc());
                WriteText(discs / "extra.bin", std::string(IMAGE_SECTOR_BYTES, '\0'));
                std::ofstream(cue, std::ios::app) << "FILE \"extra.bin\" BINARY\n";
            },
            {}, "no track's INDEX 00 or 01 lies in \"extra.bin\"" },
        { "file-name-unquoted", Sheet("FILE data file.bin BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"),
            {}, "the FILE line of track 1 cannot be read" },
        { "missing-file", Sheet("FILE \"gone.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"), {},
            "cannot open \"gone.bin\": No such file or directory" },
        { "fifo",
            [](const fs::path& discs, const std::string& cue) {
                ASSERT_EQ(mkfifo((discs / "pipe.bin").c_str(), 0600), 0);
                WriteText(cue, "FILE \"pipe.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
            },
            {}, "cannot open \"pipe.bin\": not a regular file" },
        { "endless",
            [](const fs::path& discs, const std::string& cue) {
                fs::create_symlink("/dev/zero", discs / "zero.bin");
                WriteText(cue, "FILE \"zero.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
            },
            {}, "cannot open \"zero.bin\": not a regular file" },
        { "aiff", Sheet("FILE \"song.aiff\" AIFF\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"), {},
            "the FILE type AIFF of \"song.aiff\" cannot be read (only BINARY, MOTOROLA and WAVE)" },
        { "wave-48k",
            [](const fs::path& discs, const std::string& cue) {
                WriteDisc(cue, Formatted(TImageFiles::One, TImageFileType::Wave));
                std::fstream wav(discs / "wave-48k.wav", std::ios::in | std::ios::out | std::ios::binary);
                wav.seekp(24);
                wav.write("\x80\xBB\x00\x00", 4); // 48000 Hz
            },
            {},
            "\"wave-48k.wav\" cannot be read: it holds 48000 Hz 16-bit 2-channel audio (format 1), not 44.1 "
            "kHz 16-bit stereo PCM" },
        { "not-a-sheet",
            Sheet("\x7F"
                  "ELF binary garbage\n"),
            {}, "libcue cannot read the sheet (bad character '\x7F')" },
    };
    // 99 tracks of one frame each, and one more than a disc can hold.
    for (const std::uint32_t count : { 99u, 100u }) {
        std::vector<TTrackInfo> tracks;
        for (std::uint32_t t = 1; t <= count && count <= 99; ++t)
            tracks.push_back({ static_cast<int>(t), 149 + t, 1, true });
        fixtures.push_back({ count == 99 ? "one-frame-tracks" : "too-many-tracks",
            [count](const fs::path&, const std::string& cue) {
                TImageDisc disc;
                for (std::uint32_t t = 0; t < count; ++t)
                    disc.Tracks.push_back(AudioTrack(CountingSamples(1, t)));
                WriteDisc(cue, disc);
            },
            tracks, count == 99 ? "" : "the sheet has more than 99 tracks" });
    }
    return fixtures;
}

TEST_F(CdioDriveTest, ImagesAsPeopleHaveThemAndWhyTheOthersCannotBePlayed)
{
    const fs::path discs = FDir / "data" / "pelmora" / "discs";
    const fs::path outside = FDir / "elsewhere";
    fs::create_directories(outside);
    for (const TFixture& fixture : Fixtures(outside)) {
        SCOPED_TRACE(fixture.Name);
        const std::string cue = Disc(fixture.Name);
        fixture.Write(discs, cue);
        ::testing::internal::CaptureStderr();
        FDrive.reset();
        MCIERROR error = 1;
        FDrive.reset(
            static_cast<TCdioDrive*>(FProvider->Open(std::string(fixture.Name) + ".cue", error).release()));
        ASSERT_EQ(error, 0u);
        ASSERT_TRUE(FLoop.WaitUntil([&] { return FDrive->ImageRead(); }));
        const std::string said = ::testing::internal::GetCapturedStderr();
        TCdioDrive& drive = *FDrive;
        if (fixture.Tracks.empty()) {
            EXPECT_EQ(said, "pelmora: disc image " + cue + ": " + fixture.Error + "\n");
            EXPECT_FALSE(drive.IsReady());
            EXPECT_EQ(drive.Mode(), MCI_MODE_NOT_READY);
            EXPECT_EQ(drive.TrackCount(), 0);
            continue;
        }
        EXPECT_EQ(said, "");
        ASSERT_TRUE(drive.IsReady());
        ASSERT_EQ(drive.TrackCount(), static_cast<int>(fixture.Tracks.size()));
        for (const TTrackInfo& expected : fixture.Tracks) {
            TTrackInfo info;
            ASSERT_TRUE(drive.Track(expected.Number, info));
            EXPECT_EQ(info.StartFrame, expected.StartFrame) << expected.Number;
            EXPECT_EQ(info.LengthFrames, expected.LengthFrames) << expected.Number;
            EXPECT_EQ(info.Audio, expected.Audio) << expected.Number;
        }
        EXPECT_EQ(drive.VolumeLabel(), fixture.Tracks.front().Audio ? "Audio CD" : "ONLY_DATA");
    }
}

TEST_F(CdioDriveTest, EveryFormatPlaysItsSamplesBitForBit)
{
    const std::pair<const char*, TImageDisc> discs[] = {
        { "named-bin",
            [] {
                TImageDisc d = SmallDisc();
                d.FileName = "other.bin";
                return d;
            }() },
        { "per-track", Formatted(TImageFiles::PerTrack, TImageFileType::Binary) },
        { "wave", Formatted(TImageFiles::One, TImageFileType::Wave) },
        { "wave-per-track", Formatted(TImageFiles::PerTrack, TImageFileType::Wave) },
        { "motorola", Formatted(TImageFiles::One, TImageFileType::Motorola) },
        { "motorola-per-track", Formatted(TImageFiles::PerTrack, TImageFileType::Motorola) },
        { "gaps", WithGaps(TImageFiles::One) },
        { "gaps-per-track", WithGaps(TImageFiles::PerTrack) },
    };
    for (const auto& [name, disc] : discs) {
        SCOPED_TRACE(name);
        WriteBinCue(Disc(name), disc);
        FWav = (FDir / (std::string(name) + ".wav")).string();
        TCdioDrive& drive = OpenDrive(name);
        TTrackInfo last;
        ASSERT_TRUE(drive.Track(drive.TrackCount(), last));
        EXPECT_EQ(PlayToEnd(Start(1), last.StartFrame + last.LengthFrames), 1);
        const auto heard = ReadWav(FWav);
        const auto played = PlayedSamples(disc);
        ASSERT_EQ(heard.size(), played.size());
        EXPECT_TRUE(heard == played);
        // A run of one track holds the next track's gap: the disc is heard as a drive plays it.
        FWav = (FDir / (std::string(name) + "-2.wav")).string();
        FDrive.reset();
        OpenDrive(name);
        EXPECT_EQ(PlayToEnd(Start(2), Start(3)), 1);
        const std::size_t from = std::size_t(Start(2) - 150) * IMAGE_SECTOR_SAMPLES;
        const std::size_t to = std::size_t(Start(3) - 150) * IMAGE_SECTOR_SAMPLES;
        EXPECT_TRUE(ReadWav(FWav) == std::vector<std::int16_t>(played.begin() + from, played.begin() + to));
    }
}

// A rip of one file per track with each gap at the end of the file before ("gaps appended", what
// rippers write by default) is the disc its one-file image is: the same table of contents, and
// every track, its gap heard at the end of the track before, sample for sample.
TEST_F(CdioDriveTest, GapsAppendedRipPlaysAsTheSameDiscInOneFile)
{
    for (const TImageFileType type : { TImageFileType::Wave, TImageFileType::Binary }) {
        SCOPED_TRACE(type == TImageFileType::Wave ? "WAVE" : "BINARY");
        TImageDisc disc = SmallDisc();
        disc.Type = type;
        disc.Tracks[0].Gap = CountingSamples(5, 21);
        disc.Tracks[1].Gap = CountingSamples(10, 22);
        disc.Tracks[2].Gap = CountingSamples(7, 23);
        disc.Files = TImageFiles::One;
        WriteBinCue(Disc("one-file"), disc);
        disc.Files = TImageFiles::PerTrackGapsAppended;
        WriteBinCue(Disc("rip"), disc);

        std::vector<TTrackInfo> tocs[2];
        std::vector<std::int16_t> heard[2][4]; // the whole disc, then each track as a run of its own
        std::string identity[2];
        const char* names[2] = { "one-file", "rip" };
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(names[i]);
            TCdioDrive& drive = OpenDrive(names[i]);
            ASSERT_EQ(drive.TrackCount(), 3);
            identity[i] = drive.MediaIdentity();
            for (int t = 1; t <= 3; ++t) {
                TTrackInfo info;
                ASSERT_TRUE(drive.Track(t, info));
                tocs[i].push_back(info);
            }
            const std::uint32_t end = tocs[i].back().StartFrame + tocs[i].back().LengthFrames;
            for (int run = 0; run < 4; ++run) {
                FWav = (FDir / (std::string(names[i]) + std::to_string(run) + ".wav")).string();
                OpenDrive(names[i]);
                const std::uint32_t from = Start(run == 0 ? 1 : run);
                EXPECT_EQ(PlayToEnd(from, run == 0 || run == 3 ? end : Start(run + 1)), 1);
                heard[i][run] = ReadWav(FWav);
            }
        }
        const std::vector<TTrackInfo> expected
            = { { 1, 155, A + 10, true }, { 2, 165 + A, B + 7, true }, { 3, 172 + A + B, C, true } };
        for (const auto& toc : tocs)
            for (std::size_t t = 0; t < expected.size(); ++t) {
                EXPECT_EQ(toc[t].StartFrame, expected[t].StartFrame) << t + 1;
                EXPECT_EQ(toc[t].LengthFrames, expected[t].LengthFrames) << t + 1;
                EXPECT_TRUE(toc[t].Audio);
            }
        EXPECT_EQ(identity[1], identity[0]);
        const auto played = PlayedSamples(disc);
        EXPECT_TRUE(heard[0][0] == played);
        for (int run = 0; run < 4; ++run)
            EXPECT_TRUE(heard[1][run] == heard[0][run]) << "run " << run;
        // Track 2 as a run: its own samples, then track 3's gap from the end of its file.
        std::vector<std::int16_t> second = disc.Tracks[1].Samples;
        second.insert(second.end(), disc.Tracks[2].Gap.begin(), disc.Tracks[2].Gap.end());
        EXPECT_TRUE(heard[1][2] == second);
    }
}

TEST_F(CdioDriveTest, CdTextOfTheSheetIsKeptOnTheDisc)
{
    TImageDisc disc = SmallDisc();
    disc.Title = std::string(3000, 'T');
    disc.Performer = "Пелмора";
    disc.Tracks[2].Title = "日本語のタイトル";
    WriteBinCue(Disc("titled"), disc);
    auto image = OpenDrive("titled").Image();
    ASSERT_TRUE(image);
    // libcue keeps the first 1022 bytes of a text; the disc is there all the same.
    const std::string& title = image->Text(0).Title;
    EXPECT_GE(title.size(), 1000u);
    EXPECT_EQ(title, disc.Title.substr(0, title.size()));
    EXPECT_EQ(image->Text(0).Performer, "Пелмора");
    EXPECT_EQ(image->Text(1).Title, "");
    EXPECT_EQ(image->Text(3).Title, "日本語のタイトル");
}

// An image's CD-Text comes from its cue sheet, written in UTF-8 or Shift-JIS as the title file
// may be; it is held with the table of contents and goes with the disc.
TEST_F(CdioDriveTest, CdTextOfAnImageInEitherEncoding)
{
    const auto track = [](int tag, std::string title, std::string performer) {
        TImageTrack t;
        t.Samples = CountingSamples(75, tag);
        t.Title = std::move(title);
        t.Performer = std::move(performer);
        return t;
    };
    const auto disc = [&](std::string title, std::string performer, std::string track1, std::string track3) {
        TImageDisc image;
        image.Title = std::move(title);
        image.Performer = std::move(performer);
        image.Tracks
            = { track(1, std::move(track1), ""), track(2, "", ""), track(3, std::move(track3), "Trio") };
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
        { "counting",
            { { "Counting", "" }, { { 1, { "One", "" } }, { 2, { "Two", "" } }, { 3, { "Three", "" } } } } },
        { "plain", {} },
    };
    TImageDisc plain;
    plain.Tracks = { track(4, "", "") };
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
    EXPECT_EQ(drive.Play(150, 300, [] { }), MCIERR_DEVICE_NOT_READY);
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
    ASSERT_EQ(drive.Play(150, Start(3), [] { }), 0u);
    EXPECT_EQ(drive.Mode(), MCI_MODE_PLAY);
    EXPECT_EQ(drive.PositionFrame(), 150u);
    const std::int64_t begin = FLoop.NowMs();
    // Between the output's writes too, at every step of the clock: within a frame and a step.
    std::int64_t worst = 0;
    ASSERT_TRUE(AdvanceUntil([&] {
        const std::uint32_t frame = drive.PositionFrame();
        const std::int64_t heardMs = std::int64_t(frame - 150) * 1000 / 75;
        worst = std::max(worst, std::abs(FLoop.NowMs() - begin - heardMs));
        return frame >= 150 + 150; // two seconds in
    }));
    EXPECT_LE(worst, 14 + 20);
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

TEST_F(CdioDriveTest, ImageCutShortDuringAPlayEndsItWhereItsDataEndsAndSaysSoOnce)
{
    TCdioDrive& drive = OpenDrive("counting");
    // Cut the image in the middle of a sector of track 2 after the table has been read.
    const std::uint32_t whole = T1 + 60;
    fs::resize_file(FDir / "data" / "pelmora" / "discs" / "counting.bin",
        std::uintmax_t(whole) * IMAGE_SECTOR_BYTES + 1000);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(PlayToEnd(150, 150 + T1 + T2 + T3), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "pelmora: disc image " + Disc("counting") + ": cannot read sector " + std::to_string(whole)
            + " from \"counting.bin\": the file is shorter than when it was opened\n" + "pelmora: sector "
            + std::to_string(whole) + " of the disc cannot be read; the play ends\n");
    EXPECT_EQ(ReadWav(FWav), Slice(FSamples, 0, whole));
    EXPECT_EQ(drive.PositionFrame(), 150 + whole);
    // A read past the data fails, rather than answering silence.
    auto image = drive.Image();
    ASSERT_TRUE(image);
    std::vector<std::uint8_t> sector(IMAGE_SECTOR_BYTES);
    EXPECT_TRUE(const_cast<TCueImage&>(*image).ReadAudio(whole - 1, 1, sector.data()));
    EXPECT_FALSE(const_cast<TCueImage&>(*image).ReadAudio(whole, 1, sector.data()));
    EXPECT_FALSE(const_cast<TCueImage&>(*image).ReadAudio(T1 + T2 + T3, 1, sector.data()));
}

TEST_F(CdioDriveTest, ImageWhoseFilesGoOrAreReplacedIsTakenOutAndPutBack)
{
    FPaced = true;
    TCdioDrive& drive = OpenDrive("counting");
    int ends = 0;
    ASSERT_EQ(drive.Play(150, 150 + T1 + T2 + T3, [&] { ++ends; }), 0u);
    ASSERT_TRUE(AdvanceUntil([&] { return drive.PositionFrame() >= 200; }));
    ::testing::internal::CaptureStderr();
    fs::remove(FDir / "data" / "pelmora" / "discs" / "counting.bin");
    // The next status query finds the disc out, though the player holds all of it read ahead:
    // the play ends there.
    FLoop.Advance(1);
    EXPECT_FALSE(drive.IsReady());
    EXPECT_EQ(drive.Mode(), MCI_MODE_NOT_READY);
    EXPECT_EQ(drive.TrackCount(), 0);
    ASSERT_TRUE(FLoop.WaitUntil([&] { return ends > 0; }));
    EXPECT_EQ(ends, 1);
    // NOTE: the end is told at once, and the output thread may be inside its last write then.
    ASSERT_TRUE(FLoop.WaitUntil([&] { return WavIsWhole(FWav); }));
    const auto heard = ReadWav(FWav);
    EXPECT_LT(heard.size(), FSamples.size() / 2);
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), FSamples.begin()));

    // Read again a while later, and still unplayable: said once, however often it is asked.
    EXPECT_FALSE(drive.ImageRead());
    FLoop.Advance(TCdioDrive::IMAGE_OUT_MS);
    ASSERT_TRUE(FLoop.WaitUntil([&] { return drive.ImageRead(); }));
    for (int tick = 0; tick < 20; ++tick) {
        FLoop.Advance(200);
        EXPECT_FALSE(drive.IsReady());
    }
    EXPECT_EQ(FLoop.PendingPosts(), 0u);

    // Another disc under the same name: out until the watch has had time to see it out, then in.
    WriteBinCue(Disc("counting"),
        ImageDisc({ AudioTrack(CountingSamples(80, 5)), AudioTrack(CountingSamples(90, 6)) }));
    FLoop.Advance(1);
    EXPECT_FALSE(drive.IsReady());
    FLoop.Advance(TCdioDrive::IMAGE_OUT_MS - 1);
    FLoop.ProcessMessages();
    EXPECT_FALSE(drive.IsReady());
    FLoop.Advance(1);
    ASSERT_TRUE(FLoop.WaitUntil([&] { return drive.IsReady(); }));
    EXPECT_EQ(drive.TrackCount(), 2);
    EXPECT_EQ(drive.MediaIdentity(), MediaIdentity(MakeToc(1, { 150, 230 }, {}, 320)));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "pelmora: disc image " + Disc("counting")
            + ": cannot open \"counting.bin\": No such file or directory\n");

    // Replaced while stopped, by a file of the same size: a change all the same.
    const fs::path bin = FDir / "data" / "pelmora" / "discs" / "counting.bin";
    fs::copy_file(bin, FDir / "copy.bin");
    fs::rename(FDir / "copy.bin", bin);
    FLoop.Advance(1);
    EXPECT_FALSE(drive.IsReady());
    FLoop.Advance(TCdioDrive::IMAGE_OUT_MS);
    ASSERT_TRUE(FLoop.WaitUntil([&] { return drive.IsReady(); }));
    EXPECT_EQ(drive.TrackCount(), 2);

    // Changed in place through a link from another folder: a new link is no change, the write is.
    fs::create_hard_link(bin, FDir / "link.bin");
    FLoop.Advance(1);
    EXPECT_TRUE(drive.IsReady());
    std::ofstream(FDir / "link.bin", std::ios::binary | std::ios::app) << "more";
    FLoop.Advance(1);
    EXPECT_FALSE(drive.IsReady());
}

// The engine's watch on an image drive: the image going is a disc taken out, its replacement a
// disc put in.
TEST_F(CdioDriveTest, EngineSeesAnImageGoAndComeBackAsADisc)
{
    Application().SetLoop(&FLoop);
    TMciService::Instance().Reset();
    TMciService::Instance().RegisterProvider(FProvider);
    std::vector<std::string> events;
    {
        TCDP cdp(nullptr);
        cdp.OnCDInsert = [&](TObject*) { events.push_back("insert " + std::to_string(cdp.TrackCount())); };
        cdp.OnCDExit = [&](TObject*) { events.push_back("exit"); };
        cdp.Open(cdp.Drives().IndexOf("counting.cue"));
        // Watch ticks, each given time for what the drive's worker has posted, until the events
        // come: the worker reads the image in real time, which a loaded machine stretches.
        auto watch = [&](std::size_t count) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
                FLoop.Advance(200);
                FLoop.WaitUntil([&] { return events.size() >= count; }, std::chrono::milliseconds(20));
            }
            return events.size() >= count;
        };
        ASSERT_TRUE(watch(1));
        fs::remove(FDir / "data" / "pelmora" / "discs" / "counting.bin");
        ASSERT_TRUE(watch(2));
        WriteBinCue(Disc("counting"),
            ImageDisc({ AudioTrack(CountingSamples(80, 5)), AudioTrack(CountingSamples(90, 6)) }));
        ASSERT_TRUE(watch(3));
        EXPECT_EQ(events, (std::vector<std::string> { "insert 3", "exit", "insert 2" }));
    }
    TMciService::Instance().Reset();
    Application().SetLoop(nullptr);
}

// A disc with unreadable sectors (as a drive tells them), noting every read asked of it; past its
// samples there is no data.
class TScratchedDisc : public TSectorSource {
public:
    TScratchedDisc(std::uint32_t sectors, std::set<std::uint32_t> bad)
        : FSamples(CountingSamples(sectors, 7))
        , FBad(std::move(bad))
    {
    }
    bool ReadAudio(std::uint32_t lsn, std::uint32_t count, std::uint8_t* buffer) override
    {
        return Read(lsn, count, buffer) == TSectorRead::Read;
    }
    TSectorRead Read(std::uint32_t lsn, std::uint32_t count, std::uint8_t* buffer) override
    {
        std::lock_guard lock(FMutex);
        if (NotReadyFrom <= lsn && NotReadyReads > 0) {
            --NotReadyReads;
            return TSectorRead::NotReady;
        }
        ++FAsked[{ lsn, count }];
        if ((lsn + count) * IMAGE_SECTOR_SAMPLES > FSamples.size())
            return TSectorRead::NoData;
        for (std::uint32_t i = 0; i < count; ++i)
            if (FBad.count(lsn + i))
                return TSectorRead::Unreadable;
        std::memcpy(buffer, FSamples.data() + std::size_t(lsn) * IMAGE_SECTOR_SAMPLES,
            std::size_t(count) * IMAGE_SECTOR_BYTES);
        return TSectorRead::Read;
    }
    // The most times one read was asked for again and again.
    int MostAsked()
    {
        std::lock_guard lock(FMutex);
        int most = 0;
        for (const auto& [read, times] : FAsked)
            most = std::max(most, times);
        return most;
    }
    std::vector<std::int16_t> FSamples;
    std::set<std::uint32_t> FBad;
    // The drive spins up (answers not ready) for so many reads from that sector on.
    std::uint32_t NotReadyFrom = 0;
    int NotReadyReads = 0;

private:
    std::mutex FMutex;
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> FAsked;
};

TEST_F(CdioDriveTest, ScratchesPlayAsSilenceOfTheirOwnLengthAndThePlayGoesOn)
{
    std::set<std::uint32_t> bad = { 30, 31, 32, 100 };
    for (std::uint32_t s = 200; s < 285; ++s)
        bad.insert(s);
    auto disc = std::make_shared<TScratchedDisc>(400, bad);
    TDigitalPlayer player(FLoop, [this] { return OpenSink(); });
    std::vector<TPlayEnd> ends;
    ASSERT_EQ(player.PlaySource(disc, 150, 150 + 400, [&](TPlayEnd end) { ends.push_back(end); }), 0u);
    ASSERT_TRUE(FLoop.WaitUntil([&] { return !ends.empty(); }));
    EXPECT_EQ(ends, std::vector { TPlayEnd::Reached });
    EXPECT_EQ(player.PositionFrame(), 150u + 400);
    // Every sector is the disc's own, but the bad ones, which are silence.
    auto expected = disc->FSamples;
    for (const std::uint32_t s : bad)
        std::fill_n(expected.begin() + std::size_t(s) * IMAGE_SECTOR_SAMPLES, IMAGE_SECTOR_SAMPLES, 0);
    EXPECT_EQ(ReadWav(FWav), expected);
    // Narrowed down, not retried on and on: no read is asked for twice.
    EXPECT_EQ(disc->MostAsked(), 1);
}

// A drive that is not ready for a moment (spinning up again) holds the play up rather than skip
// any of it; one that stays so for 5 s has gone.
TEST_F(CdioDriveTest, APlayWaitsForADriveSpinningUp)
{
    for (const int notReady : { 8, 1000 }) {
        SCOPED_TRACE(notReady);
        fs::remove(FWav);
        auto disc = std::make_shared<TScratchedDisc>(400, std::set<std::uint32_t> {});
        disc->NotReadyFrom = 100;
        disc->NotReadyReads = notReady;
        TDigitalPlayer player(FLoop, [this] { return OpenSink(); });
        std::vector<TPlayEnd> ends;
        testing::internal::CaptureStderr();
        ASSERT_EQ(player.PlaySource(disc, 150, 150 + 400, [&](TPlayEnd end) { ends.push_back(end); }), 0u);
        // The reader waits on the clock between its tries.
        ASSERT_TRUE(
            FLoop.AdvanceInStep(10000, TDigitalPlayer::NOT_READY_RETRY_MS, 1, [&] { return !ends.empty(); }));
        FLoop.ProcessMessages();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.empty(), notReady < 20) << err;
        if (notReady < 20) {
            EXPECT_EQ(ends, std::vector { TPlayEnd::Reached });
            EXPECT_EQ(ReadWav(FWav), disc->FSamples);
            EXPECT_GE(FLoop.NowMs(), notReady * TDigitalPlayer::NOT_READY_RETRY_MS);
        } else {
            EXPECT_EQ(ends, std::vector { TPlayEnd::Failed });
            EXPECT_EQ(ReadWav(FWav), Slice(disc->FSamples, 0, 100));
            EXPECT_GE(FLoop.NowMs(), TDigitalPlayer::NOT_READY_GIVE_UP_MS);
        }
    }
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
    // A device that is no CD drive refuses to play: the play is over at once, and says so.
    auto disc = TCdioDisc::OpenDevice("/dev/null");
    ASSERT_TRUE(disc);
    TAnalogueTransport transport(FLoop);
    int ends = 0;
    ASSERT_EQ(transport.Play(disc, 150, 300, [&] { ++ends; }), 0u);
    EXPECT_EQ(transport.State(), TTransport::TState::Playing);
    ASSERT_TRUE(FLoop.WaitUntil([&] { return ends > 0; }));
    EXPECT_EQ(transport.State(), TTransport::TState::Stopped);
}

TEST_F(CdioDriveTest, PlaybackSettings)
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

    struct {
        const char* Text;
        bool Quiet;
    } const quiet[] = {
        { "", false },
        { "[Playback]\nTransport=analogue\n", false },
        { "[Playback]\nQuiet=1\n", true },
        { "[playback]\r\n quiet = 1 \r\n", true },
        { "[Playback]\nQuiet=0\n", false },
        { "[Playback]\nQuiet=yes\n", false },
        { "[Other]\nQuiet=1\n", false },
    };
    for (const auto& c : quiet) {
        std::ofstream(ini, std::ios::trunc) << c.Text;
        EXPECT_EQ(ReadQuietSetting(ini), c.Quiet) << c.Text;
    }
    EXPECT_FALSE(ReadQuietSetting((FDir / "missing.ini").string()));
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
    auto image = TCueImage::Open(Disc("pelmora-demo")).Image;
    ASSERT_TRUE(image);
    std::vector<std::string> titles;
    for (int t = 0; t <= 3; ++t)
        titles.push_back(image->Text(t).Title);
    EXPECT_EQ(titles,
        (std::vector<std::string> { "Pelmora Demo Disc", "A Above Middle C", "Major Third", "G Major" }));
    EXPECT_EQ(image->Text(0).Performer, "Pelmora");
    EXPECT_EQ(image->Text(4).Title, "");

    Application().SetLoop(&FLoop);
    TMciService::Instance().Reset();
    TMciService::Instance().RegisterProvider(FProvider);
    std::vector<DWORD> notes;
    HWND window = AllocateHWnd([&](TMessage& m) {
        if (m.Msg == MM_MCINOTIFY)
            notes.push_back(static_cast<DWORD>(m.WParam));
    });
    const std::string name = "pelmora-demo.cue";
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
