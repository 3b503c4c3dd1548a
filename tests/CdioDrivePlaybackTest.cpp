// The digital player on disc images: samples bit for bit, runs, pauses and seeks, images and
// drives failing under a play, outputs that stall, the demo disc through the command service.
#include "cdio/CdioDriveFixture.h"

namespace {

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
