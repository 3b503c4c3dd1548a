// The fake CD drive; FakeDrive.h says how a test drives it. It stands in for the kernel's cdrom
// and sr drivers: the calls libcdio's Linux driver makes (open, stat, the cdrom ioctls,
// CDROM_SEND_PACKET with MMC commands, lseek and read for data sectors) and SG_IO, answered from
// a scenario file.
//
// The scenario: one setting a line, "#" starts a comment, words are separated by blanks, texts
// stand in double quotes (\" \\ and \xNN inside). Sections and their settings (defaults shown):
//
//   [drive /dev/sr0]         a drive at that path; several may follow, in the system's order
//   plug 1                   0: unplugged (the path is gone); a new number: plugged in again, so
//                            that descriptors opened before answer ENODEV for good
//   tray closed              or open: the tray as a hand left it (the program's eject opens it)
//   disc NAME                the disc in the tray ([disc NAME] below), or none
//   insert 1                 a new number: the disc was swapped (CDROM_MEDIA_CHANGED answers 1)
//   ready-after-ms 0         "becoming ready" for so long after the disc went in
//   not-ready 0              1: "becoming ready" until the scenario says otherwise
//   read-ms 0                every read takes so long
//   toc-ms 0                 every reading of the table of contents' header takes so long (a
//                            drive slow to answer its first look at a disc)
//   bad-read-ms 0            a read that fails takes so long
//   subchannel-fails 0       the next N subchannel reads fail (EIO)
//   play-fails 0             1: plays through the drive's own output are refused
//   speeds 1 2 8 16          the read speeds it offers (x): a speed asked for that it does not
//                            offer gives the highest below it, else its lowest; none: 1 to 48
//   read-at-speed 0          1: every read also takes as long as its sectors take at the speed
//                            selected (the drive's own: its highest)
//   spin-up-ms 0             a motor stopped (START STOP UNIT, CDROMSTOP) takes so long to start
//                            again, which the next read, play or start does
//
//   [disc NAME]
//   seed 1                   1..15: which samples the disc holds (FakeScenario.h: FakeSample)
//   first-track 1
//   title "…"  performer "…" the disc's CD-Text (no texts: no CD-Text)
//   text-charset latin1      or ascii, msjis: the texts are the disc's bytes as they stand
//   text-language 9          the block's language code (9 English, 0x69 Japanese)
//   track audio 225 title "…" performer "…"
//   track data 300 label "VOLUME"
//   session                  the next track opens a session, 11400 frames after the lead-out
//   bad 6000-6099            sectors (lsn, inclusive) that cannot be read; "bad 7000" for one
//
// The log also tells when the motor stops and starts again: "<ms> <drive> motor stopped",
// "<ms> <drive> motor running". A drive's motor runs while it has a disc unless stopped.
//
// Tracks follow each other from lsn 0. Audio samples name their own place (FakeSample), so what
// is heard can be checked bit for bit; a data track holds zeros and, with a label, an ISO 9660
// primary volume descriptor at its 17th sector.
#include "FakeDrive.h"
#include "FakeScenario.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <linux/cdrom.h>
#include <map>
#include <mutex>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// Parse adds this to the running sector number when a track opens a new session. With "track audio
// 225", "session" and "track data 300", the first session's lead-out is 225, the data track starts
// at 225 + 11400 = 11625 and the disc ends at 11925. The sectors between belong to no track.
constexpr std::uint32_t SessionGap = 11400; // lead-out, lead-in and pregap between two sessions
// The size of a raw sector. For a data track, ReadSectors fills it with 12 bytes of sync, 4 of
// header and 2048 of user data, and leaves the remaining 288 as zeros.
constexpr std::uint32_t SectorBytes = 2352;
constexpr std::uint32_t DataBytes = 2048;

// --- the scenario -------------------------------------------------------------------------------

struct TTrack {
    bool Audio = true;
    // Parse gives out the starts in rising order, so a disc's tracks are sorted and do not
    // overlap. The track's number is not kept here: it is the disc's FirstTrack plus the track's
    // index.
    std::uint32_t Start = 0; // lsn
    std::uint32_t Length = 0;
    int Session = 1;
    std::string Title, Performer, Label;
};

struct TDisc {
    int Seed = 1;
    int FirstTrack = 1;
    std::vector<TTrack> Tracks;
    // The entry for session n stands at index n - 1. While a session is being parsed its entry
    // moves on with each track, so it ends up just past the session's last sector.
    std::vector<std::uint32_t> SessionLeadOuts; // lsn, one per session
    // Both ends count as bad. Parse raises the second to at least the first, so a range is never
    // empty.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Bad; // [from, to]
    std::string Title, Performer;
    int Charset = 0x00; // ISO 8859-1
    int Language = 0x09;

    // Gives 0 for a disc without tracks. DiscIn does not hand out such a disc, so code that got
    // its disc there can subtract 1 from this or take the last track.
    std::uint32_t LeadOut() const { return SessionLeadOuts.empty() ? 0 : SessionLeadOuts.back(); }
    int Sessions() const { return static_cast<int>(SessionLeadOuts.size()); }
    // One text on the disc or on a single track is enough. Without any, ReadToc refuses format 5,
    // as for a disc that carries no CD-Text.
    bool HasText() const
    {
        if (!Title.empty() || !Performer.empty())
            return true;
        return std::any_of(Tracks.begin(), Tracks.end(),
            [](const TTrack& t) { return !t.Title.empty() || !t.Performer.empty(); });
    }
    // Gives null for the gap between two sessions and from the lead-out on. The pointer goes into
    // Tracks, and callers subtract Tracks.data() from it to get the track's number, so it must not
    // be replaced by a pointer to a copy.
    const TTrack* TrackAt(std::uint32_t lsn) const
    {
        for (const TTrack& t : Tracks)
            if (lsn >= t.Start && lsn < t.Start + t.Length)
                return &t;
        return nullptr;
    }
    bool IsBad(std::uint32_t lsn) const
    {
        return std::any_of(
            Bad.begin(), Bad.end(), [&](const auto& r) { return lsn >= r.first && lsn <= r.second; });
    }
};

// A drive's settings as the scenario gives them (FakeScenario.h writes them from the same).
using TDriveConfig = TFakeDriveSettings;

// Drives name their disc by text, and DiscIn looks it up when it is needed. A [disc] section may
// therefore stand before or after the drive that holds it, and two drives may hold the same one.
struct TScenario {
    std::vector<TDriveConfig> Drives;
    std::map<std::string, TDisc> Discs;
};

// Splits one line into words. Quotes and "#" have their meaning only where a word begins, so a#b
// is one plain word and a quote in the middle of a plain word is an ordinary character. A quoted
// word may be empty or hold blanks; an unclosed one runs to the end of the line.
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
        } else if (line[i] == '#') {
            break;
        } else if (line[i] == '"') {
            std::string word;
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    ++i;
                    // The x needs two more characters on the line, as in \x41, which gives the
                    // byte 0x41. With fewer left, the x is taken as itself, like any other escaped
                    // character.
                    if (line[i] == 'x' && i + 2 < line.size()) {
                        word += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                        i += 2;
                    } else {
                        word += line[i];
                    }
                } else {
                    word += line[i];
                }
            }
            // Steps over the closing quote. When the quote was missing this leaves i one past the
            // end, which the outer loop's test still takes as finished.
            ++i;
            words.push_back(word);
        } else {
            const std::size_t end = line.find_first_of(" \t\r", i);
            words.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
            i = end == std::string::npos ? line.size() : end;
        }
    }
    return words;
}

// Base 0 lets the scenario write 0x69 for 105; a leading 0 likewise means octal, so 010 is 8. What
// is not a number, or does not fit an int, gives 0, and characters after the digits are ignored.
int Number(const std::string& word)
{
    try {
        return std::stoi(word, nullptr, 0);
    } catch (...) {
        return 0;
    }
}

// Builds the scenario in one pass, with drive or disc pointing at the section being filled and at
// most one of them set. Unknown settings, and lines outside a known section, are skipped without
// an error. A track's place depends on the lines before it, so the order of "track" and "session"
// lines matters.
TScenario Parse(const std::string& text)
{
    TScenario scenario;
    TDriveConfig* drive = nullptr;
    TDisc* disc = nullptr;
    std::uint32_t cursor = 0; // the next track's lsn
    bool newSession = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '[') {
            const std::size_t close = line.find(']', first);
            // A header without its closing bracket takes the rest of the line, so it still opens
            // its section.
            const auto head = Words(
                line.substr(first + 1, close == std::string::npos ? std::string::npos : close - first - 1));
            // Both are cleared before the header is looked at, so that settings under an unknown
            // section are dropped instead of landing in the section above it.
            drive = nullptr;
            disc = nullptr;
            if (head.size() == 2 && head[0] == "drive") {
                scenario.Drives.push_back({});
                // The pointer is taken anew after the vector has grown, since growing may move the
                // elements. No pointer to an earlier drive is kept.
                drive = &scenario.Drives.back();
                drive->Path = head[1];
                // A drive without a "disc" line starts empty, whatever the settings' own default
                // is.
                drive->Disc.clear();
            } else if (head.size() == 2 && head[0] == "disc") {
                // A second section of the same name replaces the first: the disc is reset, and its
                // tracks are laid out from sector 0 again.
                disc = &scenario.Discs[head[1]];
                *disc = {};
                cursor = 0;
                newSession = false;
            }
            continue;
        }
        const auto w = Words(line);
        if (w.empty())
            continue;
        const std::string& key = w[0];
        // A setting without its value counts as 0, so a bare "plug" means unplugged.
        const int value = w.size() > 1 ? Number(w[1]) : 0;
        if (drive) {
            // Settings that take a word look at w[1] themselves; the others use the number. The
            // speeds are added to those the drive already has, each brought into 1 to 99, in the
            // order written; OfferedSpeed sorts its own copy.
            if (key == "plug")
                drive->Plug = value;
            else if (key == "tray")
                drive->TrayOpen = w.size() > 1 && w[1] == "open";
            else if (key == "disc")
                drive->Disc = w.size() > 1 && w[1] != "none" ? w[1] : std::string();
            else if (key == "insert")
                drive->Insert = value;
            else if (key == "ready-after-ms")
                drive->ReadyAfterMs = value;
            else if (key == "not-ready")
                drive->NotReady = value != 0;
            else if (key == "read-ms")
                drive->ReadMs = value;
            else if (key == "toc-ms")
                drive->TocMs = value;
            else if (key == "bad-read-ms")
                drive->BadReadMs = value;
            else if (key == "subchannel-fails")
                drive->SubchannelFails = value;
            else if (key == "play-fails")
                drive->PlayFails = value != 0;
            else if (key == "speeds")
                for (std::size_t i = 1; i < w.size(); ++i)
                    drive->Speeds.push_back(std::clamp(Number(w[i]), 1, 99));
            else if (key == "read-at-speed")
                drive->ReadAtSpeed = value != 0;
            else if (key == "spin-up-ms")
                drive->SpinUpMs = value;
        } else if (disc) {
            // Only the low four bits of the seed are kept, so 17 reads as 1. A "session" line
            // counts only when the disc already has a track, and several in a row open just one
            // session, because it is a flag that the next track uses up.
            if (key == "seed")
                disc->Seed = value & 15;
            else if (key == "first-track")
                disc->FirstTrack = std::clamp(value, 1, 99);
            else if (key == "title" && w.size() > 1)
                disc->Title = w[1];
            else if (key == "performer" && w.size() > 1)
                disc->Performer = w[1];
            else if (key == "text-charset" && w.size() > 1)
                disc->Charset = w[1] == "msjis" ? 0x80 : w[1] == "ascii" ? 0x01 : 0x00;
            else if (key == "text-language")
                disc->Language = value;
            else if (key == "session")
                newSession = !disc->Tracks.empty();
            else if (key == "bad" && w.size() > 1) {
                // For "6000-6099" the dash is at 4, which gives 6000 and 6099. Without a dash,
                // substr takes the whole word and the range is one sector. A range written
                // backwards, such as 7000-6000, shrinks to its first sector.
                const std::size_t dash = w[1].find('-');
                const auto from = static_cast<std::uint32_t>(Number(w[1].substr(0, dash)));
                const auto to = dash == std::string::npos
                    ? from
                    : static_cast<std::uint32_t>(Number(w[1].substr(dash + 1)));
                disc->Bad.emplace_back(from, std::max(from, to));
            } else if (key == "track" && w.size() > 2) {
                TTrack track;
                // Any word but "data" makes an audio track. The length is raised to at least 1, so
                // that each track covers a sector.
                track.Audio = w[1] != "data";
                track.Length = static_cast<std::uint32_t>(std::max(Number(w[2]), 1));
                // The session being filled is the number of lead-outs so far; before the first
                // track there are none, and the track belongs to session 1.
                int session = std::max<int>(static_cast<int>(disc->SessionLeadOuts.size()), 1);
                // The gap is added here and not at the "session" line, so a "session" with no
                // track after it leaves the disc's end as it was.
                if (newSession) {
                    cursor += SessionGap;
                    ++session;
                    newSession = false;
                }
                track.Start = cursor;
                track.Session = session;
                // The words after the length are pairs of name and text. An unknown name is
                // skipped with its text, and a last name without a text is ignored.
                for (std::size_t i = 3; i + 1 < w.size(); i += 2) {
                    if (w[i] == "title")
                        track.Title = w[i + 1];
                    else if (w[i] == "performer")
                        track.Performer = w[i + 1];
                    else if (w[i] == "label")
                        track.Label = w[i + 1];
                }
                cursor += track.Length;
                disc->Tracks.push_back(track);
                // The last session's lead-out follows the last track read so far.
                disc->SessionLeadOuts.resize(static_cast<std::size_t>(track.Session));
                // After the resize the last entry is the session of this track. A first track of
                // 225 sectors sets it to 225; another of 100 in the same session moves it to 325.
                disc->SessionLeadOuts.back() = cursor;
            }
        }
    }
    return scenario;
}

