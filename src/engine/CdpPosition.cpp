// The place within the current track to the frame, and moving to another place in it: what the
// desktop's media controls show and set. The read-out keeps whole seconds; these keep frames.
#include "engine/Cdp.h"

#include "platform/mci/CdFrames.h"

#include <algorithm>

std::uint32_t TCDP::TrackFrames(int track)
{
    if (FDeviceID == 0)
        return 0;
    const DWORD length = TrackLength(track);
    return CdFrames(MCI_MSF_MINUTE(length), MCI_MSF_SECOND(length), MCI_MSF_FRAME(length));
}

std::uint32_t TCDP::FramesIntoTrack()
{
    if (FDeviceID == 0)
        return 0;
    const DWORD p = Position();
    const int track = static_cast<int>(MCI_TMSF_TRACK(p));
    if (track == FCurTrack)
        return CdFrames(MCI_TMSF_MINUTE(p), MCI_TMSF_SECOND(p), MCI_TMSF_FRAME(p));
    if (track < FCurTrack)
        return 0;
    // The head has crossed into a later track before the watch noticed: this one is over.
    return TrackFrames(FCurTrack);
}

void TCDP::SeekInTrack(std::uint32_t frames)
{
    if (FDeviceID == 0 || FCurTrack < 1)
        return;
    const std::uint32_t length = TrackFrames(FCurTrack);
    if (length == 0)
        return;
    frames = std::min(frames, length - 1);
    const std::uint32_t seconds = frames / CD_FRAMES_PER_SECOND;
    const DWORD to = MCI_MAKE_TMSF(
        static_cast<DWORD>(FCurTrack), seconds / 60, seconds % 60, frames % CD_FRAMES_PER_SECOND);
    // A pause resumes from wherever the head rests, so moving the head is enough.
    if (FPaused)
        SeekTo(to);
    else if (GetMode() == cdmPlaying)
        PlayFrom(to);
}
