// The engine's two recurring costs on a 99-track disc: the time read-out the tip asks for once a
// second, and one 200 ms watch tick while a run plays (run through the virtual loop).
#include "engine/Cdp.h"
#include "platform/mci/MciService.h"
#include "platform/mci/SimulatedDrive.h"
#include "runtime/Application.h"
#include "runtime/VirtualEventLoop.h"

#include <benchmark/benchmark.h>

namespace {

class TPlayingDisc {
public:
    TPlayingDisc()
    {
        Application().SetLoop(&Loop);
        auto provider = std::make_shared<TSimulatedDriveProvider>(Loop);
        TSimDisc disc;
        // Long tracks, so that millions of ticks stay inside one track.
        for (int t = 0; t < 99; ++t)
            disc.Tracks.push_back({ TSimDisc::Frames(200, 0), true });
        provider->AddDrive("D:").Insert(disc);
        TMciService::Instance().RegisterProvider(provider);
        Cdp = std::make_unique<TCDP>(nullptr);
        Cdp->Open(0);
        Loop.Advance(1200);
        Cdp->PlayEntry(49);
        Loop.Advance(65000);
    }
    ~TPlayingDisc()
    {
        Cdp.reset();
        TMciService::Instance().Reset();
        Application().SetLoop(nullptr);
    }

    TVirtualEventLoop Loop;
    std::unique_ptr<TCDP> Cdp;
};

void TimeText(benchmark::State& state)
{
    TPlayingDisc disc;
    disc.Cdp->SetTimeMode(static_cast<TCDPTimeMode>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(disc.Cdp->TimeText());
}
BENCHMARK(TimeText)->DenseRange(cdpTrackPast, cdpNone)->ArgName("mode");

void WatchTick(benchmark::State& state)
{
    TPlayingDisc disc;
    std::int64_t played = 0;
    for (auto _ : state) {
        disc.Loop.Advance(200);
        // Stay inside track 50 rather than measure a different disc state.
        if ((played += 200) >= 190LL * 60 * 1000) {
            state.PauseTiming();
            disc.Cdp->PlayEntry(49);
            played = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(WatchTick);

} // namespace
