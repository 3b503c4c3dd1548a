// The drive backend's per-call costs: the media identity of a full 99-track table, and turning
// a read-ahead burst of CD audio bytes into samples.
#include "platform/mci/cdio/DigitalPlayer.h"
#include "platform/mci/cdio/DiscToc.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_MediaIdentity99Tracks(benchmark::State& state)
{
    std::vector<std::uint32_t> starts;
    for (std::uint32_t t = 0; t < 99; ++t)
        starts.push_back(150 + t * 3000);
    const TDiscToc toc = MakeToc(1, starts, std::vector<bool>(99, true), 150 + 99 * 3000);
    for (auto _ : state)
        benchmark::DoNotOptimize(MediaIdentity(toc));
}
BENCHMARK(BM_MediaIdentity99Tracks);

void BM_ConvertOneSecondOfAudio(benchmark::State& state)
{
    std::vector<std::uint8_t> bytes(75 * CdFrameBytes, 0x5A);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (auto _ : state) {
        ConvertCdSamples(bytes.data(), samples.data(), samples.size());
        benchmark::DoNotOptimize(samples.data());
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ConvertOneSecondOfAudio);

} // namespace

BENCHMARK_MAIN();
