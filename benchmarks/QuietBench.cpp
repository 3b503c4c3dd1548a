// Quiet listening in real time, on the fake CD drive (tests/fakedrive): a whole play of a disc as
// the program plays it (the engine, the drive provider and its settings file, the digital player,
// a WAV output paced in real time), once with [Playback] Quiet=1 and once without the section,
// each in a process of its own so that each has its own peak resident memory. The drive reads
// as long as its sectors take at the speed it was asked for and takes its time to spin up.
//   QuietBench [--minutes M] [--spin-up-ms N]    (defaults: a 3-minute disc, 1500 ms)
// Prints a Markdown table: how long the motor stood stopped during the play (from the drive's
// log), the drive's reads, whether every sample was heard bit for bit, and the peak resident
// memory (VmHWM, taken when the play has ended); then the goals, met or not.
#include "FakeScenario.h"

#include "engine/Cdp.h"
#include "platform/audio/WavSink.h"
#include "platform/mci/MciService.h"
#include "platform/mci/cdio/CdioDriveProvider.h"
#include "platform/mci/cdio/DigitalPlayer.h"
#include "runtime/Application.h"
#include "runtime/qt/QtEventLoop.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct TRun {
    double Seconds = 0; // the play, from its first read to its end
    double MotorStoppedSeconds = 0;
    int Reads = 0;
    int SectorsReadTwice = 0;
    bool BitExact = false;
    long PeakKiB = 0;
    bool Released = false; // the motor given back after the play
};

long PeakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// The WAV file holds the disc's samples [0, sectors) and nothing else, read a piece at a time.
bool HeardBitForBit(const std::string& path, std::uint32_t sectors)
{
    std::ifstream in(path, std::ios::binary);
    char header[44];
    if (!in.read(header, sizeof header))
        return false;
    std::vector<std::int16_t> piece(FakeSectorFrames * 2);
    for (std::uint32_t lsn = 0; lsn < sectors; ++lsn) {
        if (!in.read(reinterpret_cast<char*>(piece.data()), std::streamsize(piece.size() * 2)))
            return false;
        if (piece != FakeSamples(1, lsn, lsn + 1))
            return false;
    }
    return in.peek() == std::char_traits<char>::eof();
}

// One play, in this process.
int RunOne(bool quiet, int minutes, int spinUpMs)
{
    const fs::path dir = fs::temp_directory_path()
        / ("pelmora-quietbench-" + std::string(quiet ? "quiet-" : "plain-") + std::to_string(getpid()));
    fs::remove_all(dir);
    for (const char* folder : { "data", "config/pelmora", "cache" })
        fs::create_directories(dir / folder);
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    std::ofstream(dir / "config" / "pelmora" / "QuietBench.ini") << (quiet ? "[Playback]\nQuiet=1\n" : "");

    // A disc of one-minute tracks, on a drive whose reads take their time at the speed asked for.
    const std::uint32_t sectors = std::uint32_t(minutes) * 60 * 75;
    TFakeScenario scenario;
    TFakeDriveSettings& drive = scenario.Drive();
    drive.ReadAtSpeed = true;
    drive.SpinUpMs = spinUpMs;
    for (int track = 0; track < minutes; ++track)
        scenario.Disc().Tracks.push_back(FakeAudio(60 * 75));
    const std::string scenarioPath = (dir / "scenario").string();
    const std::string logPath = (dir / "drive.log").string();
    const std::string wav = (dir / "heard.wav").string();
    scenario.Write(scenarioPath);
    PelmoraFakeDriveUse(scenarioPath.c_str(), logPath.c_str());

    int argc = 1;
    char name[] = "QuietBench";
    char* argv[] = { name, nullptr };
    QCoreApplication app(argc, argv);
    TQtEventLoop loop;
    Application().SetLoop(&loop);
    auto provider = std::make_shared<TCdioDriveProvider>(loop, [&]() -> std::unique_ptr<TAudioSink> {
        auto sink = std::make_unique<TWavSink>(wav, &loop);
        sink->Open();
        return sink;
    });
    TMciService::Instance().RegisterProvider(provider);
    TRun run;
    {
        TCDP cdp(nullptr);
        cdp.Open(0);
        bool started = false;
        const auto ticks = std::make_shared<TEventLoop::TTimerId>();
        *ticks = loop.StartTimer(100, true, [&] {
            if (!started && cdp.DiscPresent() && cdp.PlayList().Count() == minutes) {
                started = true;
                cdp.PlayEntry(0);
            } else if (started && cdp.GetMode() != cdmPlaying) {
                loop.StopTimer(*ticks);
                loop.Quit();
            }
        });
        loop.Run();
        const std::int64_t ended = loop.NowMs();
        run.PeakKiB = PeakKiB();
        // The motor is given back a while after the play has ended.
        const std::int64_t waitUntil = loop.NowMs() + TDigitalPlayer::ReleaseMs + 1000;
        loop.StartTimer(100, true, [&] {
            if (loop.NowMs() >= waitUntil)
                loop.Quit();
        });
        loop.Run();

        std::int64_t first = -1;
        std::map<std::uint32_t, int> times;
        std::string lastMotor;
        for (const TFakeLogLine& line : ReadFakeLog(logPath)) {
            unsigned lba = 0, blocks = 0;
            if (line.Call == "packet READ_CD"
                && std::sscanf(line.What.c_str(), "lba=%u blocks=%u", &lba, &blocks) == 2) {
                if (first < 0)
                    first = line.Ms;
                ++run.Reads;
                for (std::uint32_t lsn = lba; lsn < lba + blocks; ++lsn)
                    run.SectorsReadTwice += ++times[lsn] == 2;
            } else if (line.Call == "motor") {
                lastMotor = line.What;
            }
        }
        run.Seconds = double(ended - first) / 1000;
        run.MotorStoppedSeconds = double(FakeMotorStoppedMs(ReadFakeLog(logPath), first, ended)) / 1000;
        run.Released = lastMotor != "stopped";
        cdp.Close();
    }
    TMciService::Instance().Reset();
    provider.reset();
    Application().SetLoop(nullptr);
    run.BitExact = HeardBitForBit(wav, sectors);
    std::printf("%f %f %d %d %d %ld %d\n", run.Seconds, run.MotorStoppedSeconds, run.Reads,
        run.SectorsReadTwice, run.BitExact, run.PeakKiB, run.Released);
    PelmoraFakeDriveUse(nullptr, nullptr);
    fs::remove_all(dir);
    return 0;
}

