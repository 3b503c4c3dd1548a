#pragma once
// Writing the fake drive's scenario and reading its log, for tests and benchmarks in C++ (the
// format is in FakeDrive.cpp): a table of discs and drives, written whole with one rename so that
// the drive never reads half of it; the samples the discs hold; the lines of the log.
#include "FakeDrive.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The samples of the fake discs: the sample's index from lsn 0 in the left channel's 16 bits,
// its high bits under the disc's seed (1..15) in the right, so no sample frame is silent and
// each names its own place.
constexpr std::uint32_t FakeSectorFrames = 588;

inline void FakeSample(int seed, std::uint64_t index, std::int16_t& left, std::int16_t& right)
{
    left = static_cast<std::int16_t>(static_cast<std::uint16_t>(index & 0xFFFF));
    right = static_cast<std::int16_t>(static_cast<std::uint16_t>(((index >> 16) & 0x0FFF) | (seed << 12)));
}

// Interleaved stereo samples of the sectors [fromLsn, toLsn).
inline std::vector<std::int16_t> FakeSamples(int seed, std::uint32_t fromLsn, std::uint32_t toLsn)
{
    std::vector<std::int16_t> samples;
    samples.reserve(std::size_t(toLsn - fromLsn) * FakeSectorFrames * 2);
    for (std::uint64_t i = std::uint64_t(fromLsn) * FakeSectorFrames;
        i < std::uint64_t(toLsn) * FakeSectorFrames; ++i) {
        std::int16_t left, right;
        FakeSample(seed, i, left, right);
        samples.push_back(left);
        samples.push_back(right);
    }
    return samples;
}

// What an output was given of a fake disc, sector by sector from lsn firstLsn on: sectors heard as
// silence in part or whole (the rest the disc's own), and sectors with anything else in them.
struct TFakeHeardSectors {
    TFakeHeardSectors(int seed, std::uint32_t firstLsn)
        : Seed(seed)
        , Index(std::uint64_t(firstLsn) * FakeSectorFrames)
    {
    }
    void Add(const std::int16_t* samples, std::size_t frames)
    {
        for (std::size_t i = 0; i < frames; ++i, ++Index) {
            std::int16_t left, right;
            FakeSample(Seed, Index, left, right);
            const bool own = samples[2 * i] == left && samples[2 * i + 1] == right;
            const bool silent = samples[2 * i] == 0 && samples[2 * i + 1] == 0;
            SectorOwn = SectorOwn && own;
            SectorSilent = SectorSilent && (own || silent);
            if ((Index + 1) % FakeSectorFrames == 0) {
                if (!SectorOwn)
                    ++(SectorSilent ? Silent : Wrong);
                SectorOwn = SectorSilent = true;
            }
        }
    }

    std::uint32_t Silent = 0;
    std::uint32_t Wrong = 0;

private:
    int Seed;
    std::uint64_t Index;
    bool SectorOwn = true, SectorSilent = true;
};

// A text as the scenario quotes it; bytes outside printable ASCII as \xNN, so that any encoding
// goes through.
inline std::string FakeQuote(const std::string& text)
{
    std::string quoted = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            quoted += hex;
        } else {
            quoted += static_cast<char>(c);
        }
    }
    return quoted + "\"";
}

struct TFakeTrack {
    bool Audio = true;
    std::uint32_t Sectors = 0;
    std::string Title, Performer, Label;
    bool NewSession = false; // the track opens a session of its own
};

inline TFakeTrack FakeAudio(std::uint32_t sectors, std::string title = {}, std::string performer = {})
{
    TFakeTrack track;
    track.Sectors = sectors;
    track.Title = std::move(title);
    track.Performer = std::move(performer);
    return track;
}

