#pragma once
// Plays audio read from the disc through a sound output. A reader thread keeps up to 20 s of
// audio in memory (of an image 6 s), reading in bursts at ReadSpeed so that the drive rests
// between them, and gives the drive back its own speed once a play has nothing more to read, the
// disc has gone or the player goes away; an output thread writes it to the sink, gapless across
// the tracks of one play. The position is what the listener hears; a pause keeps the exact sample, and a play
// from the paused position resumes there. A scratched disc: a read that fails is narrowed down to the sectors
// that fail, sector by sector, so that every sector the drive can read is heard and every one it cannot is
// heard as silence of its own length; a run of them of any length is passed over and the play goes on, with
// one line on the cdio log per run. Reads that may fail are only tried while the audio read ahead outlasts
// twice the longest a failing read has taken, so that a drive slow to fail never leaves the
// output without audio: short of that, the sectors still in doubt are passed over as silence and
// tried again, while they are still ahead of the listener, once there is time: those never tried
// first, then those that failed by halves from their far end. A play from where nothing was read
// ahead is heard once the reader has read as much as a failing read may take (FailGuessMs, more
// on a disc that has failed a read for longer) or for PreRollMaxMs, so that a scratch met in
// its first seconds finds the output with audio enough to outlast it. Only a drive that
// has read nothing for GiveUpSectors of audio ends the play as failed, and one where nothing is
// to be read (past the end of an image's data, the disc gone) ends it there at once.
// Quiet listening (a player given a folder for it): the reader reads far further ahead, into an
// unlinked file of that folder that the kernel pages as it likes (TReadAheadStore): the rest of
// the play and what the play list plays after it (PlayAfter), up to QuietAheadSectors of audio
// past the listener, at the drive's quiet speed; then it stops the drive's motor and lets it rest
// until less than QuietLowWaterSectors of that is left, or a play goes where nothing was read.
// The 20 s in memory are then filled from the file; nothing is read twice while the file holds
// it, and what a read ahead could not read is left to the rules above once the listener nears it.
// ReleaseMs after the last play has ended (a pause is no end), once the disc has gone or the
// player goes away, the drive has its own speed and its motor back. The file goes with the disc.
// The output is opened when a play needs one; a play that cannot have one is refused with
// MCIERR_HARDWARE. An output that fails ends the play as failed, and the next play opens a
// fresh one. Nothing an output throws leaves the player's threads, and nothing it does holds
// up the GUI thread: destroying the player waits at most QuitWaitMs for the output thread
// and never for the drive; a thread that does not come back in time is left to end by itself,
// holding only the shared state.
#include "platform/audio/AudioSink.h"
#include "platform/mci/cdio/DiscToc.h"
#include "platform/mci/cdio/SectorSource.h"
#include "platform/mci/cdio/Transport.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TEventLoop;

class TDigitalPlayer : public TTransport {
public:
    // Opens the sound output, on the output thread. Throws EAudioError (or answers null) when
    // there is none to be had.
    using TSinkFactory = std::function<std::unique_ptr<TAudioSink>()>;

