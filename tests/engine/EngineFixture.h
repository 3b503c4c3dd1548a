#pragma once
// The CD audio engine on the virtual loop over a simulated drive D:, with the commands it sends
// written one line each and the errors that reach the default error handler kept.
#include "engine/Cdp.h"
#include "platform/mci/MciService.h"
#include "platform/mci/SimulatedDrive.h"
#include "runtime/Application.h"
#include "runtime/Exceptions.h"
#include "runtime/VirtualEventLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <set>

using TTraffic = std::vector<std::string>;

inline std::string Tmsf(DWORD p)
{
    return Format(
        "%u:%u:%u:%u", MCI_TMSF_TRACK(p), MCI_TMSF_MINUTE(p), MCI_TMSF_SECOND(p), MCI_TMSF_FRAME(p));
}

// One line per command: the command, its flags in decimal, and the record fields it carries.
inline std::string Describe(const TMciCommand& c)
{
    switch (c.Message) {
    case MCI_OPEN:
        return Format(
            "open(%u) %s type %lu", c.Flags, c.Element.c_str(), static_cast<unsigned long>(c.DeviceType));
    case MCI_CLOSE:
        return Format("close(%u)", c.Flags);
    case MCI_SET:
        if (c.Flags & MCI_SET_TIME_FORMAT)
            return Format("set(%u) format %u", c.Flags, c.TimeFormat);
        return Format("set(%u)", c.Flags);
    case MCI_STATUS: {
        const char* item = c.Item == MCI_STATUS_LENGTH ? "length"
            : c.Item == MCI_STATUS_POSITION            ? "position"
            : c.Item == MCI_STATUS_NUMBER_OF_TRACKS    ? "tracks"
            : c.Item == MCI_STATUS_MODE                ? "mode"
            : c.Item == MCI_STATUS_READY               ? "ready"
                                                       : "?";
        if (c.Flags & MCI_TRACK)
            return Format("status(%u) %s t%u", c.Flags, item, c.Track);
        return Format("status(%u) %s", c.Flags, item);
    }
    case MCI_PLAY:
        if (c.Flags & MCI_TO)
            return Format("play(%u) from %s to %s", c.Flags, Tmsf(c.From).c_str(), Tmsf(c.To).c_str());
        return Format("play(%u) from %s", c.Flags, Tmsf(c.From).c_str());
    case MCI_SEEK:
        return Format("seek(%u) to %s", c.Flags, Tmsf(c.To).c_str());
    case MCI_STOP:
        return Format("stop(%u)", c.Flags);
    case MCI_PAUSE:
        return Format("pause(%u)", c.Flags);
    default:
        return Format("command %u", c.Message);
    }
}

inline const std::string IndexError = "ﾘｽﾄのｲﾝﾃﾞｯｸｽが範囲を超えています";

inline TStringList ListOf(const std::vector<std::string>& entries)
{
    TStringList list;
    for (const auto& e : entries)
        list.Add(e);
    return list;
}

inline TSimDisc DiscOfTracks(int count, DWORD msf)
{
    TSimDisc disc;
    for (int i = 0; i < count; ++i)
        disc.Tracks.push_back(
            { TSimDisc::Frames(MCI_MSF_MINUTE(msf), MCI_MSF_SECOND(msf), MCI_MSF_FRAME(msf)), true });
    return disc;
}

// Twelve tracks of different lengths, 3:11:20, 3:12:20, ...
inline TSimDisc TwelveTracks()
{
    TSimDisc disc;
    for (DWORD t = 1; t <= 12; ++t)
        disc.Tracks.push_back({ TSimDisc::Frames(3, 10 + t, 20), true });
    return disc;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application().SetLoop(&Loop);
        Application().SetErrorPresenter(
            [this](const std::string&, const std::string& text) { Errors.push_back(text); });
        Provider = std::make_shared<TSimulatedDriveProvider>(Loop);
        Drive = &Provider->AddDrive("D:");
        TMciService::Instance().RegisterProvider(Provider);
    }
    void TearDown() override
    {
        Cdp.reset();
        TMciService::Instance().Reset();
        Application().SetErrorPresenter(nullptr);
        Application().SetLoop(nullptr);
    }

    TCDP& Create()
    {
        Cdp = std::make_unique<TCDP>(nullptr);
        return *Cdp;
    }
    // Creates the engine, opens D: and lets the watch find the disc on its sixth tick.
    TCDP& Start(TSimDisc disc)
    {
        Drive->Insert(std::move(disc));
        Create().Open(0);
        Loop.Advance(1200);
        EXPECT_TRUE(Cdp->DiscPresent());
        Drive->ClearLog();
        return *Cdp;
    }
    TTraffic TakeTraffic()
    {
        TTraffic traffic;
        for (const auto& c : Drive->Log())
            traffic.push_back(Describe(c));
        Drive->ClearLog();
        return traffic;
    }
    void Tick() { Loop.Advance(200); }
    // Moves the head behind the engine's back, as another program sharing the drive could.
    void SeekHead(DWORD tmsf)
    {
        MCI_SEEK_PARMS seek {};
        seek.dwTo = tmsf;
        ASSERT_EQ(mciSendCommand(Cdp->DeviceID(), MCI_SEEK, MCI_TO, &seek), 0u);
        Drive->ClearLog();
    }
    // The time at which a play started at startMs from fromFrame reaches the frame.
    static std::int64_t Reaches(std::int64_t startMs, std::uint32_t fromFrame, std::uint32_t frame)
    {
        return startMs + (static_cast<std::int64_t>(frame - fromFrame) * 1000 + 74) / 75;
    }
    std::uint32_t StartFrame(int track)
    {
        TTrackInfo info;
        EXPECT_TRUE(Drive->Track(track, info));
        return info.StartFrame;
    }

    TVirtualEventLoop Loop;
    std::shared_ptr<TSimulatedDriveProvider> Provider;
    TSimulatedDrive* Drive = nullptr;
    std::unique_ptr<TCDP> Cdp;
    std::vector<std::string> Errors;
};
