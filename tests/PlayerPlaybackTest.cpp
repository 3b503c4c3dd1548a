// The whole program playing disc images through libcdio and the digital player into a WAV file:
// discs whose samples name their own place, so that what the listener hears shows, sample by
// sample, every stretch lost, repeated or taken from the wrong track. The paced output keeps time
// on the virtual clock, which the test moves in steps the player's threads keep up with.
#include "DiscImage.h"
#include "SteppedLoop.h"
#include "WavFile.h"
#include "player/PlayerFixture.h"

#include "platform/audio/WavSink.h"
#include "platform/mci/cdio/CdioDriveProvider.h"

namespace {

// Offers one disc image of the libcdio provider and nothing else: no drive of the machine the
// tests run on takes the program's first place.
class TOneImageProvider : public TDriveProvider {
public:
    TOneImageProvider(std::shared_ptr<TCdioDriveProvider> cdio, std::string image)
        : FCdio(std::move(cdio))
        , FImage(std::move(image))
    {
    }
    std::vector<std::string> DriveNames() override { return { FImage }; }
    std::unique_ptr<TCdDrive> Open(const std::string& name, MCIERROR& error) override
    {
        if (name == FImage)
            return FCdio->Open(name, error);
        error = MCIERR_INVALID_DEVICE_NAME;
        return nullptr;
    }
    bool VolumeLabel(const std::string& name, std::string& label) override
    {
        return name == FImage && FCdio->VolumeLabel(name, label);
    }

private:
    std::shared_ptr<TCdioDriveProvider> FCdio;
    std::string FImage;
};

class PlayerPlaybackTest : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        Application().SetLoop(&Stepped);
        TMciService::Instance().Reset();
        std::filesystem::create_directories(TCdioDriveProvider::DiscsFolder());
        Wav = (Home / "heard.wav").string();
        Cdio = std::make_shared<TCdioDriveProvider>(Stepped, [this] {
            auto sink = std::make_unique<TWavSink>(Wav, &Stepped);
            sink->Open();
            return sink;
        });
    }

    void TearDown() override
    {
        EndProgramAndOutput();
        Cdio.reset();
        PlayerFixture::TearDown();
    }

    // Writes the image, starts the program on it and lets the engine report the disc.
    void StartOn(const TImageDisc& disc)
    {
        const std::string cue = TCdioDriveProvider::DiscsFolder() + "/counting.cue";
        WriteBinCue(cue, disc);
        TMciService::Instance().RegisterProvider(std::make_shared<TOneImageProvider>(Cdio, "counting.cue"));
        Start();
        ASSERT_TRUE(Stepped.WaitUntil([this] { return Form->CDP->IsReady(); }));
        Stepped.Advance(DiscCheckMs);
        ASSERT_TRUE(Form->CDP->DiscPresent());
    }

    // Moves the clock on by ms, or until done, in steps the output keeps up with.
    bool PlayFor(std::int64_t ms, const std::function<bool()>& done = [] { return false; })
    {
        return Stepped.AdvanceInStep(ms, 20, 1, done);
    }

    // Ends the program, so that the output has closed its file; the clock runs free meanwhile.
    void EndProgramAndOutput()
    {
        Stepped.Release();
        EndProgram();
        TMciService::Instance().Reset();
    }

    static TImageTrack Track(std::uint32_t sectors, std::uint32_t seed)
    {
        TImageTrack track;
        track.Samples = CountingSamples(sectors, seed);
        return track;
    }

    TSteppedLoop Stepped;
    std::shared_ptr<TCdioDriveProvider> Cdio;
    std::string Wav;
};

// Repeat-one on track 2 of a disc of 4, 3 and 5 s: the listener hears track 2, again and again,
// and no sample of track 3; in disc order, and shuffled with track 3 right after track 2.
class PlayerRepeatOnePlaybackTest : public PlayerPlaybackTest, public ::testing::WithParamInterface<bool> { };

TEST_P(PlayerRepeatOnePlaybackTest, HearsTheTrackAgainAndNothingOfTheNext)
{
    TImageDisc disc;
    disc.Tracks = { Track(4 * 75, 1), Track(3 * 75, 2), Track(5 * 75, 3) };
    StartOn(disc);
    if (GetParam()) {
        Form->CDP->SetShuffleSeed(1);
        LeftClick(Form->Shuffle);
        ASSERT_EQ(PlayListText(), "2 3 1");
    } else {
        LeftClick(Form->Next);
    }
    LeftClick(Form->Single_Repeat);
    LeftClick(Form->Play);
    ASSERT_EQ(Form->CDP->CurTrack(), 2);
    EXPECT_TRUE(PlayFor(7600));
    LeftClick(Form->Stop);
    EndProgramAndOutput();

    const std::vector<std::int16_t>& track2 = disc.Tracks[1].Samples;
    const std::vector<std::int16_t> heard = ReadWav(Wav);
    EXPECT_GE(heard.size(), 2 * track2.size());
    EXPECT_LT(heard.size(), 3 * track2.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < heard.size(); ++i)
        wrong += heard[i] != track2[i % track2.size()];
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Order, PlayerRepeatOnePlaybackTest, ::testing::Values(false, true),
    [](const auto& info) { return std::string(info.param ? "Shuffled" : "DiscOrder"); });

// 99 tracks of one frame each, 1.3 s in all: the disc plays once, every sample once, and stops.
TEST_F(PlayerPlaybackTest, TracksShorterThanAWatchTickPlayOnce)
{
    TImageDisc disc;
    std::vector<std::int16_t> all;
    for (std::uint32_t t = 1; t <= 99; ++t) {
        disc.Tracks.push_back(Track(1, t));
        all.insert(all.end(), disc.Tracks.back().Samples.begin(), disc.Tracks.back().Samples.end());
    }
    StartOn(disc);
    LeftClick(Form->Play);
    const std::int64_t start = Stepped.NowMs();
    EXPECT_TRUE(PlayFor(10000, [this] { return Form->CDP->GetMode() != cdmPlaying; }));
    EXPECT_LT(Stepped.NowMs() - start, 2000);
    EXPECT_EQ(Form->CDP->PlayIndex(), 0);
    EXPECT_EQ(Picture(), "Stop");
    EndProgramAndOutput();
    const std::vector<std::int16_t> heard = ReadWav(Wav);
    EXPECT_EQ(heard.size(), all.size());
    EXPECT_TRUE(heard == all);
}

} // namespace