    // Audio kept in memory: 20 s, 3.5 MB. A burst starts at 8 s ahead whatever the size: a larger
    // ring only spaces the bursts wider, and stays resident for the whole play.
    static constexpr std::uint32_t BufferSectors = 20 * CdFramesPerSecond;
    // A burst starts below 8 s ahead.
    static constexpr std::uint32_t LowWaterSectors = 8 * CdFramesPerSecond;
    // An image's: 4 s, 0.7 MB, a burst from 2 s ahead. A file is read in a moment, and a sound
    // server holds seconds of its own: more would only stay resident.
    static constexpr std::uint32_t ImageBufferSectors = 4 * CdFramesPerSecond;
    static constexpr std::uint32_t ImageLowWaterSectors = 2 * CdFramesPerSecond;
    // Kept behind the output for a resume: a drive's more than an output holds unheard (a pause
    // goes back that far), so that it plays on without a seek; an image is read again at no cost.
    static constexpr std::uint32_t KeepBehindSectors = 3 * CdFramesPerSecond;
    static constexpr std::uint32_t ImageKeepBehindSectors = CdFramesPerSecond;
    static constexpr std::uint32_t ReadSectors = 25; // one read request: 58.8 KB
    // One write to an output that blocks its writer: 267 ms, two thirds of its buffer
    // (OutputBufferMs). An output that tells its room is written as much as it asks for.
    static constexpr std::uint32_t WriteSectors = 20;
    static constexpr int ReadSpeed = 4; // 4x: quiet, and still a 12 s burst in 3 s
    // Read nothing for 10 s of audio: the play ends.
    static constexpr std::uint32_t GiveUpSectors = 10 * CdFramesPerSecond;
    static constexpr int NotReadyRetryMs = 250; // a drive spinning up is asked again after this
    static constexpr int NotReadyGiveUpMs = 5000; // and for this long before it counts as gone
    // A sector passed over is tried again this far ahead of the output, past what a good read
    // takes.
    static constexpr int RepairMarginMs = 250;
    // How long a failing read is taken to last at least, before a play is heard.
    static constexpr int FailGuessMs = 2000;
    // A play from where nothing was read ahead is heard once that much is read ahead, or this long
    // after it was asked for once no read is under way.
    static constexpr int PreRollMaxMs = 200;
    static constexpr int OpenWaitMs = 2000; // a play waits this long for the output to open
    static constexpr int QuitWaitMs = 1000; // and the player's end for the output thread
    // Quiet listening: up to 10 min read ahead, the motor resting until 2 min are left; the file
    // holds 20 s more for what has just been heard (109 MB in all).
    static constexpr std::uint32_t QuietAheadSectors = 10 * 60 * CdFramesPerSecond;
    static constexpr std::uint32_t QuietLowWaterSectors = 2 * 60 * CdFramesPerSecond;
    static constexpr std::uint32_t QuietStoreSectors = QuietAheadSectors + BufferSectors;
    static constexpr int ReleaseMs = 2000;

    // quietFolder: where a quiet player keeps what it reads ahead; empty: not quiet.
    TDigitalPlayer(TEventLoop& loop, TSinkFactory sinks, std::string quietFolder = {});
    ~TDigitalPlayer() override;

    MCIERROR Play(std::shared_ptr<TCdioDisc> disc, std::uint32_t from, std::uint32_t to,
        TCdDrive::TPlayEnded onEnd) override;
    // The same from any source of sectors.
    MCIERROR PlaySource(std::shared_ptr<TSectorSource> source, std::uint32_t from, std::uint32_t to,
        TCdDrive::TPlayEnded onEnd);
    void Pause() override;
    void Stop() override;
    void Seek(std::uint32_t frame) override;
    void Reset(std::uint32_t frame) override;
    void DiscGone() override;
    TState State() const override { return FGui->State; }
    std::uint32_t PositionFrame() override;
    // What the play list plays after the next play, in its order: frames [from, to) each. A quiet
    // player reads them ahead; the next play takes them, and a play without them has none.
    using TFrameRanges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    void PlayAfter(TFrameRanges frames) { FPlayAfter = std::move(frames); }

private:
    enum class TRequestKind { Idle, Play, Pause, Halt };
    // A sector of the ring: audio read from the disc, or silence for one the drive could not read
    // or one passed over unread (to be tried again if there is time).
    enum class TSectorState : std::uint8_t { Read, Unreadable, Unread };
    // Shared, so that a write from it outlives the disc's going.
    using TRing = std::shared_ptr<std::uint8_t>;
    // Null when there is no memory for it.
    static TRing AllocateRing(std::uint32_t sectors);

    struct TGuiState : TPlayState {
        std::uint64_t PausedGeneration = 0; // the play that Pause halted
        std::shared_ptr<TSectorSource> Source;
        // The last position a play answered, so that it never goes back.
        std::uint64_t AnsweredGeneration = 0;
        std::uint64_t AnsweredSample = 0;
    };

    void Request(TRequestKind kind, std::shared_ptr<TSectorSource> source = nullptr,
        std::uint64_t startSample = 0, std::uint32_t endLsn = 0, std::uint64_t resumes = 0,
        TFrameRanges after = {});
    // Has the output thread open an output unless it holds one; false when none could be had.
    bool OpenOutput();