// A data track; newSession: it opens a session of its own (the data of an enhanced CD).
inline TFakeTrack FakeData(std::uint32_t sectors, std::string label = {}, bool newSession = false)
{
    TFakeTrack track;
    track.Audio = false;
    track.Sectors = sectors;
    track.Label = std::move(label);
    track.NewSession = newSession;
    return track;
}

struct TFakeDisc {
    std::string Name = "disc";
    int Seed = 1;
    int FirstTrack = 1;
    std::vector<TFakeTrack> Tracks;
    std::string Title, Performer;
    std::string Charset = "latin1"; // or ascii, msjis
    int Language = 0x09;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Bad; // lsn ranges, inclusive

    // Where each track starts (lsn), as the drive lays them out: one after the other from 0, a
    // new session 11400 sectors after the lead-out of the one before.
    std::vector<std::uint32_t> Starts() const
    {
        std::vector<std::uint32_t> starts;
        std::uint32_t at = 0;
        for (const TFakeTrack& t : Tracks) {
            if (t.NewSession && !starts.empty())
                at += 11400;
            starts.push_back(at);
            at += t.Sectors;
        }
        return starts;
    }
    std::uint32_t LeadOut() const { return Tracks.empty() ? 0 : Starts().back() + Tracks.back().Sectors; }
};

struct TFakeDriveSettings {
    std::string Path = "/dev/sr0";
    int Plug = 1;
    bool TrayOpen = false;
    std::string Disc = "disc"; // empty: none
    int Insert = 1;
    int ReadyAfterMs = 0;
    bool NotReady = false;
    int ReadMs = 0;
    int TocMs = 0;
    int BadReadMs = 0;
    int SubchannelFails = 0;
    bool PlayFails = false;
    std::vector<int> Speeds; // the read speeds offered; empty: 1 to 48
    bool ReadAtSpeed = false;
    int SpinUpMs = 0;
};

struct TFakeScenario {
    std::vector<TFakeDriveSettings> Drives;
    std::vector<TFakeDisc> Discs;

    std::string Text() const
    {
        std::ostringstream out;
        for (const TFakeDriveSettings& d : Drives) {
            out << "[drive " << d.Path << "]\n"
                << "plug " << d.Plug << "\ntray " << (d.TrayOpen ? "open" : "closed") << "\ndisc "
                << (d.Disc.empty() ? "none" : d.Disc) << "\ninsert " << d.Insert << "\nready-after-ms "
                << d.ReadyAfterMs << "\nnot-ready " << d.NotReady << "\nread-ms " << d.ReadMs << "\ntoc-ms "
                << d.TocMs << "\nbad-read-ms " << d.BadReadMs << "\nsubchannel-fails " << d.SubchannelFails
                << "\nplay-fails " << d.PlayFails << "\nread-at-speed " << d.ReadAtSpeed << "\nspin-up-ms "
                << d.SpinUpMs << "\n";
            if (!d.Speeds.empty()) {
                out << "speeds";
                for (int speed : d.Speeds)
                    out << " " << speed;
                out << "\n";
            }
            out << "\n";
        }
        for (const TFakeDisc& disc : Discs) {
            out << "[disc " << disc.Name << "]\nseed " << disc.Seed << "\nfirst-track " << disc.FirstTrack
                << "\ntext-charset " << disc.Charset << "\ntext-language " << disc.Language << "\n";
            if (!disc.Title.empty())
                out << "title " << FakeQuote(disc.Title) << "\n";
            if (!disc.Performer.empty())
                out << "performer " << FakeQuote(disc.Performer) << "\n";
            for (const TFakeTrack& t : disc.Tracks) {
                if (t.NewSession)
                    out << "session\n";
                out << "track " << (t.Audio ? "audio " : "data ") << t.Sectors;
                if (!t.Title.empty())
                    out << " title " << FakeQuote(t.Title);
                if (!t.Performer.empty())
                    out << " performer " << FakeQuote(t.Performer);
                if (!t.Label.empty())
                    out << " label " << FakeQuote(t.Label);
                out << "\n";
            }
            for (const auto& [from, to] : disc.Bad)
                out << "bad " << from << "-" << to << "\n";
            out << "\n";
        }
        return out.str();
    }