// --- the drives as they are now ----------------------------------------------------------------

enum class TAudioState { Idle, Playing, Paused, Completed };

// What a drive is doing now, as against what the scenario says of it. Refresh compares the old and
// the new Config to find what the test changed, so that changes made by the program, such as an
// ejected tray, outlive an edit of some other setting.
struct TDrive {
    TDriveConfig Config; // as last read
    // Set to 0 when the drive leaves the scenario, while Config.Plug keeps the last number read.
    // Descriptors remember this number from when they were opened, and FakeFd compares the two.
    int Plug = 1;
    bool TrayOpen = false;
    // Shared by the descriptors of the drive: CDROM_MEDIA_CHANGED reads and clears it, so whoever
    // asks first gets the 1.
    bool MediaChanged = false;
    std::int64_t ChangedAtMs = 0; // for CDROM_TIMED_MEDIA_CHANGE
    std::int64_t InsertedAtMs = 0;
    int SubchannelFailsLeft = 0;
    bool Gone = false; // left the scenario
    // A play through the drive's own output, in lsn.
    TAudioState Audio = TAudioState::Idle;
    // PlayTo is the first sector that is no longer played. A resumed play puts its place into
    // PlayFrom, so this is not necessarily where the play was first asked to start.
    std::uint32_t PlayFrom = 0, PlayTo = 0;
    std::int64_t PlayStartMs = 0;
    // The place reported while nothing plays: where the play was paused or stopped, or its end
    // once it has completed.
    std::uint32_t PausedAt = 0;
    int Speed = 0; // the read speed last asked for (x); 0: the drive's own
    bool MotorStopped = false;
    std::int64_t SpunUpAtMs = 0; // a motor started again is up to speed then
};

// One open descriptor of a fake drive. Drive is an index into TState::Drives, and Plug is the plug
// number at the time of opening; a different number now means that the device behind the
// descriptor is gone.
struct TFakeFd {
    std::size_t Drive;
    int Plug;
    off_t Offset = 0;
    bool Stale = false; // opened on a drive of an earlier scenario
};

struct TState {
    // Recursive because the library can come back into itself: PelmoraFakeDriveUse holds the lock
    // while it calls close, which is the function below and takes the lock again. With a plain
    // mutex that call would hang.
    std::recursive_mutex Mutex;
    bool EnvironmentRead = false;
    std::string ScenarioPath;
    std::string LogPath;
    int LogFd = -1;
    struct stat ScenarioStat {};
    bool ScenarioSeen = false;
    TScenario Scenario;
    std::vector<TDrive> Drives; // by index into Scenario.Drives' paths, kept when the scenario changes
    // Runs parallel to Drives, with the same index for path and drive. Refresh only appends to
    // both, even when a drive leaves the scenario, so the indexes kept in Fds stay right until
    // PelmoraFakeDriveUse clears the two lists.
    std::vector<std::string> DrivePaths;
    std::map<int, TFakeFd> Fds;
    std::int64_t (*NowHook)(void*) = nullptr;
    void (*SleepHook)(void*, int) = nullptr;
    void* HookContext = nullptr;
    timespec Epoch {};
};

// The first call sets the zero point of the clock, so the times in the log count from about when
// the process first came through here.
TState& State()
{
    // NOTE: never destroyed, so that calls made while the process ends still find it.
    static TState* state = [] {
        auto* s = new TState;
        clock_gettime(CLOCK_MONOTONIC, &s->Epoch);
        return s;
    }();
    return *state;
}

// RTLD_NEXT finds the definition that comes after this library in the search order. Calling open
// or stat by its plain name here would end up in this library's own version again.
template <typename TFn> TFn Real(const char* name)
{
    return reinterpret_cast<TFn>(dlsym(RTLD_NEXT, name));
}

using TOpen = int (*)(const char*, int, ...);
using TOpenAt = int (*)(int, const char*, int, ...);
using TClose = int (*)(int);
using TIoctl = int (*)(int, unsigned long, ...);
using TStat = int (*)(const char*, struct stat*);
using TFstat = int (*)(int, struct stat*);

// For the opens the library makes for itself, the log and /dev/null, so that they do not pass
// through FakeOpen.
TOpen RealOpen()
{
    static TOpen fn = Real<TOpen>("open");
    return fn;
}

TStat RealStat()
{
    static TStat fn = Real<TStat>("stat");
    return fn;
}

// Called with the lock held, so a clock hook must not wait for a thread that needs the fake drive.
std::int64_t NowMs(TState& s)
{
    if (s.NowHook)
        return s.NowHook(s.HookContext);
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanoseconds may come out negative, which still adds up: from 10.9 s to 12.1 s is 2 *
    // 1000 + (-800) = 1200 ms.
    return (now.tv_sec - s.Epoch.tv_sec) * 1000 + (now.tv_nsec - s.Epoch.tv_nsec) / 1000000;
}

// Called without the lock held.
void SleepMs(int ms)
{
    if (ms <= 0)
        return;
    TState& s = State();
    void (*hook)(void*, int);
    void* context;
    {
        // The hook and its context are copied together under the lock and used after it is
        // released, so a sleeping call does not hold up other threads that use the drives.
        std::lock_guard lock(s.Mutex);
        hook = s.SleepHook;
        context = s.HookContext;
    }
    if (hook) {
        hook(context, ms);
        return;
    }
    timespec left { ms / 1000, (ms % 1000) * 1000000L };
    // A signal ends nanosleep early and leaves the remaining time in left, so the loop sleeps just
    // the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) { }
}