    TEventLoop& FLoop;
    std::shared_ptr<TGuiState> FGui;
    TFrameRanges FPlayAfter;

    // Shared by the GUI, output and reader threads, under Mutex. The threads hold it too, so
    // that a player going away never waits for a read the drive is slow to answer or an output
    // that does not come back. Sectors are logical (lsn); samples count stereo sample frames
    // from lsn 0.
    struct TShared {
        // NOTE: the loop outlives the players, as it does everything that posts to it.
        TEventLoop* Loop = nullptr;
        std::weak_ptr<TPlayState> Gui;
        TSinkFactory SinkFactory;
        std::unique_ptr<TAudioSink> Sink; // output thread only
        std::mutex Mutex;
        std::condition_variable Wake;
        // The reader's own, so that the output's steady writes do not wake it.
        std::condition_variable ReadWake;
        bool Quit = false;
        std::uint64_t RequestGeneration = 0;
        TRequestKind RequestKind = TRequestKind::Idle;
        std::shared_ptr<TSectorSource> RequestSource;
        std::uint64_t RequestStart = 0;
        std::uint32_t RequestEnd = 0;
        std::uint64_t RequestResumes = 0; // the generation of the halted play it resumes, or 0
        TFrameRanges RequestAfter; // lsn
        // Quiet listening: where the read-ahead file goes (empty: not quiet), and what the play
        // now running plays after its end (lsn).
        std::string QuietFolder;
        TFrameRanges After;
        // The output thread runs a play; the last one ended then (or the GUI thread halted it).
        bool OutputPlaying = false;
        std::int64_t EndedAtMs = 0;
        // The reader is to look again once the output has taken everything before this sector.
        std::uint32_t ReadAgainAt = UINT32_MAX;
        // The read-ahead window [WindowStart, WindowEnd) of Source, in a ring of sectors. The ring
        // is had at the first play and let go of when the disc goes; its pages are only touched
        // as audio is read into them.
        std::shared_ptr<TSectorSource> Source;
        TRing Ring;
        std::uint32_t RingSectors = 0; // its size, by the kind of source
        std::uint32_t LowWater = 0; // and where a burst starts
        std::uint32_t KeepBehind = 0;
        std::uint32_t WindowStart = 0;
        std::uint32_t WindowEnd = 0;
        std::uint32_t ReadEnd = 0; // the reader stops here
        std::uint32_t Consumed = 0; // the output has taken everything before this sector
        // The sink is reading the ring's sectors [Consumed, Writing) in the write going on.
        std::uint32_t Writing = 0;
        std::uint32_t DataEnd = UINT32_MAX; // nothing can be read from here on
        // Sectors from WindowEnd on that a failed read covered and the reader is narrowing down.
        std::uint32_t Pending = 0;
        // What each sector of the ring holds (a TSectorState), by the ring's slots.
        std::vector<std::uint8_t> RingState;
        // Changes with every play, so that a read in flight for an earlier one is dropped.
        std::uint64_t Epoch = 0;
        bool Bursting = false;
        // What the listener has heard, for the play of HeardGeneration, at HeardAtMs on the loop's
        // clock; the sink has taken everything before WrittenSample.
        std::uint64_t HeardGeneration = 0;
        std::uint64_t HeardSample = 0;
        std::int64_t HeardAtMs = 0;
        std::uint64_t WrittenSample = 0;
        // Where the last play that was cut short stopped being heard.
        std::uint64_t InterruptedGeneration = 0;
        std::uint64_t InterruptedSample = 0;
        // The output thread holds a sink that has not failed.
        bool SinkOpen = false;
        // Opens asked for by the GUI thread, and answered by the output thread.
        std::uint64_t OpenWanted = 0;
        std::uint64_t OpenAnswered = 0;
        bool OutputEnded = false;
        // The reader is inside a read, and has ended (the drive has its speed back).
        bool ReaderReading = false;
        bool ReaderEnded = false;
        // The sink has said that its room may have grown since the output thread last asked (or
        // that it has failed).
        bool RoomGrown = false;
        // The output waits for the reader.
        bool WantsData = false;
        // The play has nothing heard yet, until the reader has read enough ahead to outlast a
        // failing read (FailGuessMs, or the longest one of the disc has taken, FailingReadMs),
        // or has read since PreRollSinceMs for PreRollMaxMs.
        bool PreRolling = false;
        std::int64_t PreRollSinceMs = 0;
        std::int64_t FailingReadMs = 0;
        // The sink asks for its audio (Feed) rather than being written to.
        bool Feeds = false;
        // The play such a sink is fed from: its generation, whether it is being fed, its first and
        // end samples and the sink's count of frames at its start; fed up to Sample.
        struct {
            std::uint64_t Generation = 0;
            bool Active = false;
            std::uint64_t Start = 0, End = 0, Base = 0;
            std::uint64_t Sample = 0;
            bool Finished = false;
        } Feeding;
        // The run of sectors heard as silence that goes on, and the lines for the log of those
        // that have ended.
        struct TSilentRun {
            bool Open = false;
            std::uint32_t From = 0, To = 0, Unreadable = 0, Unread = 0;
            std::uint32_t LastSeen = UINT32_MAX;
        } Silent;
        std::vector<std::string> SilentLines;
    };
    using TSilentRun = TShared::TSilentRun;

