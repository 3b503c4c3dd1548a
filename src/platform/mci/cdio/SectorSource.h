#pragma once
// Where the digital player reads audio from: a disc in a drive or an image. Called from the
// player's reader thread; may block for as long as the drive takes.
#include <cstdint>

// How a read went: the sectors were read; the drive could not read them (a scratch); it is not
// ready yet (spinning up); there is nothing to be read there (past the end of the data, no disc).
enum class TSectorRead { Read, Unreadable, NotReady, NoData };

class TSectorSource {
public:
    virtual ~TSectorSource() = default;
    // Reads count raw audio sectors (2352 bytes each, little-endian samples) from logical
    // sector lsn into buffer; false when any of them could not be read.
    virtual bool ReadAudio(std::uint32_t lsn, std::uint32_t count, std::uint8_t* buffer) = 0;
    // The same, saying why a read failed; a source that cannot tell has no data where it fails.
    virtual TSectorRead Read(std::uint32_t lsn, std::uint32_t count, std::uint8_t* buffer)
    {
        return ReadAudio(lsn, count, buffer) ? TSectorRead::Read : TSectorRead::NoData;
    }
    // Asks a drive to read at the given speed (in CD speed units), or with 0 at its own (its
    // fastest, as it was before it was asked); images ignore it.
    virtual void SetReadSpeed(int /*speed*/) { }
    // The same for quiet listening: where the drive takes 2x or less for that speed (it does not
    // offer it), the lowest speed it offers above 2x instead.
    virtual void SetQuietReadSpeed(int speed) { SetReadSpeed(speed); }
    // Stops the drive's motor (its tray stays as it is) until the next read, which starts it
    // again first. Images ignore it.
    virtual void StopMotor() { }
    // Gives the motor back to the drive: started again if StopMotor stopped it and no read has
    // since, so that it is left in whatever state the drive then chooses.
    virtual void ReleaseMotor() { }
    // A drive spins up to read, so its reads come in long bursts with rests between; an image
    // costs nothing to read on, and is read only a little ahead.
    virtual bool Spins() const { return true; }
};