void Log(TState& s, std::int64_t atMs, const std::string& drive, const std::string& line)
{
    if (s.LogPath.empty())
        return;
    // The log is opened at the first line written and then kept open. If that fails the line is
    // dropped, and the next one tries again.
    if (s.LogFd < 0)
        s.LogFd = RealOpen()(s.LogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (s.LogFd < 0)
        return;
    // The line goes out in a single write to a descriptor opened for appending, so the lines of
    // several processes sharing the log are not put together from separate pieces.
    const std::string text = std::to_string(atMs) + " " + drive + " " + line + "\n";
    const int saved = errno;
    [[maybe_unused]] const ssize_t written = write(s.LogFd, text.data(), text.size());
    errno = saved;
}

// The speed the drive reads at when asked for speed (0: its own, the highest it offers).
int OfferedSpeed(const TDriveConfig& config, int asked)
{
    // Works on a copy because the choice needs rising order. With 1 2 8 16 offered, asking for 10
    // gives 8, for 40 gives 16, and for 0 gives 16. With 4 8 offered, asking for 2 gives 4, as
    // there is nothing below it. With no list, 52 gives 48.
    std::vector<int> offered = config.Speeds;
    if (offered.empty())
        return asked <= 0 ? 48 : std::min(asked, 48);
    std::sort(offered.begin(), offered.end());
    if (asked <= 0)
        return offered.back();
    int chosen = offered.front();
    for (int speed : offered)
        if (speed <= asked)
            chosen = speed;
    return chosen;
}

void MotorLine(TState& s, const TDrive& drive, const char* state)
{
    Log(s, NowMs(s), drive.Config.Path, std::string("motor ") + state);
}

void StopMotor(TState& s, TDrive& drive)
{
    // A motor already stopped is left alone, so the log has one line for each change and not one
    // for each request.
    if (drive.MotorStopped)
        return;
    drive.MotorStopped = true;
    MotorLine(s, drive, "stopped");
}

// Starts a stopped motor, which is up to speed spin-up-ms later.
void StartMotor(TState& s, TDrive& drive)
{
    // A motor that runs, or is still spinning up, keeps its SpunUpAtMs. With a spin-up of 3000 ms
    // and a start at 1000 it is ready at 4000, and a read at 2500 has to wait the remaining 1500.
    if (!drive.MotorStopped)
        return;
    drive.MotorStopped = false;
    drive.SpunUpAtMs = NowMs(s) + drive.Config.SpinUpMs;
    MotorLine(s, drive, "running");
}

// A disc put in (or back) spins up by itself.
void DiscSpins(TState& s, TDrive& drive)
{
    // Unlike StartMotor, this leaves SpunUpAtMs as it is: the wait after a disc goes in is the
    // ready-after-ms setting, not spin-up-ms. Callers update the tray or the disc first where the
    // new state should count.
    if (drive.MotorStopped && !drive.TrayOpen && !drive.Config.Disc.empty()) {
        drive.MotorStopped = false;
        MotorLine(s, drive, "running");
    }
}

void ReadEnvironment(TState& s)
{
    // The variables are looked at once. PelmoraFakeDriveUse sets the same flag, so the paths it
    // was given are not overwritten by the environment later.
    if (s.EnvironmentRead)
        return;
    s.EnvironmentRead = true;
    if (const char* scenario = getenv("PELMORA_FAKEDRIVE"))
        s.ScenarioPath = scenario;
    if (const char* log = getenv("PELMORA_FAKEDRIVE_LOG"))
        s.LogPath = log;
}

// The scenario as it is on disk, with what changed since the last look taken as events.
void Refresh(TState& s)
{
    // Each call compares the file on disk with the one last read, so a test changes the drives by
    // writing the file. Callers hold the lock. A new parse replaces the discs, so a pointer from
    // DiscIn must not be kept across a call to this.
    ReadEnvironment(s);
    if (s.ScenarioPath.empty())
        return;
    struct stat now {};
    const bool exists = RealStat()(s.ScenarioPath.c_str(), &now) == 0;
    // Inode and device are compared as well as size and time, so that a file renamed over the old
    // one is noticed even when size and time agree.
    if (s.ScenarioSeen && exists && now.st_ino == s.ScenarioStat.st_ino && now.st_dev == s.ScenarioStat.st_dev
        && now.st_size == s.ScenarioStat.st_size && now.st_mtim.tv_sec == s.ScenarioStat.st_mtim.tv_sec
        && now.st_mtim.tv_nsec == s.ScenarioStat.st_mtim.tv_nsec)
        return;
    // A missing file counts as an empty scenario. Once that has emptied the list of drives, there
    // is nothing more to do until the file comes back.
    if (s.ScenarioSeen && !exists && s.Scenario.Drives.empty())
        return;
    s.ScenarioSeen = true;
    // These values were taken before the file is read. A write that falls between the two then
    // shows as a difference on the next look, and the file is read again.
    s.ScenarioStat = now;
    std::string text;
    if (exists) {
        std::ifstream in(s.ScenarioPath, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    s.Scenario = Parse(text);
    const std::int64_t at = NowMs(s);
    std::vector<bool> wasGone;
    // Every drive is first marked as gone, and the loop below clears the mark for those the
    // scenario still names. What the mark was before is kept, to tell a drive that returns from
    // one that was there all along.
    for (auto& d : s.Drives) {
        wasGone.push_back(d.Gone);
        d.Gone = true;
    }
    for (const TDriveConfig& config : s.Scenario.Drives) {
        auto known = std::find(s.DrivePaths.begin(), s.DrivePaths.end(), config.Path);
        // A path seen for the first time is taken as it stands. Its disc is no media change, but
        // the ready-after-ms wait starts now.
        if (known == s.DrivePaths.end()) {
            s.DrivePaths.push_back(config.Path);
            TDrive drive;
            drive.Config = config;
            drive.Plug = config.Plug;
            drive.TrayOpen = config.TrayOpen;
            drive.InsertedAtMs = at;
            drive.ChangedAtMs = at;
            drive.SubchannelFailsLeft = config.SubchannelFails;
            s.Drives.push_back(drive);
            continue;
        }
        const auto index = static_cast<std::size_t>(known - s.DrivePaths.begin());
        TDrive& drive = s.Drives[index];
        // A copy, since drive.Config is overwritten two lines on and the old settings are needed
        // to see what changed.
        const TDriveConfig old = drive.Config;
        drive.Gone = false;
        drive.Config = config;
        // Refilled whenever the file has changed in any way, so an edit of another setting also
        // starts the count of failing subchannel reads anew.
        drive.SubchannelFailsLeft = config.SubchannelFails;
        // The second test is for a drive whose section was taken out and put back with the same
        // plug number: without it, the drive would keep the Plug of 0 it got when it went.
        if (config.Plug != old.Plug || wasGone[index]) {
            // Another device at the same path: nothing of the old one carries over.
            DiscSpins(s, drive);
            // DiscSpins starts and logs the motor just when a disc can turn. With an open tray or
            // no disc the flag is cleared here without a log line, as the new device has not been
            // told to stop.
            drive.MotorStopped = false;
            drive.Speed = 0;
            drive.Plug = config.Plug;
            drive.TrayOpen = config.TrayOpen;
            drive.MediaChanged = false;
            drive.Audio = TAudioState::Idle;
            drive.InsertedAtMs = at;
            drive.ChangedAtMs = at;
            continue;
        }
        // The new setting is compared with the old one, not with where the tray is now. If the
        // program ejected while the scenario says closed, an edit of read-ms leaves the tray open;
        // it takes a change of the "tray" line itself to move it.
        const bool trayMoved = config.TrayOpen != old.TrayOpen;
        if (trayMoved)
            drive.TrayOpen = config.TrayOpen;
        // A moved tray, another disc name and a new insert number are handled alike: the change is
        // reported, the wait for readiness starts again, and a running play ends.
        if (trayMoved || config.Disc != old.Disc || config.Insert != old.Insert) {
            drive.MediaChanged = true;
            drive.ChangedAtMs = at;
            drive.InsertedAtMs = at;
            drive.Audio = TAudioState::Idle;
            DiscSpins(s, drive);
        }
    }
    // Drives still marked are unplugged last. Plug 0 hides the path and makes the descriptors
    // opened on them answer ENODEV.
    for (std::size_t i = 0; i < s.Drives.size(); ++i)
        if (s.Drives[i].Gone)
            s.Drives[i].Plug = 0;
}

// Without a scenario path, DriveAt and FakeFd give up at once, and the calls go on to the system.
bool Active(TState& s)
{
    ReadEnvironment(s);
    return !s.ScenarioPath.empty();
}

// The CD device paths a system may list; those the scenario does not name are absent.
bool CdPath(const char* path)
{
    if (!path || std::strncmp(path, "/dev/", 5) != 0)
        return false;
    const char* name = path + 5;
    if (!std::strcmp(name, "cdrom") || !std::strcmp(name, "dvd") || !std::strcmp(name, "cdrw"))
        return true;
    // Needs at least one digit and nothing else after the prefix: sr0 and sr12 match, while sr and
    // sr0x do not.
    auto numbered = [&](const char* prefix) {
        const std::size_t n = std::strlen(prefix);
        if (std::strncmp(name, prefix, n) != 0 || !name[n])
            return false;
        for (const char* c = name + n; *c; ++c)
            if (*c < '0' || *c > '9')
                return false;
        return true;
    };
    if (numbered("sr") || numbered("scd"))
        return true;
    // Matches hda to hdz but not a partition such as hda1. The tests run from left to right and
    // stop at the first mismatch, so a shorter name is not read past its end.
    return name[0] == 'h' && name[1] == 'd' && name[2] >= 'a' && name[2] <= 'z' && !name[3];
}

// The drive at path, or -1; hidden: the path is a CD path without a drive (or unplugged).
long DriveAt(TState& s, const char* path, bool& hidden)
{
    // The three outcomes are an index, -1 with hidden set (answer ENOENT), and -1 without it (let
    // the system answer). The scenario's own paths are tried before CdPath, so a drive may stand
    // at any path, while the real system's CD devices stay out of sight.
    hidden = false;
    if (!path || !Active(s))
        return -1;
    Refresh(s);
    for (std::size_t i = 0; i < s.DrivePaths.size(); ++i)
        if (s.DrivePaths[i] == path) {
            hidden = s.Drives[i].Plug == 0;
            return hidden ? -1 : static_cast<long>(i);
        }
    hidden = CdPath(path);
    return -1;
}

// Gives null for an open tray, no disc, a name without a section, and a disc without tracks.
// Callers with a non-null disc can therefore count on at least one track and one lead-out. The
// pointer is good while the lock is held and Refresh has not run again.
const TDisc* DiscIn(TState& s, const TDrive& drive)
{
    if (drive.TrayOpen || drive.Config.Disc.empty())
        return nullptr;
    auto it = s.Scenario.Discs.find(drive.Config.Disc);
    return it == s.Scenario.Discs.end() || it->second.Tracks.empty() ? nullptr : &it->second;
}

// With ready-after-ms 2000 and a disc put in at 5000, this turns true at 7000. The not-ready
// setting holds it false for as long as it is set, however much time has passed.
bool Ready(TState& s, const TDrive& drive)
{
    return DiscIn(s, drive) && !drive.Config.NotReady
        && NowMs(s) - drive.InsertedAtMs >= drive.Config.ReadyAfterMs;
}

void FillStat(struct stat* st, std::size_t drive)
{
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFBLK | 0660;
    // Block major 11 is that of the kernel's SCSI CD-ROM driver. The drive's index serves as the
    // minor and is part of the inode number, so programs that compare either can tell two drives
    // apart.
    st->st_rdev = makedev(11, static_cast<unsigned>(drive));
    st->st_dev = makedev(0, 5);
    st->st_ino = 100000 + drive;
    st->st_nlink = 1;
    st->st_blksize = 2048;
}

// --- answers ------------------------------------------------------------------------------------

std::uint8_t Bcd(int n)
{
    // Two decimal digits in one byte: 47 becomes 0x47. The value has to be below 100.
    return static_cast<std::uint8_t>((n / 10) << 4 | (n % 10));
}

void Msf(std::uint32_t lsn, std::uint8_t& m, std::uint8_t& sec, std::uint8_t& f)
{
    // Disc addresses in minutes, seconds and frames run 150 frames, two seconds, ahead of the
    // sector number. Sector 0 is 00:02:00, and sector 225 is 375 frames, or 00:05:00.
    const std::uint32_t lba = lsn + 150;
    m = static_cast<std::uint8_t>(lba / (60 * 75));
    sec = static_cast<std::uint8_t>(lba / 75 % 60);
    f = static_cast<std::uint8_t>(lba % 75);
}

std::uint32_t FromMsf(int m, int sec, int f)
{
    // The inverse of Msf. Addresses in the first two seconds would come out negative and are taken
    // as sector 0.
    const int lba = (m * 60 + sec) * 75 + f - 150;
    return static_cast<std::uint32_t>(std::max(lba, 0));
}

// MMC answers have the high byte first: 0x1234 is stored as 12 34.
void Put16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void Put32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// One audio sector of the disc's samples (FakeSample), little-endian.
void AudioSector(const TDisc& disc, std::uint32_t lsn, std::uint8_t* out)
{
    for (std::uint32_t k = 0; k < FakeSectorFrames; ++k) {
        std::int16_t left, right;
        // Frames are counted through the whole disc and not from the start of a track, so a sector
        // has the same samples whichever read fetches it. The product is taken in 64 bits so that
        // it cannot wrap.
        FakeSample(disc.Seed, std::uint64_t(lsn) * FakeSectorFrames + k, left, right);
        // Made unsigned before shifting, so the bytes of a negative sample are its two's
        // complement bytes, low byte first, left before right.
        const auto l = static_cast<std::uint16_t>(left), r = static_cast<std::uint16_t>(right);
        out[4 * k] = static_cast<std::uint8_t>(l);
        out[4 * k + 1] = static_cast<std::uint8_t>(l >> 8);
        out[4 * k + 2] = static_cast<std::uint8_t>(r);
        out[4 * k + 3] = static_cast<std::uint8_t>(r >> 8);
    }
}

// The 2048 bytes of user data of a data sector.
void DataBlock(const TTrack& track, std::uint32_t lsn, std::uint8_t* out)
{
    std::memset(out, 0, DataBytes);
    // The descriptor's place counts from the track's start: a data track at 11625 has it at sector
    // 11641. Other sectors, and tracks without a label, are zeros.
    if (track.Label.empty() || lsn != track.Start + 16)
        return;
    out[0] = 1;
    std::memcpy(out + 1, "CD001", 5);
    out[6] = 1;
    // The system and volume names are fields of 32 characters padded with blanks, so both are
    // filled before the label is copied over the second. A longer label is cut to 32.
    std::memset(out + 8, ' ', 32);
    std::memset(out + 40, ' ', 32);
    std::memcpy(out + 40, track.Label.data(), std::min<std::size_t>(track.Label.size(), 32));
    // The volume's size in blocks, both byte orders.
    for (int i = 0; i < 4; ++i) {
        // Writes the low byte first at 80 to 83 and the same number high byte first at 84 to 87. A
        // length of 300 (0x012C) becomes 2C 01 00 00 00 00 01 2C.
        out[80 + i] = static_cast<std::uint8_t>(track.Length >> (8 * i));
        out[87 - i] = static_cast<std::uint8_t>(track.Length >> (8 * i));
    }
}

// Why a command failed, in SCSI terms: sense key, additional code and its qualifier. ReadSectors
// also puts the sector at fault into Information. The zeros it starts with mean no error, and
// RunPacket hands those out after a success.
struct TSense {
    std::uint8_t Key = 0, Asc = 0, Ascq = 0;
    std::uint32_t Information = 0;
    bool InformationValid = false;
};

std::string SenseText(const TSense& sense)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02x/%02x/%02x", sense.Key, sense.Asc, sense.Ascq);
    return text;
}

// CD-Text packs as READ TOC format 5 gives them (without the 4-byte header).
std::vector<std::uint8_t> CdTextPacks(const TDisc& disc)
{
    std::vector<std::uint8_t> packs;
    // Double-byte text changes three things below: strings end with two zeros, positions count
    // characters instead of bytes, and the top bit of byte 3 is set in the text packs.
    const bool db = disc.Charset == 0x80;
    const int first = disc.FirstTrack;
    const int last = disc.FirstTrack + static_cast<int>(disc.Tracks.size()) - 1;
    int seq = 0;
    int counts[16] = {};
    // The checksum over a pack's first 16 bytes, with polynomial 0x1021, starting from zero and
    // inverted at the end, as CD-Text has it. A reader that checks it drops packs where it does
    // not match, so it has to be computed after the other bytes are in place.
    auto crc = [](const std::uint8_t* p) {
        std::uint16_t c = 0;
        for (int i = 0; i < 16; ++i) {
            c ^= static_cast<std::uint16_t>(p[i] << 8);
            for (int b = 0; b < 8; ++b)
                c = static_cast<std::uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
        }
        return static_cast<std::uint16_t>(~c);
    };
    // Appends one pack of 18 bytes: type, track, running number, position byte, 12 bytes of text
    // and the checksum. It numbers and counts the packs as it goes, so the order of the calls is
    // the order on the disc.
    auto emit = [&](std::uint8_t type, std::uint8_t track, std::uint8_t charPos, const std::uint8_t* text) {
        std::uint8_t pack[18] = {};
        pack[0] = type;
        pack[1] = track;
        pack[2] = static_cast<std::uint8_t>(seq++);
        // The low four bits tell how many characters of the pack's first string were already in
        // earlier packs; 15 stands for 15 or more.
        pack[3] = static_cast<std::uint8_t>((db && type != 0x8f ? 0x80 : 0) | std::min<int>(charPos, 15));
        std::memcpy(pack + 4, text, 12);
        const std::uint16_t c = crc(pack);
        pack[16] = static_cast<std::uint8_t>(c >> 8);
        pack[17] = static_cast<std::uint8_t>(c);
        packs.insert(packs.end(), pack, pack + 18);
        ++counts[type & 15];
    };
    auto field = [&](std::uint8_t type, auto get) {
        // Every string ends with a NUL (two for double-byte text), disc first, then each track.
        std::vector<std::pair<std::uint8_t, std::string>> strings;
        bool any = false;
        // The getter is called with null for the disc's own text and with a track for that
        // track's.
        strings.emplace_back(0, get(nullptr));
        for (const TTrack& t : disc.Tracks)
            strings.emplace_back(static_cast<std::uint8_t>(first + (&t - disc.Tracks.data())), get(&t));
        // A type without any text gets no packs. If even one string has text, the empty ones are
        // written too, as bare terminators, because a reader tells the strings apart by counting
        // those.
        for (const auto& [n, text] : strings)
            any = any || !text.empty();
        if (!any)
            return;
        // Strings run on from one pack into the next, so each byte keeps its owner for the pack
        // header. With "Album" for the disc and "Morning" for track 1, the first pack holds
        // "Album", a zero and "Mornin" and belongs to track 0; the second starts with "g" and
        // belongs to track 1 at position 6.
        std::vector<std::pair<std::uint8_t, int>> owner; // track and place in its string, per byte
        std::vector<std::uint8_t> bytes;
        for (const auto& [n, text] : strings) {
            int at = 0;
            for (char c : text) {
                bytes.push_back(static_cast<std::uint8_t>(c));
                owner.emplace_back(n, at++);
            }
            for (int z = 0; z < (db ? 2 : 1); ++z) {
                bytes.push_back(0);
                owner.emplace_back(n, at++);
            }
        }
        for (std::size_t i = 0; i < bytes.size(); i += 12) {
            std::uint8_t text[12] = {};
            std::memcpy(text, bytes.data() + i, std::min<std::size_t>(12, bytes.size() - i));
            const int place = db ? owner[i].second / 2 : owner[i].second;
            emit(type, owner[i].first, static_cast<std::uint8_t>(place), text);
        }
    };
    field(0x80, [&](const TTrack* t) { return t ? t->Title : disc.Title; });
    field(0x81, [&](const TTrack* t) { return t ? t->Performer : disc.Performer; });
    // Three size packs: character code, tracks, pack counts, last sequence number, languages.
    counts[15] = 3;
    std::uint8_t size[36] = {};
    size[0] = static_cast<std::uint8_t>(disc.Charset);
    size[1] = static_cast<std::uint8_t>(first);
    size[2] = static_cast<std::uint8_t>(last);
    size[3] = 0;
    for (int i = 0; i < 16; ++i)
        size[4 + i] = static_cast<std::uint8_t>(counts[i]);
    // The three size packs take the numbers seq, seq + 1 and seq + 2. After five text packs,
    // numbered 0 to 4, the last one is 7.
    size[20] = static_cast<std::uint8_t>(seq + 2); // block 0's last sequence number
    size[28] = static_cast<std::uint8_t>(disc.Language);
    for (int i = 0; i < 3; ++i)
        emit(0x8f, static_cast<std::uint8_t>(i), 0, size + 12 * i);
    return packs;
}

// The answer to one MMC command. Returns false with sense for CHECK CONDITION; delayMs is how
// long the drive takes.
struct TCommand {
    // The command and the buffer belong to the caller and are only borrowed. The cdb may be null
    // when ReadSectors is called directly, because that function does not look at it.
    TCommand(const std::uint8_t* cdb, std::uint8_t* buffer, std::uint32_t length)
        : Cdb(cdb)
        , Buffer(buffer)
        , Length(length)
    {
    }
    const std::uint8_t* Cdb;
    std::uint8_t* Buffer;
    std::uint32_t Length;
    // Set on success alone. RunPacket works out from it how much of the buffer was left unused.
    std::uint32_t Transferred = 0;
    TSense Sense;
    // Not slept here, because the lock is held: the value travels up to ioctl or read, which
    // sleeps after releasing it.
    int DelayMs = 0;
    std::string What;
};

std::uint32_t AudioPosition(TState& s, TDrive& drive)
{
    if (drive.Audio == TAudioState::Playing) {
        // The position is worked out from the clock at 75 sectors a second: a play from 1000
        // stands at 1150 after two seconds. Nothing runs in between, so a play becomes Completed
        // when someone next asks. A clock that went backwards counts as no time passed.
        const std::int64_t elapsed = std::max<std::int64_t>(NowMs(s) - drive.PlayStartMs, 0);
        const std::uint64_t at = drive.PlayFrom + static_cast<std::uint64_t>(elapsed) * 75 / 1000;
        if (at >= drive.PlayTo) {
            drive.Audio = TAudioState::Completed;
            drive.PausedAt = drive.PlayTo;
            return drive.PlayTo;
        }
        return static_cast<std::uint32_t>(at);
    }
    return drive.PausedAt;
}

// Audio status as the subchannel says it; a completed play says so once.
std::uint8_t AudioStatus(TState& s, TDrive& drive, std::uint32_t& position)
{
    // Comes first because it may turn Playing into Completed, which the switch then has to see.
    position = AudioPosition(s, drive);
    switch (drive.Audio) {
    case TAudioState::Playing:
        return CDROM_AUDIO_PLAY;
    case TAudioState::Paused:
        return CDROM_AUDIO_PAUSED;
    case TAudioState::Completed:
        // Once told, the completed play is forgotten, and the next question gets "no status". Both
        // subchannel paths use this function, so whichever asks first receives the completion.
        drive.Audio = TAudioState::Idle;
        return CDROM_AUDIO_COMPLETED;
    case TAudioState::Idle:
        break;
    }
    return CDROM_AUDIO_NO_STATUS;
}

// Starts a play through the drive's own output; false with sense when it cannot.
bool StartPlay(TState& s, TDrive& drive, std::uint32_t from, std::uint32_t to, TSense& sense)
{
    const TDisc* disc = DiscIn(s, drive);
    const TTrack* track = disc ? disc->TrackAt(from) : nullptr;
    // The end may be the lead-out itself, as it is not played. The start has to lie in a track.
    // The refusal 05/21/00 is "logical block address out of range"; a failed start leaves an
    // earlier play running.
    if (!disc || from >= to || to > disc->LeadOut() || !track) {
        sense = { 0x05, 0x21, 0x00 };
        return false;
    }
    // Only the track at the start is checked for being audio. 05/64/00 is "illegal mode for this
    // track", which the play-fails setting uses as well.
    if (!track->Audio || drive.Config.PlayFails) {
        sense = { 0x05, 0x64, 0x00 };
        return false;
    }
    StartMotor(s, drive);
    drive.Audio = TAudioState::Playing;
    drive.PlayFrom = from;
    drive.PlayTo = to;
    drive.PlayStartMs = NowMs(s);
    return true;
}

void Pause(TState& s, TDrive& drive, bool resume)
{
    // A request that does not fit the state, such as a resume while playing, changes nothing and
    // is no error.
    if (!resume && drive.Audio == TAudioState::Playing) {
        drive.PausedAt = AudioPosition(s, drive);
        // Asking for the position may have completed the play. Pausing it then would hide its
        // completion, so it stays Completed.
        if (drive.Audio == TAudioState::Playing)
            drive.Audio = TAudioState::Paused;
    } else if (resume && drive.Audio == TAudioState::Paused) {
        drive.Audio = TAudioState::Playing;
        // The play goes on as a new one from the paused place with a new start time, so the time
        // spent in the pause does not count.
        drive.PlayFrom = drive.PausedAt;
        drive.PlayStartMs = NowMs(s);
    }
}

void Stop(TState& s, TDrive& drive)
{
    // The place is kept, so that the subchannel still reports where the play was stopped. Being
    // Idle, it cannot be resumed.
    if (drive.Audio == TAudioState::Playing)
        drive.PausedAt = AudioPosition(s, drive);
    drive.Audio = TAudioState::Idle;
}

void Eject(TState& s, TDrive& drive, bool open)
{
    // Opening an open tray or closing a closed one is no event. Otherwise a repeated eject would
    // look like another change of disc.
    if (drive.TrayOpen == open)
        return;
    drive.TrayOpen = open;
    drive.Audio = TAudioState::Idle;
    drive.MediaChanged = true;
    drive.ChangedAtMs = NowMs(s);
    // Closing the tray starts the ready-after-ms wait again, even with the same disc still in it.
    // The scenario's own setting is left as it is, which Refresh relies on.
    drive.InsertedAtMs = drive.ChangedAtMs;
    DiscSpins(s, drive);
}

// Medium access: false with sense when there is no disc to reach, or it is not ready.
bool MediumReady(TState& s, const TDrive& drive, TSense& sense)
{
    // The order matters, as an open tray also makes DiscIn null. The answers are 02/3A/02 (no
    // medium, tray open), 02/3A/01 (no medium, tray closed) and 02/04/01 (becoming ready); callers
    // turn 3A into ENOMEDIUM and the last into EIO.
    if (drive.TrayOpen) {
        sense = { 0x02, 0x3A, 0x02 };
        return false;
    }
    if (!DiscIn(s, drive)) {
        sense = { 0x02, 0x3A, 0x01 };
        return false;
    }
    if (!Ready(s, drive)) {
        sense = { 0x02, 0x04, 0x01 };
        return false;
    }
    return true;
}

// Reads blocks from lsn: audio (2352 bytes each, plus C2 and subchannel bytes when asked) or the
// user data of data sectors (2048, dataOnly).
bool ReadSectors(TState& s, TDrive& drive, TCommand& c, std::uint32_t lsn, std::uint32_t blocks,
    std::uint32_t perBlock, bool dataOnly, int sectorType)
{
    // The caller must have found the medium ready, since the disc is used without a test for null.
    const TDisc& disc = *DiscIn(s, drive);
    StartMotor(s, drive);
    // Whatever the read comes to, the motor has to be up to speed first.
    const int spinUp = static_cast<int>(std::max<std::int64_t>(drive.SpunUpAtMs - NowMs(s), 0));
    c.DelayMs = spinUp + drive.Config.ReadMs;
    if (drive.Config.ReadAtSpeed) {
        const int speed = OfferedSpeed(drive.Config, drive.Speed);
        // The time is rounded up to whole milliseconds. Sixteen sectors at speed 8, which is 600 a
        // second, take 26.7 ms and count as 27.
        c.DelayMs += static_cast<int>((std::int64_t(blocks) * 1000 + 75 * speed - 1) / (75 * speed));
    }
    for (std::uint32_t i = 0; i < blocks; ++i) {
        const std::uint32_t at = lsn + i;
        // The whole range is checked before the buffer is touched, so a failed read transfers
        // nothing, and the sense names the first sector at fault. A sectorType of 0 takes either
        // kind, 1 asks for audio, and 2 and up for data.
        const TTrack* track = disc.TrackAt(at);
        if (at >= disc.LeadOut()) {
            c.Sense = { 0x05, 0x21, 0x00, at, true };
            return false;
        }
        // Between sessions, or a sector of the wrong kind for what was asked.
        if (!track || (sectorType == 1 && !track->Audio) || (sectorType >= 2 && track->Audio)
            || (dataOnly && track->Audio)) {
            c.Sense = { 0x05, 0x64, 0x00, at, true };
            return false;
        }
        if (disc.IsBad(at)) {
            c.Sense = { 0x03, 0x11, 0x05, at, true };
            // A bad sector replaces the time worked out above: after any spin-up, the longer of
            // the two settings counts. With read-ms 20 and bad-read-ms 500 the failure takes 500
            // ms.
            c.DelayMs = spinUp + std::max(drive.Config.ReadMs, drive.Config.BadReadMs);
            return false;
        }
    }
    // Multiplied in 64 bits, so that a large count cannot wrap and pass. A buffer that is too
    // small is refused, not partly filled.
    if (std::uint64_t(blocks) * perBlock > c.Length) {
        c.Sense = { 0x05, 0x24, 0x00 };
        return false;
    }
    // Clears the C2 and subchannel bytes that may follow each sector; nothing writes to them
    // afterwards, so they read as no errors and an empty subchannel.
    std::memset(c.Buffer, 0, std::size_t(blocks) * perBlock);
    for (std::uint32_t i = 0; i < blocks; ++i) {
        const std::uint32_t at = lsn + i;
        const TTrack* track = disc.TrackAt(at);
        std::uint8_t* out = c.Buffer + std::size_t(i) * perBlock;
        // The track is not null here, as the loop above turned away sectors outside a track.
        if (track->Audio) {
            AudioSector(disc, at, out);
        } else if (dataOnly) {
            DataBlock(*track, at, out);
        } else {
            // A raw Mode 1 sector: sync, header, user data; EDC and ECC left as zeros.
            static const std::uint8_t sync[12]
                = { 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0 };
            std::memcpy(out, sync, 12);
            std::uint8_t m, sec, f;
            Msf(at, m, sec, f);
            out[12] = Bcd(m);
            out[13] = Bcd(sec);
            out[14] = Bcd(f);
            out[15] = 1;
            DataBlock(*track, at, out + 16);
        }
    }
    c.Transferred = blocks * perBlock;
    return true;
}

std::uint32_t Lsn(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// READ TOC/PMA/ATIP.
bool ReadToc(TState& s, TDrive& drive, TCommand& c)
{
    if (!MediumReady(s, drive, c.Sense))
        return false;
    const TDisc& disc = *DiscIn(s, drive);
    const bool msf = c.Cdb[1] & 0x02;
    // The format is in the low bits of byte 2. If those are 0, the top two bits of byte 9 count,
    // where older commands put it.
    const int format = (c.Cdb[2] & 0x0F) ? (c.Cdb[2] & 0x0F) : (c.Cdb[9] >> 6);
    const int track = c.Cdb[6];
    const int last = disc.FirstTrack + static_cast<int>(disc.Tracks.size()) - 1;
    // The first four bytes are the header. Its length is filled in at the end, when the size is
    // known, and bytes 2 and 3 by the formats that use them.
    std::vector<std::uint8_t> out(4);
    auto address = [&](std::uint32_t lsn, std::uint8_t* p) {
        if (msf) {
            p[0] = 0;
            Msf(lsn, p[1], p[2], p[3]);
        } else {
            Put32(p, lsn);
        }
    };
    auto descriptor = [&](std::uint8_t control, int number, std::uint32_t lsn) {
        std::uint8_t d[8] = {};
        // The upper half is 1, saying that the entry gives a position; the lower half is the
        // control field, 4 for a data track.
        d[1] = static_cast<std::uint8_t>(0x10 | control);
        d[2] = static_cast<std::uint8_t>(number);
        address(lsn, d + 4);
        out.insert(out.end(), d, d + 8);
    };
    c.What += " format=" + std::to_string(format);
    switch (format) {
    case 0:
        out[2] = static_cast<std::uint8_t>(disc.FirstTrack);
        out[3] = static_cast<std::uint8_t>(last);
        for (std::size_t i = 0; i < disc.Tracks.size(); ++i) {
            const int number = disc.FirstTrack + static_cast<int>(i);
            // The list starts with the track asked for. The lead-out, number 0xAA, follows in any
            // case, so a reader can work out the length of the last track.
            if (number >= track)
                descriptor(disc.Tracks[i].Audio ? 0 : 4, number, disc.Tracks[i].Start);
        }
        descriptor(disc.Tracks.back().Audio ? 0 : 4, 0xAA, disc.LeadOut());
        break;
    case 1: {
        // Session information: the first track of the last session.
        out[2] = 1;
        out[3] = static_cast<std::uint8_t>(disc.Sessions());
        const int session = disc.Sessions();
        for (std::size_t i = 0; i < disc.Tracks.size(); ++i)
            if (disc.Tracks[i].Session == session) {
                descriptor(disc.Tracks[i].Audio ? 0 : 4, disc.FirstTrack + static_cast<int>(i),
                    disc.Tracks[i].Start);
                break;
            }
        break;
    }
    case 2: {
        // The full TOC: A0, A1 and A2 of every session, then its tracks.
        out[2] = 1;
        out[3] = static_cast<std::uint8_t>(disc.Sessions());
        for (int session = 1; session <= disc.Sessions(); ++session) {
            std::vector<std::size_t> tracks;
            for (std::size_t i = 0; i < disc.Tracks.size(); ++i)
                if (disc.Tracks[i].Session == session)
                    tracks.push_back(i);
            // A session without tracks has no first or last track to describe, and front() and
            // back() need at least one.
            if (tracks.empty())
                continue;
            const TTrack& firstTrack = disc.Tracks[tracks.front()];
            const TTrack& lastTrack = disc.Tracks[tracks.back()];
            auto entry = [&](std::uint8_t control, std::uint8_t point, std::uint8_t pm, std::uint8_t ps,
                             std::uint8_t pf) {
                std::uint8_t d[11] = {};
                d[0] = static_cast<std::uint8_t>(session);
                d[1] = static_cast<std::uint8_t>(0x10 | control);
                d[3] = point;
                d[8] = pm;
                d[9] = ps;
                d[10] = pf;
                out.insert(out.end(), d, d + 11);
            };
            const std::uint8_t firstControl = firstTrack.Audio ? 0 : 4;
            // A later session that opens with data is marked as CD-ROM XA, 0x20 in the A0 entry;
            // the others are marked 0.
            const bool xa = session > 1 && !firstTrack.Audio;
            // A0 carries the session's first track number, A1 its last, and A2 the start of its
            // lead-out. The tracks' own entries follow with the track number as the point. These
            // times are in minutes, seconds and frames whether or not the command asked for them.
            entry(firstControl, 0xA0, static_cast<std::uint8_t>(disc.FirstTrack + tracks.front()),
                xa ? 0x20 : 0x00, 0);
            entry(lastTrack.Audio ? 0 : 4, 0xA1, static_cast<std::uint8_t>(disc.FirstTrack + tracks.back()),
                0, 0);
            std::uint8_t m, sec, f;
            Msf(disc.SessionLeadOuts[static_cast<std::size_t>(session - 1)], m, sec, f);
            entry(lastTrack.Audio ? 0 : 4, 0xA2, m, sec, f);
            for (std::size_t i : tracks) {
                Msf(disc.Tracks[i].Start, m, sec, f);
                entry(
                    disc.Tracks[i].Audio ? 0 : 4, static_cast<std::uint8_t>(disc.FirstTrack + i), m, sec, f);
            }
        }
        break;
    }
    case 5: {
        if (!disc.HasText()) {
            c.Sense = { 0x05, 0x24, 0x00 };
            return false;
        }
        const auto packs = CdTextPacks(disc);
        out.insert(out.end(), packs.begin(), packs.end());
        break;
    }
    default:
        c.Sense = { 0x05, 0x24, 0x00 };
        return false;
    }
    // The length does not count its own two bytes. Three tracks in format 0 give 4 + 4 * 8 = 36
    // bytes, with 34 in the header.
    Put16(out.data(), static_cast<std::uint32_t>(out.size() - 2));
    const std::uint32_t allocation = std::uint32_t(c.Cdb[7]) << 8 | c.Cdb[8];
    // The answer is cut to the buffer and to the length the command allows, which is no error. The
    // header still gives the full length, so a caller can read the header first and then ask again
    // with enough room.
    c.Transferred = std::min<std::uint32_t>({ static_cast<std::uint32_t>(out.size()), c.Length, allocation });
    std::memcpy(c.Buffer, out.data(), c.Transferred);
    return true;
}

bool SubchannelPacket(TState& s, TDrive& drive, TCommand& c)
{
    if (!MediumReady(s, drive, c.Sense))
        return false;
    // Counted after the check for a medium, so a read without a disc does not use up one of the
    // failures. CDROMSUBCHNL counts down the same number.
    if (drive.SubchannelFailsLeft > 0) {
        --drive.SubchannelFailsLeft;
        c.Sense = { 0x03, 0x02, 0x00 };
        return false;
    }
    const TDisc& disc = *DiscIn(s, drive);
    std::uint8_t out[16] = {};
    std::uint32_t position = 0;
    // Sets position too, which the track lookup below needs.
    out[1] = AudioStatus(s, drive, position);
    const int format = c.Cdb[3];
    // Format 1, the current position, is the one filled in. For other formats the answer is the
    // four-byte header with the audio status.
    if (format == 1) {
        Put16(out + 2, 12);
        out[4] = 1;
        const TTrack* track = disc.TrackAt(position);
        out[5] = static_cast<std::uint8_t>(0x10 | (track && !track->Audio ? 4 : 0));
        out[6] = static_cast<std::uint8_t>(track ? disc.FirstTrack + (track - disc.Tracks.data()) : 0);
        out[7] = 1;
        const bool msf = c.Cdb[1] & 0x02;
        const std::uint32_t relative = track ? position - track->Start : 0;
        if (msf) {
            Msf(position, out[9], out[10], out[11]);
            // The time within the track starts at 00:00:00, so it is split up here without the 150
            // frames that Msf adds to a place on the disc.
            out[13] = static_cast<std::uint8_t>(relative / (60 * 75));
            out[14] = static_cast<std::uint8_t>(relative / 75 % 60);
            out[15] = static_cast<std::uint8_t>(relative % 75);
        } else {
            Put32(out + 8, position);
            Put32(out + 12, relative);
        }
    }
    c.Transferred = std::min<std::uint32_t>(c.Length, format == 1 ? 16 : 4);
    std::memcpy(c.Buffer, out, c.Transferred);
    return true;
}

// The names are for the log. A name here does not mean that the command is answered:
// REQUEST_SENSE, READ_TRACK_INFORMATION and READ_DISC_STRUCTURE fall to the refusal at the end of
// Packet.
const char* CommandName(std::uint8_t op)
{
    switch (op) {
    case 0x00:
        return "TEST_UNIT_READY";
    case 0x03:
        return "REQUEST_SENSE";
    case 0x12:
        return "INQUIRY";
    case 0x1B:
        return "START_STOP_UNIT";
    case 0x1E:
        return "PREVENT_ALLOW_MEDIUM_REMOVAL";
    case 0x25:
        return "READ_CAPACITY";
    case 0x28:
        return "READ_10";
    case 0x42:
        return "READ_SUBCHANNEL";
    case 0x43:
        return "READ_TOC";
    case 0x45:
        return "PLAY_AUDIO_10";
    case 0x46:
        return "GET_CONFIGURATION";
    case 0x47:
        return "PLAY_AUDIO_MSF";
    case 0x4A:
        return "GET_EVENT_STATUS_NOTIFICATION";
    case 0x4B:
        return "PAUSE_RESUME";
    case 0x4E:
        return "STOP_PLAY_SCAN";
    case 0x51:
        return "READ_DISC_INFORMATION";
    case 0x52:
        return "READ_TRACK_INFORMATION";
    case 0x55:
        return "MODE_SELECT_10";
    case 0x5A:
        return "MODE_SENSE_10";
    case 0x15:
        return "MODE_SELECT_6";
    case 0x1A:
        return "MODE_SENSE_6";
    case 0xAD:
        return "READ_DISC_STRUCTURE";
    case 0xB9:
        return "READ_CD_MSF";
    case 0xBB:
        return "SET_CD_SPEED";
    case 0xBE:
        return "READ_CD";
    default:
        return nullptr;
    }
}

bool Packet(TState& s, TDrive& drive, TCommand& c)
{
    const std::uint8_t op = c.Cdb[0];
    const char* name = CommandName(op);
    char unknown[16];
    // The text goes into a local array, which is enough because c.What copies it right after.
    if (!name) {
        std::snprintf(unknown, sizeof unknown, "0x%02x", op);
        name = unknown;
    }
    c.What = name;
    // Answers of a fixed size are cut to the caller's buffer, so a short INQUIRY succeeds with its
    // first bytes.
    auto copy = [&](const std::uint8_t* data, std::uint32_t n) {
        c.Transferred = std::min(n, c.Length);
        std::memcpy(c.Buffer, data, c.Transferred);
        return true;
    };
    switch (op) {
    case 0x00:
        return MediumReady(s, drive, c.Sense);
    case 0x12: {
        // A CD device with a removable medium; 31 is the number of bytes after the fifth, 36 in
        // all. The text holds the maker in 8 characters, the product in 16 and the revision in 4,
        // so its blanks are part of the layout.
        std::uint8_t inquiry[36] = { 0x05, 0x80, 0x05, 0x32, 31 };
        std::memcpy(inquiry + 8, "PELMORA FAKE CD DRIVE   1.0 ", 28);
        return copy(inquiry, sizeof inquiry);
    }
    case 0x1B: {
        // With the load/eject bit set, the start bit chooses between closing and opening the tray;
        // without it, between starting and stopping the motor. Starting or stopping without a
        // ready disc does nothing but still succeeds.
        const bool loadEject = c.Cdb[4] & 0x02;
        const bool start = c.Cdb[4] & 0x01;
        c.What += loadEject ? (start ? " load" : " eject") : (start ? " start" : " stop");
        if (loadEject)
            Eject(s, drive, !start);
        else if (!start && Ready(s, drive))
            StopMotor(s, drive);
        else if (start && Ready(s, drive))
            StartMotor(s, drive);
        return true;
    }
    case 0x1E:
    case 0x15:
    case 0x55:
        return true;
    case 0x25: {
        if (!MediumReady(s, drive, c.Sense))
            return false;
        std::uint8_t out[8] = {};
        // READ CAPACITY gives the last sector's number and not the count, hence the 1 taken off. A
        // usable disc has at least one sector, so this does not wrap.
        Put32(out, DiscIn(s, drive)->LeadOut() - 1);
        Put32(out + 4, DataBytes);
        return copy(out, sizeof out);
    }
    case 0x28: {
        const std::uint32_t lsn = Lsn(c.Cdb + 2);
        const std::uint32_t blocks = std::uint32_t(c.Cdb[7]) << 8 | c.Cdb[8];
        c.What += " lba=" + std::to_string(lsn) + " blocks=" + std::to_string(blocks);
        return MediumReady(s, drive, c.Sense) && ReadSectors(s, drive, c, lsn, blocks, DataBytes, true, 2);
    }
    case 0xBE:
    case 0xB9: {
        std::uint32_t lsn, blocks;
        if (op == 0xBE) {
            lsn = Lsn(c.Cdb + 2);
            blocks = std::uint32_t(c.Cdb[6]) << 16 | std::uint32_t(c.Cdb[7]) << 8 | c.Cdb[8];
        } else {
            lsn = FromMsf(c.Cdb[3], c.Cdb[4], c.Cdb[5]);
            const std::uint32_t end = FromMsf(c.Cdb[6], c.Cdb[7], c.Cdb[8]);
            // The end address is not part of the range. An end at or before the start gives no
            // blocks, which is read successfully as nothing.
            blocks = end > lsn ? end - lsn : 0;
        }
        const int type = (c.Cdb[1] >> 2) & 7;
        const std::uint8_t selection = c.Cdb[9];
        // Audio is 2352 bytes whatever was selected; data may be its user data alone.
        std::uint32_t perBlock = type != 1 && (selection & 0xF8) == 0x10 ? DataBytes : SectorBytes;
        // Decided before the extras are added, since perBlock no longer tells the kind of read
        // after them.
        const bool dataOnly = perBlock == DataBytes;
        // C2 error flags add 294 bytes, or 296 with the block error bytes; the subchannel adds 96
        // raw or 16 for Q alone. An audio read with C2 flags and the raw subchannel takes 2352 +
        // 294 + 96 = 2742 bytes a sector.
        if ((selection & 0x06) == 0x02)
            perBlock += 294;
        else if ((selection & 0x06) == 0x04)
            perBlock += 296;
        if ((c.Cdb[10] & 7) == 1 || (c.Cdb[10] & 7) == 4)
            perBlock += 96;
        else if ((c.Cdb[10] & 7) == 2)
            perBlock += 16;
        c.What = "READ_CD lba=" + std::to_string(lsn) + " blocks=" + std::to_string(blocks);
        // Audio (type 1) is what is read most; any other kind says so.
        if (type != 1)
            c.What += " type=" + std::to_string(type);
        return MediumReady(s, drive, c.Sense)
            && ReadSectors(s, drive, c, lsn, blocks, perBlock, dataOnly, type);
    }
    case 0x43:
        return ReadToc(s, drive, c);
    case 0x42:
        return SubchannelPacket(s, drive, c);
    case 0x45:
    case 0x47: {
        if (!MediumReady(s, drive, c.Sense))
            return false;
        std::uint32_t from, to;
        if (op == 0x47) {
            from = FromMsf(c.Cdb[3], c.Cdb[4], c.Cdb[5]);
            to = FromMsf(c.Cdb[6], c.Cdb[7], c.Cdb[8]);
        } else {
            from = Lsn(c.Cdb + 2);
            // PLAY AUDIO(10) gives a start and a length, while the MSF form gives two addresses;
            // both become a range whose end is not played.
            to = from + (std::uint32_t(c.Cdb[7]) << 8 | c.Cdb[8]);
        }
        c.What += " from=" + std::to_string(from) + " to=" + std::to_string(to);
        return StartPlay(s, drive, from, to, c.Sense);
    }
    case 0x4B: {
        const bool resume = c.Cdb[8] & 1;
        c.What += resume ? " resume" : " pause";
        if (!MediumReady(s, drive, c.Sense))
            return false;
        Pause(s, drive, resume);
        return true;
    }
    case 0x4E:
        if (!MediumReady(s, drive, c.Sense))
            return false;
        Stop(s, drive);
        return true;
    case 0xBB: {
        const std::uint32_t read = std::uint32_t(c.Cdb[2]) << 8 | c.Cdb[3];
        c.What += " read=" + std::to_string(read);
        // The command speaks in kB/s, about 176 for each x, and half of that is added to round:
        // 1411 gives 8 and 706 gives 4. 0xFFFF asks for the drive's best, and anything below 1x
        // counts as 1.
        drive.Speed = read == 0xFFFF ? 0 : std::max<int>(1, static_cast<int>((read + 88) / 176));
        return true;
    }
    case 0x46: {
        // Feature header: the current profile is CD-ROM, or none without a disc.
        std::uint8_t out[8] = {};
        Put32(out, 4);
        Put16(out + 6, DiscIn(s, drive) ? 0x0008 : 0x0000);
        return copy(out, sizeof out);
    }
    case 0x4A: {
        std::uint8_t out[8] = { 0, 6, 0x04, 0x10 };
        // Bit 0 tells that the tray is open, bit 1 that a disc is in. The event code in byte 4
        // stays 0, so this reports the state without reporting a change.
        out[5] = static_cast<std::uint8_t>((drive.TrayOpen ? 1 : 0) | (DiscIn(s, drive) ? 2 : 0));
        return copy(out, sizeof out);
    }
    case 0x51: {
        if (!MediumReady(s, drive, c.Sense))
            return false;
        const TDisc& disc = *DiscIn(s, drive);
        std::uint8_t out[34] = {};
        // The length leaves out its own two bytes, so 34 bytes are announced as 32.
        Put16(out, 32);
        out[2] = 0x0E; // complete, last session complete
        out[3] = static_cast<std::uint8_t>(disc.FirstTrack);
        out[4] = static_cast<std::uint8_t>(disc.Sessions());
        out[5] = static_cast<std::uint8_t>(disc.FirstTrack);
        out[6] = static_cast<std::uint8_t>(disc.FirstTrack + disc.Tracks.size() - 1);
        return copy(out, sizeof out);
    }
    case 0x5A:
    case 0x1A: {
        // The capabilities page: plays audio, reads CD-DA accurately, ejects, changes speed.
        std::uint8_t out[8 + 30] = {};
        // An 8-byte header and a page of 30 bytes: the header says 36, without its own two bytes,
        // and the page says 28, without its first two.
        Put16(out, sizeof out - 2);
        std::uint8_t* page = out + 8;
        page[0] = 0x2A;
        page[1] = 28;
        page[2] = 0x03;
        page[4] = 0x71; // audio play, multisession, mode 2 forms
        page[5] = 0x73; // CD-DA commands, accurate stream, R-W, C2
        page[6] = 0x29; // lock, eject, tray
        page[7] = 0x03;
        // Speeds are given in kB/s at 176 for each x. With 16 as the highest offered, the maximum
        // is 2816.
        Put16(page + 8, static_cast<std::uint32_t>(OfferedSpeed(drive.Config, 0) * 176));
        // The current read speed: MMC-3 calls it obsolete, and drives go on giving it.
        Put16(page + 14, static_cast<std::uint32_t>(OfferedSpeed(drive.Config, drive.Speed) * 176));
        return copy(out, sizeof out);
    }
    default:
        // 05/20/00 is "invalid command operation code", the answer of a drive that does not know a
        // command.
        c.Sense = { 0x05, 0x20, 0x00 };
        return false;
    }
}

void FillSense(const TSense& sense, std::uint8_t* out, std::size_t size)
{
    std::uint8_t fixed[18] = {};
    // The fixed sense format. The top bit tells that the information bytes, here the sector at
    // fault, hold something.
    fixed[0] = static_cast<std::uint8_t>(0x70 | (sense.InformationValid ? 0x80 : 0));
    fixed[2] = sense.Key;
    Put32(fixed + 3, sense.Information);
    fixed[7] = 10;
    fixed[12] = sense.Asc;
    fixed[13] = sense.Ascq;
    // The caller's buffer is cleared to its full size first, then receives as much of the 18 bytes
    // as fits.
    std::memset(out, 0, size);
    std::memcpy(out, fixed, std::min(size, sizeof fixed));
}

// --- the ioctls ---------------------------------------------------------------------------------

const char* ErrorName(int error)
{
    // For the log alone. An error not listed reads as EIO, so a new error code used in Ioctl needs
    // a line here to show up under its own name.
    switch (error) {
    case ENODEV:
        return "ENODEV";
    case ENOMEDIUM:
        return "ENOMEDIUM";
    case EINVAL:
        return "EINVAL";
    case ENOTTY:
        return "ENOTTY";
    case EFAULT:
        return "EFAULT";
    default:
        return "EIO";
    }
}

const char* IoctlName(unsigned long request)
{
    switch (request) {
    case CDROM_DRIVE_STATUS:
        return "CDROM_DRIVE_STATUS";
    case CDROM_MEDIA_CHANGED:
        return "CDROM_MEDIA_CHANGED";
    case CDROM_TIMED_MEDIA_CHANGE:
        return "CDROM_TIMED_MEDIA_CHANGE";
    case CDROM_DISC_STATUS:
        return "CDROM_DISC_STATUS";
    case CDROM_GET_CAPABILITY:
        return "CDROM_GET_CAPABILITY";
    case CDROM_SELECT_SPEED:
        return "CDROM_SELECT_SPEED";
    case CDROM_LOCKDOOR:
        return "CDROM_LOCKDOOR";
    case CDROM_SET_OPTIONS:
        return "CDROM_SET_OPTIONS";
    case CDROM_CLEAR_OPTIONS:
        return "CDROM_CLEAR_OPTIONS";
    case CDROM_GET_MCN:
        return "CDROM_GET_MCN";
    case CDROM_SEND_PACKET:
        return "CDROM_SEND_PACKET";
    case CDROMREADTOCHDR:
        return "CDROMREADTOCHDR";
    case CDROMREADTOCENTRY:
        return "CDROMREADTOCENTRY";
    case CDROMMULTISESSION:
        return "CDROMMULTISESSION";
    case CDROMPLAYMSF:
        return "CDROMPLAYMSF";
    case CDROMPLAYTRKIND:
        return "CDROMPLAYTRKIND";
    case CDROMPAUSE:
        return "CDROMPAUSE";
    case CDROMRESUME:
        return "CDROMRESUME";
    case CDROMSTOP:
        return "CDROMSTOP";
    case CDROMSTART:
        return "CDROMSTART";
    case CDROMSUBCHNL:
        return "CDROMSUBCHNL";
    case CDROMEJECT:
        return "CDROMEJECT";
    case CDROMCLOSETRAY:
        return "CDROMCLOSETRAY";
    case CDROMVOLREAD:
        return "CDROMVOLREAD";
    case CDROMVOLCTRL:
        return "CDROMVOLCTRL";
    case CDROMREADAUDIO:
        return "CDROMREADAUDIO";
    case CDROMRESET:
        return "CDROMRESET";
    case DVD_READ_STRUCT:
        return "DVD_READ_STRUCT";
    case SG_IO:
        return "SG_IO";
    case SG_GET_VERSION_NUM:
        return "SG_GET_VERSION_NUM";
    case SCSI_IOCTL_GET_BUS_NUMBER:
        return "SCSI_IOCTL_GET_BUS_NUMBER";
    case SCSI_IOCTL_GET_IDLUN:
        return "SCSI_IOCTL_GET_IDLUN";
    default:
        return nullptr;
    }
}

// What one ioctl comes to. It is worked out under the lock, then slept on and logged by ioctl
// after the lock was released, so it holds copies and no pointers into the state. Error counts
// when Result is negative.
struct TIoctlAnswer {
    int Result = 0;
    int Error = 0;
    std::string What; // for the log, after the call's name
    std::string Answer; // for the log; empty: the result
    int DelayMs = 0;
};

// Runs a packet from CDROM_SEND_PACKET or SG_IO on the drive.
TIoctlAnswer RunPacket(TState& s, TDrive& drive, const std::uint8_t* cdb, std::uint8_t* buffer,
    std::uint32_t length, std::uint8_t* senseOut, std::size_t senseSize, bool sg, sg_io_hdr* header)
{
    TIoctlAnswer a;
    static std::uint8_t scratch[1];
    // A command without a data buffer gets a length of 0 and a pointer to one spare byte, so that
    // the copies of zero bytes still have a valid address.
    TCommand c { cdb, buffer ? buffer : scratch, buffer ? length : 0 };
    const bool ok = Packet(s, drive, c);
    a.What = c.What;
    a.DelayMs = c.DelayMs;
    if (senseOut && senseSize)
        FillSense(ok ? TSense {} : c.Sense, senseOut, senseSize);
    // With SG_IO the call itself succeeds even if the drive refused the command; the refusal is in
    // the header. Status 2 is CHECK CONDITION, the masked status is the same shifted right by one,
    // and 0x08 says that sense data is there.
    if (sg) {
        header->status = ok ? 0 : 2;
        header->masked_status = ok ? 0 : 1;
        header->sb_len_wr = ok ? 0 : static_cast<std::uint8_t>(std::min<std::size_t>(senseSize, 18));
        header->driver_status = ok ? 0 : 0x08;
        header->host_status = 0;
        // The part of the buffer that was not filled: with 96 bytes asked for and 36 given, 60. It
        // cannot go below 0, as the transfer is limited to the length first.
        header->resid = static_cast<int>(length - std::min(length, c.Transferred));
        header->duration = static_cast<unsigned>(c.DelayMs);
        a.Answer = ok ? "ok" : "check " + SenseText(c.Sense);
        return a;
    }
    if (!ok) {
        a.Result = -1;
        // CDROM_SEND_PACKET does fail as a call. Sense 02/3A, no medium, has its own error, and
        // the rest become EIO.
        a.Error = c.Sense.Key == 0x02 && c.Sense.Asc == 0x3A ? ENOMEDIUM : EIO;
        a.Answer = "check " + SenseText(c.Sense);
    } else {
        a.Answer = "ok";
    }
    return a;
}

// Answers one request on a drive that is still plugged in; ioctl has checked that and holds the
// lock. Results are written to arg here, before the delay in the answer is slept.
TIoctlAnswer Ioctl(TState& s, TDrive& drive, unsigned long request, void* arg)
{
    TIoctlAnswer a;
    auto fail = [&](int error) {
        a.Result = -1;
        a.Error = error;
    };
    const TDisc* disc = DiscIn(s, drive);
    // The ioctls that reach the medium answer as the kernel does without one, or while the drive
    // is becoming ready.
    auto medium = [&] {
        // An open tray ends up here as well, because DiscIn gives null for it.
        if (!disc) {
            fail(ENOMEDIUM);
            return false;
        }
        if (!Ready(s, drive)) {
            fail(EIO);
            return false;
        }
        return true;
    };
    switch (request) {
    case CDROM_DRIVE_STATUS:
        // The tray is asked first, as an open one also leaves disc null and would read as "no
        // disc".
        a.Result = drive.TrayOpen ? CDS_TRAY_OPEN
            : !disc               ? CDS_NO_DISC
            : !Ready(s, drive)    ? CDS_DRIVE_NOT_READY
                                  : CDS_DISC_OK;
        break;
    case CDROM_MEDIA_CHANGED:
        a.Result = drive.MediaChanged ? 1 : 0;
        drive.MediaChanged = false;
        break;
    case CDROM_TIMED_MEDIA_CHANGE: {
        auto* info = static_cast<cdrom_timed_media_change_info*>(arg);
        if (!info) {
            fail(EFAULT);
            break;
        }
        // Here the caller keeps the time of the last change it knows of, so several programs can
        // each notice the same change. The time is handed back, and a second call with the same
        // structure reports nothing new.
        info->media_flags = info->last_media_change < drive.ChangedAtMs ? MEDIA_CHANGED_FLAG : 0;
        info->last_media_change = drive.ChangedAtMs;
        break;
    }
    case CDROM_DISC_STATUS: {
        if (drive.TrayOpen) {
            a.Result = CDS_TRAY_OPEN;
            break;
        }
        if (!disc) {
            a.Result = CDS_NO_DISC;
            break;
        }
        const bool audio
            = std::any_of(disc->Tracks.begin(), disc->Tracks.end(), [](const TTrack& t) { return t.Audio; });
        const bool data
            = std::any_of(disc->Tracks.begin(), disc->Tracks.end(), [](const TTrack& t) { return !t.Audio; });
        // Told from the tracks alone, without asking whether the drive is ready.
        a.Result = audio && data ? CDS_MIXED : audio ? CDS_AUDIO : CDS_DATA_1;
        break;
    }
    case CDROM_GET_CAPABILITY:
        a.Result = CDC_CLOSE_TRAY | CDC_OPEN_TRAY | CDC_LOCK | CDC_SELECT_SPEED | CDC_MULTI_SESSION | CDC_MCN
            | CDC_MEDIA_CHANGED | CDC_PLAY_AUDIO | CDC_RESET | CDC_DRIVE_STATUS | CDC_GENERIC_PACKET;
        break;
    case CDROM_SELECT_SPEED:
        a.What = std::to_string(reinterpret_cast<long>(arg));
        // For this request arg is the number itself and not an address. 0 and below select the
        // drive's own speed.
        drive.Speed = static_cast<int>(std::max(0L, reinterpret_cast<long>(arg)));
        break;
    case CDROM_LOCKDOOR:
    case CDROM_SET_OPTIONS:
    case CDROM_CLEAR_OPTIONS:
    case CDROMRESET:
        a.What = std::to_string(reinterpret_cast<long>(arg));
        break;
    case CDROM_GET_MCN:
        if (medium())
            std::memset(arg, 0, sizeof(cdrom_mcn));
        break;
    case CDROMREADTOCHDR: {
        if (!medium())
            break;
        // Only the header takes toc-ms; the entries read after it come without delay.
        a.DelayMs = drive.Config.TocMs;
        auto* header = static_cast<cdrom_tochdr*>(arg);
        header->cdth_trk0 = static_cast<std::uint8_t>(disc->FirstTrack);
        header->cdth_trk1 = static_cast<std::uint8_t>(disc->FirstTrack + disc->Tracks.size() - 1);
        break;
    }
    case CDROMREADTOCENTRY: {
        if (!medium())
            break;
        auto* entry = static_cast<cdrom_tocentry*>(arg);
        a.What = entry->cdte_track == CDROM_LEADOUT ? "leadout" : std::to_string(entry->cdte_track);
        std::uint32_t lsn;
        bool audio;
        // The lead-out has no track of its own and takes the kind of the last one.
        if (entry->cdte_track == CDROM_LEADOUT) {
            lsn = disc->LeadOut();
            audio = disc->Tracks.back().Audio;
        } else {
            // Track numbers start at the disc's first track. With first-track 5 and three tracks,
            // 5 to 7 are found, and 4 and 8 give EINVAL.
            const int index = entry->cdte_track - disc->FirstTrack;
            if (index < 0 || index >= static_cast<int>(disc->Tracks.size())) {
                fail(EINVAL);
                break;
            }
            lsn = disc->Tracks[static_cast<std::size_t>(index)].Start;
            audio = disc->Tracks[static_cast<std::size_t>(index)].Audio;
        }
        entry->cdte_adr = 1;
        entry->cdte_ctrl = audio ? 0 : CDROM_DATA_TRACK;
        entry->cdte_datamode = audio ? 0 : 1;
        if (entry->cdte_format == CDROM_MSF) {
            Msf(lsn, entry->cdte_addr.msf.minute, entry->cdte_addr.msf.second, entry->cdte_addr.msf.frame);
        } else {
            // Any format but MSF is answered as a sector number, and the field is set to say so,
            // so the caller does not misread the address.
            entry->cdte_format = CDROM_LBA;
            entry->cdte_addr.lba = static_cast<int>(lsn);
        }
        break;
    }
    case CDROMMULTISESSION: {
        if (!medium())
            break;
        auto* ms = static_cast<cdrom_multisession*>(arg);
        // A disc with one session gives 0 and no flag. With more, it is the start of the last
        // session's first track, where a file system on such a disc is looked for.
        std::uint32_t lsn = 0;
        if (disc->Sessions() > 1)
            for (const TTrack& t : disc->Tracks)
                if (t.Session == disc->Sessions()) {
                    lsn = t.Start;
                    break;
                }
        ms->xa_flag = disc->Sessions() > 1 ? 1 : 0;
        if (ms->addr_format == CDROM_MSF) {
            Msf(lsn, ms->addr.msf.minute, ms->addr.msf.second, ms->addr.msf.frame);
        } else {
            ms->addr_format = CDROM_LBA;
            ms->addr.lba = static_cast<int>(lsn);
        }
        a.What = std::to_string(lsn);
        break;
    }
    case CDROMPLAYMSF: {
        if (!medium())
            break;
        const auto* msf = static_cast<const cdrom_msf*>(arg);
        const std::uint32_t from = FromMsf(msf->cdmsf_min0, msf->cdmsf_sec0, msf->cdmsf_frame0);
        const std::uint32_t to = FromMsf(msf->cdmsf_min1, msf->cdmsf_sec1, msf->cdmsf_frame1);
        a.What = "from=" + std::to_string(from) + " to=" + std::to_string(to);
        TSense sense;
        // The ioctl has no room for sense data, so an address off the disc and a refused play both
        // become EIO.
        if (!StartPlay(s, drive, from, to, sense))
            fail(EIO);
        break;
    }
    case CDROMPLAYTRKIND: {
        if (!medium())
            break;
        const auto* ti = static_cast<const cdrom_ti*>(arg);
        const int first = ti->cdti_trk0 - disc->FirstTrack;
        const int last = ti->cdti_trk1 - disc->FirstTrack;
        const int count = static_cast<int>(disc->Tracks.size());
        // The first track has to exist, but a last one past the end is cut to the disc's last
        // track. On a disc with tracks 1 to 3, asking for 2 to 99 plays 2 and 3.
        if (first < 0 || first >= count || last < first) {
            fail(EINVAL);
            break;
        }
        const TTrack& end = disc->Tracks[static_cast<std::size_t>(std::min(last, count - 1))];
        TSense sense;
        if (!StartPlay(
                s, drive, disc->Tracks[static_cast<std::size_t>(first)].Start, end.Start + end.Length, sense))
            fail(EIO);
        break;
    }
    case CDROMPAUSE:
    case CDROMRESUME:
        if (medium())
            Pause(s, drive, request == CDROMRESUME);
        break;
    // The kernel sends START STOP UNIT for both (immediate, no eject): a stop halts the motor.
    case CDROMSTOP:
        if (medium()) {
            // The play is ended before the motor, which keeps its place for later subchannel
            // reads.
            Stop(s, drive);
            StopMotor(s, drive);
        }
        break;
    case CDROMSTART:
        if (medium())
            StartMotor(s, drive);
        break;
    case CDROMSUBCHNL: {
        if (!medium())
            break;
        if (drive.SubchannelFailsLeft > 0) {
            --drive.SubchannelFailsLeft;
            fail(EIO);
            break;
        }
        auto* sub = static_cast<cdrom_subchnl*>(arg);
        std::uint32_t position = 0;
        // Has to come before the track lookup, because it sets position; it also uses up a
        // completion that was waiting to be told.
        sub->cdsc_audiostatus = AudioStatus(s, drive, position);
        const TTrack* track = disc->TrackAt(position);
        sub->cdsc_adr = 1;
        sub->cdsc_ctrl = track && !track->Audio ? CDROM_DATA_TRACK : 0;
        sub->cdsc_trk
            = static_cast<std::uint8_t>(track ? disc->FirstTrack + (track - disc->Tracks.data()) : 0);
        sub->cdsc_ind = 1;
        // Outside any track the number is 0 and so is the time within it, while the absolute
        // position is still given.
        const std::uint32_t relative = track ? position - track->Start : 0;
        if (sub->cdsc_format == CDROM_MSF) {
            Msf(position, sub->cdsc_absaddr.msf.minute, sub->cdsc_absaddr.msf.second,
                sub->cdsc_absaddr.msf.frame);
            sub->cdsc_reladdr.msf.minute = static_cast<std::uint8_t>(relative / (60 * 75));
            sub->cdsc_reladdr.msf.second = static_cast<std::uint8_t>(relative / 75 % 60);
            sub->cdsc_reladdr.msf.frame = static_cast<std::uint8_t>(relative % 75);
        } else {
            sub->cdsc_absaddr.lba = static_cast<int>(position);
            sub->cdsc_reladdr.lba = static_cast<int>(relative);
        }
        a.Answer = "status=" + std::to_string(sub->cdsc_audiostatus) + " at=" + std::to_string(position);
        break;
    }
    case CDROMEJECT:
        Eject(s, drive, true);
        break;
    case CDROMCLOSETRAY:
        Eject(s, drive, false);
        break;
    case CDROMVOLREAD: {
        auto* volume = static_cast<cdrom_volctrl*>(arg);
        // A fixed answer: full volume on the first two channels. CDROMVOLCTRL is accepted and
        // changes nothing that this reports.
        volume->channel0 = volume->channel1 = 255;
        volume->channel2 = volume->channel3 = 0;
        break;
    }
    case CDROMVOLCTRL:
        break;
    case CDROMREADAUDIO: {
        if (!medium())
            break;
        auto* ra = static_cast<cdrom_read_audio*>(arg);
        const std::uint32_t lsn = ra->addr_format == CDROM_MSF
            ? FromMsf(ra->addr.msf.minute, ra->addr.msf.second, ra->addr.msf.frame)
            : static_cast<std::uint32_t>(ra->addr.lba);
        // ReadSectors checks against this length, which is worked out from the same frame count,
        // as the structure does not state the size of its buffer.
        TCommand c { nullptr, ra->buf, static_cast<std::uint32_t>(ra->nframes) * SectorBytes };
        a.What = "lba=" + std::to_string(lsn) + " blocks=" + std::to_string(ra->nframes);
        const bool ok
            = ReadSectors(s, drive, c, lsn, static_cast<std::uint32_t>(ra->nframes), SectorBytes, false, 1);
        a.DelayMs = c.DelayMs;
        if (!ok) {
            fail(EIO);
            a.Answer = "check " + SenseText(c.Sense);
        }
        break;
    }
    case CDROM_SEND_PACKET: {
        auto* cgc = static_cast<cdrom_generic_command*>(arg);
        const auto answer = RunPacket(s, drive, cgc->cmd, cgc->buffer, cgc->buflen,
            reinterpret_cast<std::uint8_t*>(cgc->sense), cgc->sense ? sizeof(request_sense) : 0, false,
            nullptr);
        // The SCSI status for the caller, 2 for CHECK CONDITION. The answer is returned at once so
        // that its log texts and delay are kept.
        cgc->stat = answer.Result == 0 ? 0 : 2;
        return answer;
    }
    case SG_IO: {
        auto* header = static_cast<sg_io_hdr*>(arg);
        // Takes the 'S' interface with one plain buffer. A scatter list is refused, since the
        // packet code writes to a single block of memory.
        if (header->interface_id != 'S' || header->iovec_count != 0 || !header->cmdp) {
            fail(EINVAL);
            break;
        }
        auto answer = RunPacket(s, drive, header->cmdp, static_cast<std::uint8_t*>(header->dxferp),
            header->dxfer_len, header->sbp, header->mx_sb_len, true, header);
        answer.What = "sg " + answer.What;
        return answer;
    }
    case SG_GET_VERSION_NUM:
        *static_cast<int*>(arg) = 30527;
        break;
    case DVD_READ_STRUCT:
        // A CD: the drive refuses the DVD structure.
        fail(EIO);
        break;
    default:
        fail(ENOTTY);
        break;
    }
    return a;
}

// --- the calls ----------------------------------------------------------------------------------

bool Absolute(const char* path)
{
    // The calls with a directory descriptor use this, because a drive is known by its full path;
    // relative paths go to the system as they are.
    return path && path[0] == '/';
}

bool EmptyPath(const char* path)
{
    return path && !path[0];
}

// Opens a fake descriptor for the drive at path; false: not ours.
bool FakeOpen(const char* path, int flags, int& result)
{
    TState& s = State();
    std::lock_guard lock(s.Mutex);
    bool hidden = false;
    const long index = DriveAt(s, path, hidden);
    if (index < 0) {
        if (!hidden)
            return false;
        result = -1;
        // Just the paths the scenario has named are logged as missing. A program probing for other
        // CD devices gets ENOENT without filling the log.
        if (std::find(s.DrivePaths.begin(), s.DrivePaths.end(), path) != s.DrivePaths.end())
            Log(s, NowMs(s), path, "open = ENOENT");
        errno = ENOENT;
        return true;
    }
    // /dev/null provides a real descriptor, so the number cannot clash with one the system gives
    // out, and calls this library does not replace still find something open. Close-on-exec is
    // kept as asked. The disc is not looked at, so opening works with an empty drive.
    const int fd = RealOpen()("/dev/null", O_RDONLY | (flags & O_CLOEXEC));
    result = fd;
    if (fd >= 0)
        s.Fds[fd] = { static_cast<std::size_t>(index), s.Drives[static_cast<std::size_t>(index)].Plug };
    std::string mode = (flags & O_ACCMODE) == O_RDWR ? "O_RDWR"
        : (flags & O_ACCMODE) == O_WRONLY            ? "O_WRONLY"
                                                     : "O_RDONLY";
    if (flags & O_NONBLOCK)
        mode += "|O_NONBLOCK";
    if (flags & O_EXCL)
        mode += "|O_EXCL";
    Log(s, NowMs(s), path, "open " + mode + " = " + std::to_string(fd));
    return true;
}

// The drive of a fake descriptor, under the lock; -1: not ours. gone: the device it was opened
// on has been unplugged.
TFakeFd* FakeFd(TState& s, int fd, bool& gone)
{
    gone = false;
    if (fd < 0 || !Active(s))
        return nullptr;
    // Looked up before Refresh, so calls on ordinary descriptors do not cost a look at the
    // scenario file.
    auto it = s.Fds.find(fd);
    if (it == s.Fds.end())
        return nullptr;
    Refresh(s);
    // A stale entry's index may name a drive of the newer scenario, so it must not be used to look
    // one up.
    if (it->second.Stale || it->second.Drive >= s.Drives.size()) {
        gone = true;
        return &it->second;
    }
    const TDrive& drive = s.Drives[it->second.Drive];
    // A drive that was unplugged and plugged in again has a new number, so the old descriptor
    // stays dead while a newly opened one works.
    gone = drive.Plug == 0 || drive.Plug != it->second.Plug;
    return &it->second;
}

int StatPath(const char* path, struct stat* st, bool& handled)
{
    TState& s = State();
    std::lock_guard lock(s.Mutex);
    bool hidden = false;
    const long index = DriveAt(s, path, hidden);
    // The result counts only when handled is set; the 0 at the end just means that the system
    // should be asked.
    handled = index >= 0 || hidden;
    if (index >= 0) {
        FillStat(st, static_cast<std::size_t>(index));
        return 0;
    }
    if (hidden) {
        errno = ENOENT;
        return -1;
    }
    return 0;
}

bool StatFd(int fd, struct stat* st)
{
    TState& s = State();
    std::lock_guard lock(s.Mutex);
    bool gone = false;
    TFakeFd* fake = FakeFd(s, fd, gone);
    if (!fake)
        return false;
    // Whether the device is gone makes no difference here: a descriptor that is still open goes on
    // being described as the block device it was opened as.
    FillStat(st, fake->Drive);
    return true;
}

} // namespace

// --- the library's own interface ------------------------------------------------------------------

extern "C" void PelmoraFakeDriveUse(const char* scenarioPath, const char* logPath)
{
    TState& s = State();
    std::lock_guard lock(s.Mutex);
    // Keeps the environment from being read later and replacing these paths. A null scenario path
    // turns the fake drive off.
    s.EnvironmentRead = true;
    s.ScenarioPath = scenarioPath ? scenarioPath : "";
    s.LogPath = logPath ? logPath : "";
    if (s.LogFd >= 0)
        close(s.LogFd);
    s.LogFd = -1;
    // Makes the next look read the file even if its details match those of the file read before.
    s.ScenarioSeen = false;
    s.Scenario = {};
    s.Drives.clear();
    s.DrivePaths.clear();
    // Descriptors of an earlier scenario's drives answer as unplugged from now on.
    for (auto& [fd, fake] : s.Fds)
        fake.Stale = true;
}

extern "C" void PelmoraFakeDriveSetClock(
    std::int64_t (*nowMs)(void* context), void (*sleepMs)(void* context, int ms), void* context)
{
    TState& s = State();
    std::lock_guard lock(s.Mutex);
    // The functions and their context change together under the lock, so one is not called with
    // the other's context. Null functions bring back the system's clock and sleep.
    s.NowHook = nowMs;
    s.SleepHook = sleepMs;
    s.HookContext = context;
}

// --- the system calls it stands in for ------------------------------------------------------------

namespace {

// stat, lstat and their 64-bit forms (one layout on 64-bit systems): a drive's path answers as a
// block device, a CD path without one as absent, anything else as the system has it.
template <typename TStatT> int StatCall(int (*real)(const char*, TStatT*), const char* path, TStatT* st)
{
    // The cast in the call below fills one structure as the other, which works only while both
    // have the same size.
    static_assert(sizeof(TStatT) == sizeof(struct stat));
    bool handled = false;
    const int result = StatPath(path, reinterpret_cast<struct stat*>(st), handled);
    return handled ? result : real(path, st);
}

int OpenCall(const char* name, const char* path, int flags, mode_t mode)
{
    int result;
    // FakeOpen sets result whenever it returns true, a refusal included, so it is not read unset.
    if (FakeOpen(path, flags, result))
        return result;
    static TOpen real = Real<TOpen>("open");
    static TOpen real64 = Real<TOpen>("open64");
    return (std::strcmp(name, "open64") == 0 ? real64 : real)(path, flags, mode);
}

// openat and openat64: a drive's absolute path opens the drive.
int OpenAtCall(TOpenAt real, int dirfd, const char* path, int flags, mode_t mode)
{
    int result;
    if (Absolute(path) && FakeOpen(path, flags, result))
        return result;
    return real(dirfd, path, flags, mode);
}

mode_t ModeOf(int flags, va_list& args)
{
    // The mode may be read only when the caller passed one. O_TMPFILE is made of several bits, one
    // of them shared with O_DIRECTORY, so the whole mask is compared; testing for any bit would
    // read an argument that is not there.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenCall("open", path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return OpenCall("open64", path, flags, mode);
}

// The C library's fortified headers turn an open without a mode into this call. Without it, a
// program built that way would get past the fake drive.
int __open_2(const char* path, int flags)
{
    return OpenCall("open", path, flags, 0);
}

int __open64_2(const char* path, int flags)
{
    return OpenCall("open64", path, flags, 0);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    static TOpenAt real = Real<TOpenAt>("openat");
    return OpenAtCall(real, dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    static TOpenAt real = Real<TOpenAt>("openat64");
    return OpenAtCall(real, dirfd, path, flags, mode);
}

int close(int fd)
{
    {
        TState& s = State();
        std::lock_guard lock(s.Mutex);
        // The entry goes before the real close. The other way round, another thread could be given
        // the same number for a file of its own in between and have it taken for a drive.
        auto it = s.Fds.find(fd);
        if (it != s.Fds.end()) {
            // A stale descriptor is closed without a log line, as its index may belong to a drive
            // of the newer scenario.
            if (!it->second.Stale && it->second.Drive < s.DrivePaths.size())
                Log(s, NowMs(s), s.DrivePaths[it->second.Drive], "close");
            s.Fds.erase(it);
        }
    }
    static TClose real = Real<TClose>("close");
    return real(fd);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    // Read as a pointer for any request; those that take a number have it turned back in Ioctl.
    void* arg = va_arg(args, void*);
    va_end(args);
    TState& s = State();
    TIoctlAnswer answer;
    std::string path;
    std::int64_t at = 0;
    bool fake = false;
    bool gone = false;
    {
        std::lock_guard lock(s.Mutex);
        if (TFakeFd* f = FakeFd(s, fd, gone)) {
            fake = true;
            path = f->Drive < s.DrivePaths.size() ? s.DrivePaths[f->Drive] : "?";
            // The time of the call's start. The line is written after the delay but carries this
            // time, so lines in the log may stand out of order.
            at = NowMs(s);
            if (gone) {
                answer.Result = -1;
                answer.Error = ENODEV;
            } else {
                answer = Ioctl(s, s.Drives[f->Drive], request, arg);
            }
        }
    }
    if (!fake) {
        static TIoctl real = Real<TIoctl>("ioctl");
        return real(fd, request, arg);
    }
    // Slept with the lock released, so that other threads can go on using the drives. The answer
    // stands by then; what changes during the sleep no longer affects it.
    SleepMs(answer.DelayMs);
    {
        std::lock_guard lock(s.Mutex);
        const char* name = IoctlName(request);
        char number[24];
        if (!name) {
            std::snprintf(number, sizeof number, "0x%lx", request);
            name = number;
        }
        // A command packet is logged as "packet" and its command, such as "packet READ_CD lba=0
        // blocks=16 = ok". On an unplugged drive no command was run, so there the ioctl's own name
        // is logged.
        const bool packet = (request == CDROM_SEND_PACKET || request == SG_IO) && !gone;
        std::string line = packet ? "packet" : std::string("ioctl ") + name;
        if (!answer.What.empty())
            line += " " + answer.What;
        line += " = ";
        // A refusal that has sense data is logged by it, such as "check 03/11/05", which says more
        // than the EIO the caller sees. Other failures are logged by their error's name.
        if (answer.Result < 0 && answer.Answer.rfind("check", 0) != 0)
            line += ErrorName(answer.Error);
        else if (!answer.Answer.empty())
            line += answer.Answer;
        else
            line += std::to_string(answer.Result);
        Log(s, at, path, line);
    }
    // Set last, as the sleep and the log may change errno on the way.
    if (answer.Result < 0)
        errno = answer.Error;
    return answer.Result;
}

int stat(const char* path, struct stat* st)
{
    static auto real = Real<int (*)(const char*, struct stat*)>("stat");
    return StatCall(real, path, st);
}

int stat64(const char* path, struct stat64* st)
{
    static auto real = Real<int (*)(const char*, struct stat64*)>("stat64");
    return StatCall(real, path, st);
}

int lstat(const char* path, struct stat* st)
{
    static auto real = Real<int (*)(const char*, struct stat*)>("lstat");
    return StatCall(real, path, st);
}

int lstat64(const char* path, struct stat64* st)
{
    static auto real = Real<int (*)(const char*, struct stat64*)>("lstat64");
    return StatCall(real, path, st);
}

int fstat(int fd, struct stat* st)
{
    if (StatFd(fd, st))
        return 0;
    static TFstat real = Real<TFstat>("fstat");
    return real(fd, st);
}

int fstat64(int fd, struct stat64* st)
{
    if (StatFd(fd, reinterpret_cast<struct stat*>(st)))
        return 0;
    static auto real = Real<int (*)(int, struct stat64*)>("fstat64");
    return real(fd, st);
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags)
{
    // An absolute path makes the directory descriptor irrelevant, so it can be looked up among the
    // drives. An empty path with AT_EMPTY_PATH asks about dirfd itself, which may be a fake
    // descriptor.
    if (Absolute(path)) {
        bool handled = false;
        const int result = StatPath(path, st, handled);
        if (handled)
            return result;
    } else if ((flags & AT_EMPTY_PATH) && EmptyPath(path) && StatFd(dirfd, st)) {
        return 0;
    }
    static auto real = Real<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return real(dirfd, path, st, flags);
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags)
{
    if (Absolute(path)) {
        bool handled = false;
        const int result = StatPath(path, reinterpret_cast<struct stat*>(st), handled);
        if (handled)
            return result;
    } else if ((flags & AT_EMPTY_PATH) && EmptyPath(path)
        && StatFd(dirfd, reinterpret_cast<struct stat*>(st))) {
        return 0;
    }
    static auto real = Real<int (*)(int, const char*, struct stat64*, int)>("fstatat64");
    return real(dirfd, path, st, flags);
}

int statx(int dirfd, const char* path, int flags, unsigned int mask, struct statx* st)
{
    // The answer is first made as an ordinary stat, so that statx agrees with the other calls, and
    // is then copied field by field because the layout differs.
    struct stat plain {};
    bool handled = false;
    int result = 0;
    if (Absolute(path)) {
        result = StatPath(path, &plain, handled);
    } else if ((flags & AT_EMPTY_PATH) && EmptyPath(path) && StatFd(dirfd, &plain)) {
        handled = true;
    }
    if (!handled) {
        static auto real = Real<int (*)(int, const char*, int, unsigned int, struct statx*)>("statx");
        return real(dirfd, path, flags, mask, st);
    }
    if (result != 0)
        return result;
    std::memset(st, 0, sizeof *st);
    // The basic fields are reported as filled whatever mask was asked for. Size and times stay 0.
    st->stx_mask = STATX_BASIC_STATS;
    st->stx_mode = static_cast<std::uint16_t>(plain.st_mode);
    st->stx_nlink = 1;
    st->stx_ino = plain.st_ino;
    st->stx_blksize = 2048;
    st->stx_rdev_major = major(plain.st_rdev);
    st->stx_rdev_minor = minor(plain.st_rdev);
    st->stx_dev_major = major(plain.st_dev);
    st->stx_dev_minor = minor(plain.st_dev);
    return 0;
}

int access(const char* path, int mode)
{
    struct stat st {};
    bool handled = false;
    const int result = StatPath(path, &st, handled);
    // The mode is not looked at: a drive that is plugged in allows any access, and a hidden one
    // gives ENOENT.
    if (handled)
        return result;
    static auto real = Real<int (*)(const char*, int)>("access");
    return real(path, mode);
}

char* realpath(const char* path, char* resolved)
{
    struct stat st {};
    bool handled = false;
    const int result = StatPath(path, &st, handled);
    if (!handled) {
        static auto real = Real<char* (*)(const char*, char*)>("realpath");
        return real(path, resolved);
    }
    // StatPath has already set ENOENT. A drive's path is taken as resolved as it stands, without
    // following links.
    if (result != 0)
        return nullptr;
    // Without a buffer the result is allocated, and the caller frees it, as with the system's
    // realpath. A given buffer has to hold PATH_MAX bytes.
    if (!resolved)
        return strdup(path);
    std::snprintf(resolved, PATH_MAX, "%s", path);
    return resolved;
}

ssize_t readlink(const char* path, char* buffer, size_t size)
{
    struct stat st {};
    bool handled = false;
    const int result = StatPath(path, &st, handled);
    if (handled) {
        // Both cases fail. For a hidden path the ENOENT from StatPath is left in place.
        if (result == 0)
            errno = EINVAL; // a device node, not a link
        return -1;
    }
    static auto real = Real<ssize_t (*)(const char*, char*, size_t)>("readlink");
    return real(path, buffer, size);
}

off_t lseek(int fd, off_t offset, int whence)
{
    {
        TState& s = State();
        std::lock_guard lock(s.Mutex);
        bool gone = false;
        if (TFakeFd* f = FakeFd(s, fd, gone)) {
            if (gone) {
                errno = ENODEV;
                return -1;
            }
            const TDisc* disc = DiscIn(s, s.Drives[f->Drive]);
            // The device's size counts 2048 bytes for each sector up to the lead-out, audio
            // included: a lead-out of 225 gives 460800. An empty drive has size 0. Seeking just
            // moves the offset and neither needs a ready disc nor starts the motor.
            const off_t size = disc ? off_t(disc->LeadOut()) * DataBytes : 0;
            const off_t to = whence == SEEK_SET ? offset
                : whence == SEEK_CUR            ? f->Offset + offset
                                                : size + offset;
            if (to < 0) {
                errno = EINVAL;
                return -1;
            }
            f->Offset = to;
            return to;
        }
    }
    static auto real = Real<off_t (*)(int, off_t, int)>("lseek");
    return real(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence)
{
    // Passes through this library's own lseek, so both move the same offset; the two offset types
    // are alike on 64-bit systems.
    return lseek(fd, offset, whence);
}

// Reads of the block device: the user data of data sectors, from where the descriptor stands.
ssize_t read(int fd, void* buffer, size_t size)
{
    TState& s = State();
    std::string path;
    std::int64_t at = 0;
    ssize_t result = 0;
    int error = 0;
    int delay = 0;
    std::string answer;
    {
        std::lock_guard lock(s.Mutex);
        bool gone = false;
        TFakeFd* f = FakeFd(s, fd, gone);
        if (!f) {
            static auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
            return real(fd, buffer, size);
        }
        path = f->Drive < s.DrivePaths.size() ? s.DrivePaths[f->Drive] : "?";
        at = NowMs(s);
        TSense sense;
        if (gone) {
            result = -1;
            error = ENODEV;
            answer = "ENODEV";
        } else if (!MediumReady(s, s.Drives[f->Drive], sense)) {
            result = -1;
            // The same split as for packets: no medium has its own error, and a drive still
            // becoming ready gives EIO.
            error = sense.Asc == 0x3A ? ENOMEDIUM : EIO;
            answer = "check " + SenseText(sense);
        } else if (f->Offset % DataBytes != 0 || size % DataBytes != 0) {
            result = -1;
            error = EINVAL;
            answer = "EINVAL";
        } else {
            const auto lsn = static_cast<std::uint32_t>(f->Offset / DataBytes);
            const auto blocks = static_cast<std::uint32_t>(size / DataBytes);
            TCommand c { nullptr, static_cast<std::uint8_t*>(buffer), static_cast<std::uint32_t>(size) };
            if (ReadSectors(s, s.Drives[f->Drive], c, lsn, blocks, DataBytes, true, 2)) {
                result = static_cast<ssize_t>(c.Transferred);
                // The offset moves on after a success alone, so a failed read can be tried again
                // from the same place.
                f->Offset += result;
                answer = std::to_string(result);
            } else {
                result = -1;
                error = EIO;
                answer = "check " + SenseText(c.Sense);
            }
            // Taken for failures too, since a bad sector or a motor spinning up costs time before
            // the error is told.
            delay = c.DelayMs;
        }
    }
    SleepMs(delay);
    {
        std::lock_guard lock(s.Mutex);
        Log(s, at, path, "read " + std::to_string(size) + " = " + answer);
    }
    // Set after the sleep and the log, which might otherwise replace it.
    if (result < 0)
        errno = error;
    return result;
}

} // extern "C"