    // Written beside path and renamed over it: the drive sees the old scenario or the new one.
    bool Write(const std::string& path) const
    {
        const std::string temporary = path + ".new";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << Text();
            if (!out)
                return false;
        }
        return std::rename(temporary.c_str(), path.c_str()) == 0;
    }

    TFakeDriveSettings& Drive(const std::string& path = "/dev/sr0")
    {
        for (TFakeDriveSettings& d : Drives)
            if (d.Path == path)
                return d;
        Drives.push_back({});
        Drives.back().Path = path;
        return Drives.back();
    }
    TFakeDisc& Disc(const std::string& name = "disc")
    {
        for (TFakeDisc& d : Discs)
            if (d.Name == name)
                return d;
        Discs.push_back({});
        Discs.back().Name = name;
        return Discs.back();
    }
};

// One line of the log: "<ms> <drive> <call> [<what>] = <answer>", the call being "open",
// "close", "read", "ioctl NAME" or "packet COMMAND".
struct TFakeLogLine {
    std::int64_t Ms = 0;
    std::string Drive;
    std::string Call; // "ioctl CDROM_DRIVE_STATUS", "packet READ_CD", "open" ...
    std::string What; // what follows the call's name ("lba=150 blocks=25")
    std::string Answer;
    std::string Text; // the whole line
};

inline std::vector<TFakeLogLine> ReadFakeLog(const std::string& path)
{
    std::vector<TFakeLogLine> lines;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        TFakeLogLine line;
        line.Text = text;
        std::istringstream words(text);
        std::string call;
        words >> line.Ms >> line.Drive >> call;
        line.Call = call;
        if (call == "ioctl" || call == "packet") {
            std::string name;
            words >> name;
            if (name == "sg")
                words >> name;
            line.Call += " " + name;
        }
        std::string rest;
        std::getline(words, rest);
        const std::size_t equals = rest.rfind(" = ");
        const std::string what = equals == std::string::npos ? rest : rest.substr(0, equals);
        line.What = what.empty() || what[0] != ' ' ? what : what.substr(1);
        line.Answer = equals == std::string::npos ? std::string() : rest.substr(equals + 3);
        lines.push_back(std::move(line));
    }
    return lines;
}

// How long the drive's motor stood stopped within [fromMs, toMs), from the log's motor lines.
inline std::int64_t FakeMotorStoppedMs(const std::vector<TFakeLogLine>& lines, std::int64_t fromMs,
    std::int64_t toMs, const std::string& drive = "/dev/sr0")
{
    std::int64_t stopped = 0;
    std::int64_t since = -1; // stopped since then
    for (const TFakeLogLine& line : lines) {
        if (line.Drive != drive || line.Call != "motor")
            continue;
        if (line.What == "stopped" && since < 0)
            since = line.Ms;
        else if (line.What == "running" && since >= 0) {
            stopped += std::max<std::int64_t>(0, std::min(line.Ms, toMs) - std::max(since, fromMs));
            since = -1;
        }
    }
    if (since >= 0)
        stopped += std::max<std::int64_t>(0, toMs - std::max(since, fromMs));
    return stopped;
}

// The fake drive keeps its time on a test's virtual loop (anything with NowMs() and Sleep(ms)).
template <typename TLoop> void FakeDriveClock(TLoop* loop)
{
    if (!loop) {
        PelmoraFakeDriveSetClock(nullptr, nullptr, nullptr);
        return;
    }
    PelmoraFakeDriveSetClock(
        [](void* c) { return static_cast<std::int64_t>(static_cast<TLoop*>(c)->NowMs()); },
        [](void* c, int ms) { static_cast<TLoop*>(c)->Sleep(ms); }, loop);
}
