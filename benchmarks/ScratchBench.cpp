// Scratched discs in real time: the libcdio drive and the digital player on the fake CD drive
// (tests/fakedrive), one drive per row, all playing at once on the program's own (Qt) event loop.
// Each row is a disc with one run of unreadable sectors (or none) and a drive that takes so long to
// fail a read; an output that plays in real time from a 400 ms buffer measures what is heard (the
// silence in place of each run, against the run's length), every moment it ran dry, and how long
// after Play it was first written to.
//   ScratchBench [row ...]    rows as "<sectors in the run>:<ms per failing read>[:<ms per
//                             read>[:<s into the play>]]" (0 sectors: a clean disc); a table
//                             of defaults without any: runs 10 s in, in the first 2 s, none
// Prints a Markdown table.
#include "FakeScenario.h"

#include "platform/audio/AudioSink.h"
#include "platform/mci/cdio/CdioDrive.h"
#include "runtime/qt/QtEventLoop.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

double MsSince(TClock::time_point since, TClock::time_point now)
{
    return std::chrono::duration<double, std::milli>(now - since).count();
}

// An output with a 400 ms buffer that plays in real time from its first frame. It notes every
// time the buffer ran empty before the play's last frame, and which sectors were heard as silence.
class TMeterSink : public TAudioSink {
public:
    // asked: when the play was asked for.
    TMeterSink(int seed, std::uint32_t firstLsn, const TClock::time_point& asked)
        : FSectors(seed, firstLsn)
        , FAsked(asked)
    {
    }
    std::string Name() const override { return "meter"; }

    struct TResult {
        double FirstSoundMs = -1; // after Play
        double LongestUnderrunMs = 0;
        double UnderrunMs = 0;
        int Underruns = 0;
        std::uint32_t SilentSectors = 0; // heard as silence
        std::uint32_t WrongSectors = 0; // neither the disc's own nor silence
    };
    TResult Result()
    {
        std::lock_guard lock(FMutex);
        TResult result = FResult;
        result.SilentSectors = FSectors.Silent;
        result.WrongSectors = FSectors.Wrong;
        return result;
    }

protected:
    void DoOpen() override { }
    void DoClose() override { }
    void DoWrite(const std::int16_t* samples, std::size_t frames) override
    {
        const auto now = TClock::now();
        Play(now);
        if (FStarted && FLevel == 0 && FEmptySince < now) {
            const double gap = MsSince(FEmptySince, now);
            std::lock_guard lock(FMutex);
            ++FResult.Underruns;
            FResult.UnderrunMs += gap;
            FResult.LongestUnderrunMs = std::max(FResult.LongestUnderrunMs, gap);
            FEmptySince = TClock::time_point::max();
        }
        if (!FStarted) {
            FStarted = true;
            FPlayedTo = now;
            std::lock_guard lock(FMutex);
            if (FResult.FirstSoundMs < 0)
                FResult.FirstSoundMs = MsSince(FAsked, now);
        }
        Check(samples, frames);
        // A real output blocks while its buffer is full.
        const double capacity = OutputBufferMs * CdSampleRate / 1000.0;
        while (FLevel + double(frames) > capacity) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Play(TClock::now());
        }
        FLevel += double(frames);
    }
    std::uint64_t DoDelay() override
    {
        Play(TClock::now());
        return static_cast<std::uint64_t>(FLevel);
    }
    void DoFlush() override { FLevel = 0; }
    void DoDrain() override
    {
        while (DoDelay() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        FStarted = false;
    }

private:
    // The buffer plays on at the sample rate; where it ran empty is noted.
    void Play(TClock::time_point now)
    {
        if (!FStarted)
            return;
        const double played = MsSince(FPlayedTo, now) * CdSampleRate / 1000.0;
        FPlayedTo = now;
        if (FLevel > 0 && played >= FLevel)
            FEmptySince
                = now - std::chrono::microseconds(static_cast<long>((played - FLevel) * 1e6 / CdSampleRate));
        FLevel = std::max(0.0, FLevel - played);
    }
    void Check(const std::int16_t* samples, std::size_t frames)
    {
        std::lock_guard lock(FMutex);
        FSectors.Add(samples, frames);
    }

    TFakeHeardSectors FSectors;
    const TClock::time_point& FAsked;
    bool FStarted = false;
    double FLevel = 0; // frames in the buffer
    TClock::time_point FPlayedTo;
    TClock::time_point FEmptySince = TClock::time_point::max();
    std::mutex FMutex;
    TResult FResult;
};

