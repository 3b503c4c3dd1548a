// Disc images as drives (cue sheets through libcue, sectors read by the image): the images
// offered, drives coming and going, and images as people have them.
#include "cdio/CdioDriveFixture.h"

namespace {

// --- the images offered, table of contents, identity, label -----------------------------------

TEST_F(CdioDriveTest, ProviderListsTheImagesOfTheDiscsFolderAndOpensOnlyThose)
{
    // Written after "counting" but expected before it: the list is sorted by name, not by age.
    WriteBinCue(Disc("another"), ImageDisc({ AudioTrack(CountingSamples(75, 9)) }));
    std::ofstream(FDir / "data" / "pelmora" / "discs" / "notes.txt") << "not a disc";
    std::vector<std::string> images;
    // The drives of the machine that runs the test are in the same list; names that begin with
    // /dev/ are left out so that the result does not depend on the hardware.
    for (const auto& name : FProvider->DriveNames())
        if (name.rfind("/dev/", 0) != 0)
            images.push_back(name);
    // By file name: short enough for the shell's label read, and the name the drive box shows.
    EXPECT_EQ(images, (std::vector<std::string> { "another.cue", "counting.cue" }));

    // A good sheet outside the discs folder. The relative name below climbs from discs over
    // pelmora and data to exactly this file, so its refusal is due to the place and not to a
    // missing file. Even the full path of a listed image is refused: the name has to be the one in
    // the list.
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
    // 251 characters and ".cue" make 255 bytes, the longest file name common Linux file systems
    // hold. Disc adds the ending itself, so it gets the name without it.
    WriteBinCue(Disc(longest.substr(0, 251)), ImageDisc({ AudioTrack(CountingSamples(75, 9)) }));
    const auto names = FProvider->DriveNames();
    ASSERT_NE(std::find(names.begin(), names.end(), longest), names.end());
    // Zeroed and filled up to its last byte but one, because copy writes no terminator: 255 bytes
    // of name and the final NUL just fit in 256.
    char rootPath[256] = {};
    longest.copy(rootPath, sizeof rootPath - 1);
    EXPECT_TRUE(FProvider->VolumeLabel(rootPath, label));
    EXPECT_EQ(label, "Audio CD");
}

// The start-up lists the drives, opens one and reads its label from one look for them.
TEST_F(CdioDriveTest, DrivesKeptForTheStartUpAreLookedForOnceUntilTheLoopRuns)
{
    // Asks the provider afresh at each call, so that it shows whether the provider looked at the
    // folder again or answered from what it kept.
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
    // Put in after the kept look, so it must stay unknown to the list, to Open and to VolumeLabel
    // alike. If one of them looked for itself, the start-up could open a drive that its list does
    // not have.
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
    // The opposite case: a disc that has gone stays in the kept list until the loop has run.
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
}

// A folder of images that is not there yet is followed from when it is made, also two levels
// down, and again when it has been removed and made anew; it coming and going is a change.
TEST_F(CdioDriveTest, AFolderMadeLaterIsFollowedFromThenOn)
{
    const fs::path later = FDir / "later";
    const fs::path discs = later / "discs";
    const auto isCue = [](const std::string& name) { return name.size() > 4 && name.ends_with(".cue"); };
    const auto source = OpenFolderSource(discs.string(), isCue);
    ASSERT_NE(source, nullptr);
    const auto touch = [](const fs::path& path) { std::ofstream(path) << ""; };
    const struct {
        const char* Name;
        std::function<void()> Act;
        bool Changed;
    } steps[] = {
        { "nothing yet", [] {}, false },
        { "something else made beside it", [&] { fs::create_directories(FDir / "other"); }, false },
        { "the folder above made", [&] { fs::create_directory(later); }, false },
        { "a file beside the folder", [&] { touch(later / "a.cue"); }, false },
        { "the folder made", [&] { fs::create_directory(discs); }, true },
        { "an image in it", [&] { touch(discs / "one.cue"); }, true },
        { "notes in it", [&] { touch(discs / "notes.txt"); }, false },
        { "the folder removed", [&] { fs::remove_all(discs); }, true },
        { "an image where it was", [&] { touch(later / "one.cue"); }, false },
        { "the folder made again", [&] { fs::create_directory(discs); }, true },
        { "an image in it again", [&] { touch(discs / "two.cue"); }, true },
        { "all of it removed", [&] { fs::remove_all(later); }, true },
        { "made again in one go, with an image",
            [&] {
                fs::create_directories(discs);
                touch(discs / "three.cue");
            },
            true },
        { "an image removed", [&] { fs::remove(discs / "three.cue"); }, true },
    };
    for (const auto& step : steps) {
        step.Act();
        EXPECT_EQ(source->Drain(), step.Changed) << step.Name;
    }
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

// Tracks of 30, 20 and 25 sectors, so they start at frames 150, 180 and 200 and the lead-out is at
// 225.
TImageDisc SmallDisc()
{
    TImageDisc disc;
    disc.Tracks = { AudioTrack(CountingSamples(A, 11)), AudioTrack(CountingSamples(B, 12)),
        AudioTrack(CountingSamples(C, 13)) };
    return disc;
}

// Both kinds of gap lengthen the track before them. Track 1 gets 30 + 10 = 40 sectors, track 2
// starts at 190 and gets 20 + 15 = 35, and track 3 starts at 225. The files hold 85 sectors while
// the disc has 100, so positions in the two drift apart after the PREGAP.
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
    // Cuts 100 sample pairs from the end of each track, less than a sector. The tracks expected of
    // the WAVE images are still the full 30, 20 and 25 sectors, so a WAVE file's last partial
    // sector counts as a whole one.
    if (type == TImageFileType::Wave) // WAVE files do not end on sectors
        for (auto& track : disc.Tracks)
            track.Samples.resize(track.Samples.size() - 2 * 100);
    return disc;
}

// The images of the table, by name: what the test writes for each.
struct TFixture {
    const char* Name;
    // Has to leave a sheet at cue; whatever files the sheet names go into discs, under names that
    // other images do not depend on.
    std::function<void(const fs::path& discs, const std::string& cue)> Write;
    std::vector<TTrackInfo> Tracks; // expected; empty when the image cannot be played
    std::string Error; // the reason its line on stderr gives
};

// Binary and truncating, so that the bytes and line ends are exactly those of text and nothing of
// an older file remains.
void WriteText(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void WriteDisc(const std::string& cue, TImageDisc disc)
{
    WriteBinCue(cue, disc);
}

// The table that SmallDisc gives when it has no gaps, shared by the images that differ in format
// alone.
std::vector<TTrackInfo> SmallTracks()
{
    return { { 1, 150, A, true }, { 2, 150 + A, B, true }, { 3, 150 + A + B, C, true } };
}

// A sheet of hand-made INDEX 01 times on one file of 80 sectors.
std::function<void(const fs::path&, const std::string&)> Sheet(const std::string& body)
{
    // body is copied into the function, which runs long after this call has returned.
    return [body](const fs::path& discs, const std::string& cue) {
        // Eighty sectors are more than any INDEX in these sheets asks for, so a refusal comes from
        // the order of the times and not from a file that is too short.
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
        // Written just before it is opened, so an image is tested among those of the cases before
        // it, which stay in the folder.
        fixture.Write(discs, cue);
        ::testing::internal::CaptureStderr();
        // The old drive goes while its image is still in place, so it adds nothing to the messages
        // caught for the new one.
        FDrive.reset();
        MCIERROR error = 1;
        FDrive.reset(
            static_cast<TCdioDrive*>(FProvider->Open(std::string(fixture.Name) + ".cue", error).release()));
        // Opening succeeds for a broken image as well. The image works like a drive that is there
        // but has no readable disc in it, and the reason appears once it has been read.
        ASSERT_EQ(error, 0u);
        // Waits for the reading to be over, not for IsReady, which a refused image never reaches.
        ASSERT_TRUE(FLoop.WaitUntil([&] { return FDrive->ImageRead(); }));
        const std::string said = ::testing::internal::GetCapturedStderr();
        TCdioDrive& drive = *FDrive;
        if (fixture.Tracks.empty()) {
            // The whole of the output is compared, so a second line, or the same line said twice,
            // fails too.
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
        // Of the images that can be played, data-only is the one that begins with a data track,
        // and its volume is named ONLY_DATA.
        EXPECT_EQ(drive.VolumeLabel(), fixture.Tracks.front().Audio ? "Audio CD" : "ONLY_DATA");
    }
}

// The line that says why an image cannot be played names the image and the files its sheet
// names as the command line prints names: a newline or an escape sequence in one shows as an
// escape, so it can neither fake a line of its own nor take over the terminal.
TEST_F(CdioDriveTest, TheLineOnAnImageThatCannotBePlayedEscapesItsNames)
{
    const std::string name = "two\nlines\x1b[2J";
    WriteText(
        Disc(name), "FILE \"gone\x1b]0;title\x07.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    ::testing::internal::CaptureStderr();
    MCIERROR error = 1;
    FDrive.reset(static_cast<TCdioDrive*>(FProvider->Open(name + ".cue", error).release()));
    ASSERT_EQ(error, 0u);
    ASSERT_TRUE(FLoop.WaitUntil([&] { return FDrive->ImageRead(); }));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
        "pelmora: disc image " + (FDir / "data" / "pelmora" / "discs").string()
            + "/two\\nlines\\x1b[2J.cue: cannot open \"gone\\x1b]0;title\\x07.bin\": No such file or "
              "directory\n");
    EXPECT_FALSE(FDrive->IsReady());
}

TEST_F(CdioDriveTest, EveryFormatPlaysItsSamplesBitForBit)
{
    // PerTrack forms stand beside the single files because a play across a track boundary then has
    // to change files without losing or adding a sample.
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
        // A file for each format, so that what is heard is not added to the samples of another.
        FWav = (FDir / (std::string(name) + ".wav")).string();
        TCdioDrive& drive = OpenDrive(name);
        TTrackInfo last;
        ASSERT_TRUE(drive.Track(drive.TrackCount(), last));
        // Runs from the start of track 1 to the lead-out, so each boundary and gap of the disc is
        // crossed in one play.
        EXPECT_EQ(PlayToEnd(Start(1), last.StartFrame + last.LengthFrames), 1);
        const auto heard = ReadWav(FWav);
        // What the disc should sound like, including the gap stored in the file and the silence
        // that is not. For the gap discs this is 100 sectors from files of 85.
        const auto played = PlayedSamples(disc);
        ASSERT_EQ(heard.size(), played.size());
        EXPECT_TRUE(heard == played);
        // A run of one track holds the next track's gap: the disc is heard as a drive plays it.
        FWav = (FDir / (std::string(name) + "-2.wav")).string();
        // A new drive opens an output of its own and so writes to the file just named.
        FDrive.reset();
        OpenDrive(name);
        EXPECT_EQ(PlayToEnd(Start(2), Start(3)), 1);
        // Taking off 150 turns a disc frame into a sector. On the gap discs track 2 runs from
        // sector 40 to 75: 20 sectors of its own and then the 15 of silence before track 3.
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
    // Keeps a hold on the image itself, since the texts are asked of it and not of the drive.
    auto image = OpenDrive("titled").Image();
    ASSERT_TRUE(image);
    // libcue keeps the first 1022 bytes of a text; the disc is there all the same.
    const std::string& title = image->Text(0).Title;
    EXPECT_GE(title.size(), 1000u);
    // Compares as much as was kept, so the test does not depend on where exactly libcue cuts.
    EXPECT_EQ(title, disc.Title.substr(0, title.size()));
    EXPECT_EQ(image->Text(0).Performer, "Пелмора");
    // A track with no title answers an empty text and does not take over the title of the disc.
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
    // Track 2 has no text and track 3 has a performer, so the cases cover a track with none, one
    // and both of the two texts.
    const auto disc = [&](std::string title, std::string performer, std::string track1, std::string track3) {
        TImageDisc image;
        image.Title = std::move(title);
        image.Performer = std::move(performer);
        image.Tracks
            = { track(1, std::move(track1), ""), track(2, "", ""), track(3, std::move(track3), "Trio") };
        return image;
    };
    WriteBinCue(Disc("utf8"), disc("冬の歌 Café", "ペルモラ", "雪", "G Major"));
    // The title, the performer and one track title are Shift-JIS bytes, while "G Major" and the
    // sheet's own commands are ASCII and read the same in both encodings.
    WriteBinCue(Disc("sjis"), disc("\x93\x7e\x82\xcc\x89\xcc", "\xb1\xb2\xb3", "\x90\xe1", "G Major"));

    struct {
        const char* Name;
        // A track without any text has no entry at all, so track 2 is missing from the first two
        // cases. A disc without text equals a default TCdText.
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
        // No wait follows: the text has to go at the moment the door opens, or the titles of the
        // old disc could be taken for those of the next.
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

// Opening an image waits for nothing: a door opened before its first look has answered stays
// open, and the look ends without a disc.
TEST_F(CdioDriveTest, ImageDoorOpenedBeforeTheFirstLookStaysOpen)
{
    for (int round = 0; round < 20; ++round) {
        FDrive.reset();
        MCIERROR error = 1;
        FDrive.reset(static_cast<TCdioDrive*>(FProvider->Open("counting.cue", error).release()));
        ASSERT_EQ(error, 0u);
        ASSERT_EQ(FDrive->SetDoor(true), 0u);
        ASSERT_TRUE(FLoop.WaitUntil([&] { return !FDrive->Looking(); })) << round;
        EXPECT_EQ(FDrive->Mode(), MCI_MODE_OPEN) << round;
        EXPECT_FALSE(FDrive->IsReady()) << round;
    }
}

} // namespace
