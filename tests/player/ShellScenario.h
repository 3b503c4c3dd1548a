#pragma once
// Scenarios of the player commands, the disc events, the track list and the exit commands: discs
// whose track lengths tell the tracks apart, and what the drive was told and is doing.
#include "player/PlayerFixture.h"

#include <optional>

class ShellScenario : public PlayerFixture {
public:
    // An audio disc of n tracks, track t lasting t minutes.
    static TSimDisc Disc(int tracks)
    {
        TSimDisc disc;
        for (int t = 1; t <= tracks; ++t)
            disc.Tracks.push_back({ TSimDisc::Frames(static_cast<DWORD>(t), 0), true });
        return disc;
    }
    static std::int64_t TrackMs(int track) { return std::int64_t { track } * 60 * 1000; }

protected:
    // Starts with the disc in the drive (or none) and runs until the engine's first disc check,
    // which reports a disc in the drive as inserted.
    void StartWith(std::optional<TSimDisc> disc)
    {
        if (disc)
            Drive->Insert(std::move(*disc));
        Start();
        Advance(1200);
    }

    // Commands of one kind the drive received, oldest first.
    std::vector<TMciCommand> Sent(UINT message) const
    {
        std::vector<TMciCommand> sent;
        for (const TMciCommand& command : Drive->Log()) {
            if (command.Message == message)
                sent.push_back(command);
        }
        return sent;
    }
    // The track at which the last play (or seek) command aimed, 0 when there was none.
    int LastPlayTrack() const { return LastTrackOf(MCI_PLAY); }
    int LastSeekTrack() const { return LastTrackOf(MCI_SEEK); }

    // The track whose audio the drive is playing now, 0 when it is not playing.
    int PlayingTrack() const
    {
        if (!Drive->Playing())
            return 0;
        const std::uint32_t frame = Drive->PositionFrame();
        for (int t = 1; t <= Drive->TrackCount(); ++t) {
            TTrackInfo track;
            if (Drive->Track(t, track) && frame >= track.StartFrame
                && frame < track.StartFrame + track.LengthFrames)
                return t;
        }
        return 0;
    }
    // The track where the drive's current play began, and whether it began at that track's start.
    int PlayStartTrack(bool* atStart = nullptr) const
    {
        for (int t = 1; t <= Drive->TrackCount(); ++t) {
            TTrackInfo track;
            if (Drive->Track(t, track) && Drive->PlayFrom() >= track.StartFrame
                && Drive->PlayFrom() < track.StartFrame + track.LengthFrames) {
                if (atStart)
                    *atStart = Drive->PlayFrom() == track.StartFrame;
                return t;
            }
        }
        return 0;
    }

    // The play-list entry as a number.
    int Entry(int index) const { return std::stoi(Form->CDP->PlayList().Get(index)); }

private:
    int LastTrackOf(UINT message) const
    {
        const std::vector<TMciCommand> sent = Sent(message);
        if (sent.empty())
            return 0;
        const TMciCommand& last = sent.back();
        return static_cast<int>(MCI_TMSF_TRACK(message == MCI_PLAY ? last.From : last.To));
    }
};
