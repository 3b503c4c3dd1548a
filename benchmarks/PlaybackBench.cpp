// Whole-process runs of the libcdio drive for scripts/bench-playback, on the program's own
// (Qt) event loop in real time:
//   play <cue>            plays the whole image to the sound output PELMORA_AUDIO names
//   idle <cue> <seconds>  keeps the disc in and asks what the engine and the tip ask (five
//                         times a second and once a second), then prints when it started and
//                         ended, so that the script can count the image reads in between
//   gap <cue>             plays the last second of track 1, and on its end callback the first
//                         second of track 3; prints the silence between them in milliseconds
#include "platform/audio/NullSink.h"
#include "platform/mci/cdio/CdioDrive.h"
#include "platform/mci/cdio/CdioDriveProvider.h"
#include "runtime/qt/QtEventLoop.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

std::int64_t WallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double SteadyMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The null output, noting when the last frame of a play was heard (its drain) and when the
// next play's first frame went in.
class TTimingSink : public TAudioSink {
public:
    explicit TTimingSink(TEventLoop& loop)
        : FInner(loop)
    {
    }
    std::string Name() const override { return "timing"; }
    std::atomic<double> LastDrained { 0 };
    std::atomic<double> FirstWriteAfterDrain { 0 };

protected:
    void DoOpen() override { FInner.Open(); }
    void DoClose() override { FInner.Close(); }
    void DoWrite(const std::int16_t* samples, std::size_t frames) override
    {
        if (LastDrained > 0 && FirstWriteAfterDrain == 0)
            FirstWriteAfterDrain = SteadyMs();
        FInner.Write(samples, frames);
    }
    std::uint64_t DoDelay() override { return FInner.FramesWritten() - FInner.FramesHeard(); }
    void DoFlush() override { FInner.Flush(); }
    void DoDrain() override
    {
        FInner.Drain();
        if (LastDrained == 0)
            LastDrained = SteadyMs();
    }

private:
    TNullSink FInner;
};

int Usage()
{
    std::fprintf(stderr, "usage: PlaybackBench play|idle|gap <image.cue> [seconds]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string mode = argv[1];
    const std::string cue = std::filesystem::absolute(argv[2]).string();
    QCoreApplication app(argc, argv);
    TQtEventLoop loop;

    // The image must lie in the discs folder to be offered; the script points XDG_DATA_HOME there.
    TTimingSink* timing = nullptr;
    TDigitalPlayer::TSinkFactory sinks;
    if (mode == "gap") {
        sinks = [&]() -> std::unique_ptr<TAudioSink> {
            auto sink = std::make_unique<TTimingSink>(loop);
            timing = sink.get();
            sink->Open();
            return sink;
        };
    }
    auto provider = std::make_shared<TCdioDriveProvider>(loop, sinks);
    MCIERROR error = 0;
    auto drive = provider->Open(std::filesystem::path(cue).filename().string(), error);
    if (!drive) {
        std::fprintf(stderr, "PlaybackBench: cannot open %s (error %u); is it in %s?\n", cue.c_str(), error,
            TCdioDriveProvider::DiscsFolder().c_str());
        return 1;
    }
    int status = 0;
    int ticks = 0;
    auto whenReady = [&](std::function<void()> then) {
        const auto id = std::make_shared<TEventLoop::TTimerId>();
        *id = loop.StartTimer(5, true, [&, id, then] {
            if (!drive->IsReady())
                return;
            loop.StopTimer(*id);
            then();
        });
    };

    if (mode == "play") {
        whenReady([&] {
            TTrackInfo last;
            drive->Track(drive->TrackCount(), last);
            TTrackInfo first;
            drive->Track(1, first);
            drive->Play(first.StartFrame, last.StartFrame + last.LengthFrames, [&] { loop.Quit(); });
        });
    } else if (mode == "idle") {
        const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
        whenReady([&] {
            std::printf("READY %lld\n", static_cast<long long>(WallMs()));
            std::fflush(stdout);
            loop.StartTimer(200, true, [&, seconds] {
                drive->IsReady();
                drive->Mode();
                drive->PositionFrame();
                if (++ticks % 5 == 0) {
                    TTrackInfo info;
                    for (int t = 1; t <= drive->TrackCount(); ++t)
                        drive->Track(t, info);
                    drive->MediaIdentity();
                    std::string label;
                    provider->VolumeLabel(cue, label);
                }
                if (ticks >= seconds * 5) {
                    std::printf("DONE %lld\n", static_cast<long long>(WallMs()));
                    std::fflush(stdout);
                    loop.Quit();
                }
            });
        });
    } else if (mode == "gap") {
        whenReady([&] {
            TTrackInfo two, three;
            if (drive->TrackCount() < 3 || !drive->Track(2, two) || !drive->Track(3, three)) {
                std::fprintf(stderr, "PlaybackBench: gap needs three tracks\n");
                status = 1;
                loop.Quit();
                return;
            }
            drive->Play(two.StartFrame - 75, two.StartFrame, [&, three] {
                // As the engine does: the notification is a posted message, the next play follows it.
                loop.Post([&, three] {
                    drive->Play(three.StartFrame, three.StartFrame + 75, [&] {
                        std::printf("gap_ms %.1f\n", timing->FirstWriteAfterDrain - timing->LastDrained);
                        loop.Quit();
                    });
                });
            });
        });
    } else {
        return Usage();
    }
    loop.Run();
    drive.reset();
    return status;
}