    // The output and reader threads, each holding the shared state for as long as it runs.
    static void OutputLoop(std::shared_ptr<TShared> shared);
    static void ReadLoop(std::shared_ptr<TShared> shared);
    // Under the lock: how many sectors from lsn the reader is to read now (0: none); bursting is
    // whether a burst goes on, as the reader holds it.
    static std::uint32_t NextRead(const TShared& state, std::uint32_t& lsn, bool& bursting);
    // Under the lock: a play still has sectors of source to read, now or in a later burst.
    static bool StillReading(const TShared& state, const std::shared_ptr<TSectorSource>& source);
    // Under the lock: the play may be heard from Consumed on without waiting for more read ahead.
    static bool PreRolled(const TShared& state);
    // Under the lock: sectors the ring can take past WindowEnd and the pending ones now.
    static std::uint32_t Room(const TShared& state);
    // Under the lock: adds a sector at WindowEnd (null: silence).
    static void Append(TShared& state, const std::uint8_t* sector, TSectorState kind);
    // Output thread, under the lock: plays the current request until its end or a later request.
    static void RunPlay(TShared& state, std::unique_lock<std::mutex>& lock, std::uint64_t generation);
    // Output thread, under the lock: writes the play to a sink that is written to, from sample
    // on, until its end (finished) or a later request, or the sink fails.
    static void WriteLoop(TShared& state, std::unique_lock<std::mutex>& lock, std::uint64_t generation,
        std::uint64_t& sample, std::uint64_t end, std::uint64_t base, bool& finished, bool& failed);
    // The sink's thread, for a sink that asks for its audio: what it is given of the play.
    static std::vector<TAudioStretch> Feed(TShared& state, std::uint64_t room, std::uint64_t heard);
    // Under the lock: how many frames from sample the ring holds of a play that ends at end, at
    // most limit and not past the ring's end; none, with finished set, where the play (or the
    // data) ends.
    static std::size_t Stretch(
        const TShared& state, std::uint64_t sample, std::uint64_t end, std::uint64_t limit, bool& finished);
    static const std::uint8_t* RingAt(const TShared& state, std::uint64_t sample);
    // Under the lock: frames from sample go to the sink: their silent sectors are noted for the log.
    static void NoteSectors(TShared& state, std::uint64_t sample, std::size_t frames);
    static void CloseSilentRun(TShared& state);
    // Without the lock: the lines of the silent runs that have ended go to the log.
    static void LogSilentRuns(TShared& state);
    // Under the lock: the sink is done with the ring up to sample.
    static void Written(TShared& state, std::uint64_t sample);
    // Output thread, under the lock (let go of meanwhile): opens a sink, or lets go of one that
    // has failed.
    static void OpenSink(TShared& state, std::unique_lock<std::mutex>& lock);
    static void DropSink(TShared& state, std::unique_lock<std::mutex>& lock);

    std::shared_ptr<TShared> FShared;
    std::thread FOutputThread;
};

// CD audio bytes (little-endian) to host samples.
void ConvertCdSamples(const std::uint8_t* bytes, std::int16_t* samples, std::size_t count);
