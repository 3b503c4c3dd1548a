/*
 * Turns 16-bit stereo samples into a WAV file that grows at its end while its 44-byte header is
 * rewritten in place. DoOpen settles how many audio bytes the file keeps in FDataBytes, and that
 * count fixes where Append writes next and what UpdateHeader records. With FPace, samples wait in
 * FPending until Commit, called from the write, delay, flush, drain and close paths, finds them
 * heard; without it DoWrite goes straight to Append. Failures surface as EAudioError through Fail.
 */
#include "platform/audio/WavSink.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t HeaderBytes = 44;
// The RIFF size is the data size plus 36, so this is the largest data size whose sum still fits in
// 32 bits.
constexpr std::uint64_t MaxDataBytes = 0xFFFFFFFFull - 36;

void PutLe32(unsigned char* p, std::uint32_t v)
{
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
    p[2] = (v >> 16) & 0xFF;
    p[3] = (v >> 24) & 0xFF;
}

void PutLe16(unsigned char* p, std::uint16_t v)
{
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
}

std::uint32_t GetLe32(const unsigned char* p)
{
    // The top byte is widened first, since shifting a promoted int by 24 could run into its sign
    // bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void MakeHeader(unsigned char* header, std::uint64_t dataBytes)
{
    // NOTE: a RIFF size field is 32 bits; past 4 GiB the header stays at its largest value.
    const auto data = static_cast<std::uint32_t>(std::min(dataBytes, MaxDataBytes));
    std::memcpy(header, "RIFF", 4);
    PutLe32(header + 4, 36 + data);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, 16);
    PutLe16(header + 20, 1); // PCM
    PutLe16(header + 22, CdChannels);
    PutLe32(header + 24, CdSampleRate);
    PutLe32(header + 28, CdSampleRate * CdSampleFrameBytes);
    PutLe16(header + 32, CdSampleFrameBytes);
    PutLe16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, data);
}

