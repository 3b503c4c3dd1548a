#include "platform/audio/WavSink.h"

#include <bit>
#include <cerrno>
#include <cstring>

namespace {

constexpr std::uint64_t MAX_DATA_BYTES = 0xFFFFFFFFull - 36;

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

} // namespace

TWavSink::TWavSink(std::string path, TEventLoop* loop)
    : FPath(std::move(path))
{
    if (loop)
        FPace.emplace(*loop, CD_SAMPLE_RATE / 5);
}

TWavSink::~TWavSink()
{
    if (FFile)
        DoClose();
}

void TWavSink::DoOpen()
{
    if (FFile)
        DoClose();
    FFile = std::fopen(FPath.c_str(), "wb");
    if (!FFile)
        throw EAudioError(Format("Cannot write %s: %s", FPath.c_str(), std::strerror(errno)));
    FDataBytes = 0;
    FPending.clear();
    FPendingStart = 0;
    if (FPace)
        FPace->Reset();
    UpdateHeader();
}

void TWavSink::DoClose()
{
    if (!FFile)
        return;
    if (FPace) {
        // Whatever was still pending is never heard.
        Commit();
        FPending.clear();
    }
    std::fclose(FFile);
    FFile = nullptr;
}

void TWavSink::DoWrite(const std::int16_t* samples, std::size_t frames)
{
    if (!FFile)
        throw EAudioError("The WAV output is not open");
    if (!FPace) {
        Append(samples, frames);
        return;
    }
    std::size_t done = 0;
    FPace->Write(frames, [&](std::uint64_t part) {
        Commit();
        const std::int16_t* from = samples + done * CD_CHANNELS;
        FPending.insert(FPending.end(), from, from + part * CD_CHANNELS);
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
    Commit();
    FPace->Flush();
    FPending.clear();
}

void TWavSink::DoDrain()
{
    if (!FPace)
        return;
    FPace->Drain();
    Commit();
}

void TWavSink::Commit()
{
    const std::uint64_t heard = FPace->Heard();
    if (heard <= FPendingStart || FPending.empty())
        return;
    const std::size_t frames = static_cast<std::size_t>(
        std::min<std::uint64_t>(heard - FPendingStart, FPending.size() / CD_CHANNELS));
    Append(FPending.data(), frames);
    FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(frames * CD_CHANNELS));
    FPendingStart += frames;
}

void TWavSink::Append(const std::int16_t* samples, std::size_t frames)
{
    const std::size_t count = frames * CD_CHANNELS;
    std::size_t written;
    if constexpr (std::endian::native == std::endian::little) {
        written = std::fwrite(samples, sizeof(std::int16_t), count, FFile);
    } else {
        std::vector<unsigned char> bytes(count * 2);
        for (std::size_t i = 0; i < count; ++i)
            PutLe16(&bytes[i * 2], static_cast<std::uint16_t>(samples[i]));
        written = std::fwrite(bytes.data(), 2, count, FFile);
    }
    if (written != count)
        throw EAudioError(Format("Cannot write %s: %s", FPath.c_str(), std::strerror(errno)));
    FDataBytes += count * sizeof(std::int16_t);
    UpdateHeader();
}

void TWavSink::UpdateHeader()
{
    // NOTE: a RIFF size field is 32 bits; past 4 GiB the header stays at its largest value.
    const auto data = static_cast<std::uint32_t>(std::min(FDataBytes, MAX_DATA_BYTES));
    unsigned char header[44];
    std::memcpy(header, "RIFF", 4);
    PutLe32(header + 4, 36 + data);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, 16);
    PutLe16(header + 20, 1); // PCM
    PutLe16(header + 22, CD_CHANNELS);
    PutLe32(header + 24, CD_SAMPLE_RATE);
    PutLe32(header + 28, CD_SAMPLE_RATE * CD_SAMPLE_FRAME_BYTES);
    PutLe16(header + 32, CD_SAMPLE_FRAME_BYTES);
    PutLe16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, data);
    const long end = std::ftell(FFile);
    std::fseek(FFile, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof header, FFile);
    if (end > static_cast<long>(sizeof header))
        std::fseek(FFile, end, SEEK_SET);
    std::fflush(FFile);
}