struct TRow {
    TRow(std::uint32_t runSectors, int failMs, int readMs, double at)
        : RunSectors(runSectors)
        , FailMs(failMs)
        , ReadMs(readMs)
        , RunAt(static_cast<std::uint32_t>(at * 75))
    {
    }
    std::uint32_t RunSectors;
    int FailMs;
    int ReadMs; // every read, as a real drive's seek and transfer take time
    std::uint32_t RunAt; // lsn
    std::unique_ptr<TCdioDrive> Player;
    TMeterSink* Sink = nullptr;
    TClock::time_point Asked;
    std::optional<TPlayEnd> End;
    double Seconds = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // Each row plays 40 s; the run is 10 s in unless the row says otherwise, so that 10 s are read
    // ahead when it comes, as in any play past its first seconds.
    constexpr std::uint32_t PlaySectors = 40 * 75;
    std::vector<TRow> rows;
    for (int i = 1; i < argc; ++i) {
        unsigned sectors = 0;
        int ms = 0;
        int readMs = 0;
        double at = 10;
        if (std::sscanf(argv[i], "%u:%d:%d:%lf", &sectors, &ms, &readMs, &at) < 2) {
            std::fprintf(stderr,
                "usage: ScratchBench [<sectors in the run>:<ms per failing read>[:<ms per read>] ...]\n");
            return 2;
        }
        rows.emplace_back(sectors, ms, readMs, at);
    }
    if (rows.empty()) {
        for (const int ms : { 0, 1500 })
            for (const std::uint32_t sectors : { 1u, 5u, 25u, 100u, 300u, 749u, 750u })
                rows.emplace_back(sectors, ms, 20, 10);
        // The first seconds of a play, and a clean disc's start.
        for (const int ms : { 0, 1500 })
            for (const double at : { 0.0, 1.0, 2.0 })
                for (const std::uint32_t sectors : { 1u, 5u })
                    rows.emplace_back(sectors, ms, 20, at);
        rows.emplace_back(0, 1500, 20, 0);
    }

    const auto dir
        = std::filesystem::temp_directory_path() / ("pelmora-scratchbench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string scenarioPath = (dir / "scenario").string();
    TFakeScenario scenario;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        TFakeDisc& disc = scenario.Disc("disc" + std::to_string(i));
        disc.Seed = 1 + static_cast<int>(i % 15);
        disc.Tracks = { FakeAudio(PlaySectors) };
        if (rows[i].RunSectors > 0)
            disc.Bad = { { rows[i].RunAt, rows[i].RunAt + rows[i].RunSectors - 1 } };
        TFakeDriveSettings& drive = scenario.Drive("/dev/sr" + std::to_string(i));
        drive.Disc = disc.Name;
        drive.BadReadMs = rows[i].FailMs;
        drive.ReadMs = rows[i].ReadMs;
    }
    scenario.Write(scenarioPath);
    PelmoraFakeDriveUse(scenarioPath.c_str(), std::getenv("PELMORA_FAKEDRIVE_LOG"));

    QCoreApplication app(argc, argv);
    TQtEventLoop loop;
    int left = static_cast<int>(rows.size());
    const auto began = TClock::now();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        TRow& row = rows[i];
        const int seed = 1 + static_cast<int>(i % 15);
        row.Player
            = std::make_unique<TCdioDrive>(loop, TCdioDrive::TKind::Device, "/dev/sr" + std::to_string(i),
                TTransportKind::Digital, [&row, seed]() -> std::unique_ptr<TAudioSink> {
                    auto sink = std::make_unique<TMeterSink>(seed, 0, row.Asked);
                    row.Sink = sink.get();
                    sink->Open();
                    return sink;
                });
    }
    const auto start = [&] {
        for (TRow& row : rows) {
            row.Asked = TClock::now();
            const MCIERROR error = row.Player->Play(150, 150 + PlaySectors, [&](TPlayEnd end) {
                row.End = end;
                row.Seconds = MsSince(began, TClock::now()) / 1000;
                if (--left == 0)
                    loop.Quit();
            });
            if (error) {
                std::fprintf(stderr, "ScratchBench: the play was refused (%u)\n", error);
                std::exit(1);
            }
        }
    };
    const auto waiting = std::make_shared<TEventLoop::TTimerId>();
    *waiting = loop.StartTimer(5, true, [&, waiting] {
        for (TRow& row : rows)
            if (!row.Player->IsReady())
                return;
        loop.StopTimer(*waiting);
        start();
    });
    loop.Run();

    std::printf(
        "| read, ms | failing read, ms | bad run at, s | bad run, sectors (ms of audio) | heard as silence, "
        "sectors (ms) | other sectors wrong | output underruns | longest underrun, ms | first sound after "
        "Play, ms | play |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
    for (const TRow& row : rows) {
        const auto result = row.Sink ? row.Sink->Result() : TMeterSink::TResult {};
        std::printf("| %d | %d | %.1f | %u (%.0f) | %u (%.0f) | %u | %d | %.1f | %.0f | %s in %.1f s |\n",
            row.ReadMs, row.FailMs, row.RunAt / 75.0, row.RunSectors, row.RunSectors * 1000.0 / 75,
            result.SilentSectors, result.SilentSectors * 1000.0 / 75, result.WrongSectors, result.Underruns,
            result.LongestUnderrunMs, result.FirstSoundMs,
            row.End == TPlayEnd::Reached ? "reached" : "failed", row.Seconds);
    }
    for (TRow& row : rows)
        row.Player.reset();
    std::filesystem::remove_all(dir);
    return 0;
}