bool WriteAt(int fd, const unsigned char* bytes, std::size_t count, std::uint64_t offset)
{
    // pwrite may take only part of the bytes, so the loop goes on from where it stopped. A result
    // of 0 sets no errno, so one is supplied for the caller to report.
    while (count > 0) {
        const ssize_t n = pwrite(fd, bytes, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

} // namespace

TWavSink::TWavSink(std::string path, TEventLoop* loop, TMode mode)
    : FPath(std::move(path))
    , FMode(mode)
{
    if (loop)
        FPace.emplace(*loop, CdSampleRate / 1000 * OutputBufferMs);
}

TWavSink::~TWavSink()
{
    try {
        DoClose();
    } catch (const EAudioError&) {
        // Whoever used the sink has heard of its failure from the call that failed first.
    }
}

void TWavSink::DoOpen()
{
    DoClose();
    // FOpenedBefore is set only once an open has fully succeeded, so a first open that failed
    // still truncates when tried again.
    const bool fresh = FMode == TMode::Fresh && !FOpenedBefore;
    const int fd = open(FPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (fresh ? O_TRUNC : 0), 0666);
    if (fd < 0)
        Fail(errno);
    FFd = fd;
    try {
        // KeptBytes must come before UpdateHeader: it refuses a foreign file before anything is
        // written to it.
        FDataBytes = fresh ? 0 : KeptBytes();
        UpdateHeader();
    } catch (const EAudioError&) {
        close(FFd);
        FFd = -1;
        throw;
    }
    FOpenedBefore = true;
    FPending.clear();
    FPendingStart = 0;
    if (FPace)
        FPace->Reset();
}

std::uint64_t TWavSink::KeptBytes()
{
    struct stat st {};
    if (fstat(FFd, &st) != 0)
        Fail(errno);
    if (!S_ISREG(st.st_mode) || st.st_size == 0)
        return 0;
    unsigned char found[HeaderBytes];
    unsigned char ours[HeaderBytes];
    const bool whole = pread(FFd, found, HeaderBytes, 0) == static_cast<ssize_t>(HeaderBytes);
    // The file's own data size goes into the model header. The comparison then covers bytes 0 to 3
    // and 8 to 39, leaving out both size fields.
    MakeHeader(ours, whole ? GetLe32(found + 40) : 0);
    // The size fields may disagree (a write cut short by a crash); the format may not.
    if (!whole || std::memcmp(found, ours, 4) != 0 || std::memcmp(found + 8, ours + 8, 32) != 0)
        throw EAudioError(
            Format("%s holds something other than CD audio; it is left as it is", FPath.c_str()));
    // Cannot wrap below zero, as a full header has been read by now.
    const std::uint64_t available = static_cast<std::uint64_t>(st.st_size) - HeaderBytes;
    const std::uint64_t told = GetLe32(found + 40);
    // A size at the cap tells nothing exact, so the file's length decides. Otherwise, with 4-byte
    // frames, a told size of 1001 and 1002 bytes available give 1001, rounded down to 1000, and
    // the file is cut to 1044.
    std::uint64_t bytes = told >= MaxDataBytes ? available : std::min(told, available);
    bytes -= bytes % CdSampleFrameBytes;
    // What lies past the header's count is the torn end of a write that failed, not audio.
    if (HeaderBytes + bytes < static_cast<std::uint64_t>(st.st_size)
        && ftruncate(FFd, static_cast<off_t>(HeaderBytes + bytes)) != 0)
        Fail(errno);
    return bytes;
}

void TWavSink::DoClose()
{
    if (FFd < 0)
        return;
    // The error is held back until the descriptor is closed and FFd is -1, so a failed Commit
    // leaks nothing and a second close does nothing.
    std::optional<EAudioError> error;
    if (FPace) {
        // Whatever was still pending is never heard.
        try {
            Commit();
        } catch (const EAudioError& e) {
            error = e;
        }
        FPending.clear();
    }
    close(FFd);
    FFd = -1;
    if (error)
        throw *error;
}

void TWavSink::DoWrite(const std::int16_t* samples, std::size_t frames)
{
    if (FFd < 0)
        throw EAudioError("The WAV output is not open");
    if (!FPace) {
        Append(samples, frames);
        return;
    }
    std::size_t done = 0;
    FPace->Write(frames, [&](std::uint64_t part) {
        Commit();
        const std::int16_t* from = samples + done * CdChannels;
        FPending.insert(FPending.end(), from, from + part * CdChannels);
        done += part;
    });
    Commit();
}

std::uint64_t TWavSink::DoDelay()
{
    if (!FPace)
        return 0;
    Commit();
    return FPace->Delay();
}

void TWavSink::DoFlush()
{
    if (!FPace)
        return;
    // Must precede the clearing, or frames already heard would be lost with the unheard ones.
    Commit();
    FPace->Flush();
    FPending.clear();
}

void TWavSink::DoDrain()
{
    if (!FPace)
        return;
    FPace->Drain();
    // Comes after the wait, to store what was heard during it.
    Commit();
}

void TWavSink::Commit()
{
    const std::uint64_t heard = FPace->Heard();
    if (heard <= FPendingStart || FPending.empty())
        return;
    // With 1000 heard, a start of 600 and 300 frames pending, min(400, 300) moves 300 and the
    // start becomes 900. If Append throws, FPending and FPendingStart stay as they were.
    const std::size_t frames = static_cast<std::size_t>(
        std::min<std::uint64_t>(heard - FPendingStart, FPending.size() / CdChannels));
    Append(FPending.data(), frames);
    FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(frames * CdChannels));
    FPendingStart += frames;
}

void TWavSink::Append(const std::int16_t* samples, std::size_t frames)
{
    const std::size_t count = frames * CdChannels;
    std::vector<unsigned char> converted;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(samples);
    if constexpr (std::endian::native != std::endian::little) {
        converted.resize(count * 2);
        for (std::size_t i = 0; i < count; ++i)
            PutLe16(&converted[i * 2], static_cast<std::uint16_t>(samples[i]));
        bytes = converted.data();
    }
    if (!WriteAt(FFd, bytes, count * 2, HeaderBytes + FDataBytes)) {
        // Saved first, because ftruncate may overwrite errno.
        const int error = errno;
        // Taken back, so that the file still ends where its header says.
        [[maybe_unused]] const int undone = ftruncate(FFd, static_cast<off_t>(HeaderBytes + FDataBytes));
        Fail(error);
    }
    // Data goes in before the header counts it: a crash in between leaves surplus bytes that
    // KeptBytes cuts off at the next Keep open.
    FDataBytes += count * 2;
    UpdateHeader();
}

void TWavSink::UpdateHeader()
{
    unsigned char header[HeaderBytes];
    MakeHeader(header, FDataBytes);
    if (!WriteAt(FFd, header, sizeof header, 0))
        Fail(errno);
}

void TWavSink::Fail(int error)
{
    throw EAudioError(Format("Cannot write %s: %s", FPath.c_str(), std::strerror(error)));
}