// Runs this program again for one play; its figures come back on a pipe.
pid_t Spawn(bool quiet, int minutes, int spinUpMs, int& readEnd)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        const std::string m = std::to_string(minutes), s = std::to_string(spinUpMs);
        execl("/proc/self/exe", "QuietBench", "--run", quiet ? "quiet" : "plain", "--minutes", m.c_str(),
            "--spin-up-ms", s.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    readEnd = pipeFds[0];
    return pid;
}

bool Collect(pid_t pid, int readEnd, TRun& run)
{
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(readEnd, buffer, sizeof buffer)) > 0)
        text.append(buffer, std::size_t(n));
    close(readEnd);
    int status = 0;
    waitpid(pid, &status, 0);
    int bitExact = 0, released = 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0
        && std::sscanf(text.c_str(), "%lf %lf %d %d %d %ld %d", &run.Seconds, &run.MotorStoppedSeconds,
               &run.Reads, &run.SectorsReadTwice, &bitExact, &run.PeakKiB, &released)
        == 7
        && ((run.BitExact = bitExact), (run.Released = released), true);
}

} // namespace

int main(int argc, char** argv)
{
    int minutes = 3;
    int spinUpMs = 1500;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--minutes"))
            minutes = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--spin-up-ms"))
            spinUpMs = std::max(0, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--run"))
            only = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: QuietBench [--minutes M] [--spin-up-ms N]\n");
            return 2;
        }
    }
    if (!only.empty())
        return RunOne(only == "quiet", minutes, spinUpMs);

    // Side by side: each plays in real time and mostly sleeps.
    int quietPipe = -1, plainPipe = -1;
    const pid_t quietPid = Spawn(true, minutes, spinUpMs, quietPipe);
    const pid_t plainPid = Spawn(false, minutes, spinUpMs, plainPipe);
    TRun quiet, plain;
    const bool ran = quietPid > 0 && plainPid > 0 && Collect(quietPid, quietPipe, quiet)
        && Collect(plainPid, plainPipe, plain);
    if (!ran) {
        std::fprintf(stderr, "QuietBench: a play did not run to its end\n");
        return 1;
    }
    std::printf("A %d-minute disc, reads at the speed asked for, %d ms to spin up.\n\n", minutes, spinUpMs);
    std::printf("| settings | play, s | motor stopped, s (%%) | reads | sectors read twice | bit for bit | "
                "peak resident, KiB | motor given back after |\n|---|---|---|---|---|---|---|---|\n");
    for (const auto& [name, run] : { std::pair { "Quiet=1", quiet }, std::pair { "no [Playback]", plain } })
        std::printf("| %s | %.1f | %.1f (%.0f %%) | %d | %d | %s | %ld | %s |\n", name, run.Seconds,
            run.MotorStoppedSeconds, 100 * run.MotorStoppedSeconds / run.Seconds, run.Reads,
            run.SectorsReadTwice, run.BitExact ? "yes" : "no", run.PeakKiB, run.Released ? "yes" : "no");
    const double stopped = quiet.MotorStoppedSeconds / quiet.Seconds;
    const long more = quiet.PeakKiB - plain.PeakKiB;
    const bool met = stopped >= 0.7 && quiet.BitExact && plain.BitExact && more <= 1536 && quiet.Released;
    std::printf(
        "\nGoals: motor stopped >= 70 %% of the play: %.0f %%; every sample heard: %s; peak resident within "
        "1.5 MiB of the play without it: %+ld KiB; motor given back: %s. %s\n",
        100 * stopped, quiet.BitExact && plain.BitExact ? "yes" : "no", more, quiet.Released ? "yes" : "no",
        met ? "Met." : "NOT MET.");
    return met ? 0 : 1;
}
