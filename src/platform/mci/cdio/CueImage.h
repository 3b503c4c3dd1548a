#pragma once
// A BIN/CUE disc image read by ourselves: libcue reads the sheet (CueSheet.h), and the sectors
// come straight from the files the sheet names: BINARY, MOTOROLA (big-endian samples) and WAVE
// files of 44.1 kHz 16-bit stereo PCM, one file for the disc or one per track, with each track's
// INDEX 00 gap as the files hold it (in the track's file, or at the end of the one before) and
// PREGAP and POSTGAP as silence. A file is found as the
// sheet names it (relative to the sheet's folder; links are followed wherever they lead), else by
// its bare name in the sheet's folder, in any letter case. Only regular files are opened, and
// only for reading.
#include "platform/mci/cdio/CueSheet.h"
#include "platform/mci/cdio/DiscToc.h"
#include "platform/mci/cdio/SectorSource.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What a file was when an image was read from it, to notice it going or being replaced.
struct TFileStamp {
    std::string Path;
    bool Exists = false;
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::uint64_t Size = 0;
    std::int64_t ModifiedNs = 0;
    bool operator==(const TFileStamp&) const = default;
};
using TImageStamps = std::vector<TFileStamp>;

// The file as it is now (links followed).
TFileStamp StampOf(const std::string& path);
// How the first changed file differs now ("x.bin is gone", "x.bin was replaced"); empty when
// every file is as it was.
std::string ImageChange(const TImageStamps& stamps);

// Where a stretch of the disc's logical sectors comes from.
struct TImageSpan {
    std::uint32_t Lsn = 0;
    std::uint32_t Count = 0;
    int File = -1; // into TCueSheet::Files; -1 for silence
    std::uint64_t ByteOffset = 0; // of the first sector, from the start of the file's sector data
    std::uint32_t SectorBytes = CdFrameBytes;
    std::uint32_t UserDataOffset = 0;
};

struct TImageLayout {
    TDiscToc Toc;
    // In disc order, each beginning where the one before ends, from lsn 0 to the lead-out.
    std::vector<TImageSpan> Spans;
    std::uint32_t Sectors = 0;
};

// Lays the sheet's tracks out on a disc (lsn 0 is absolute frame 150), given how many bytes of
// sector data each of the sheet's files holds (a WAVE file's last sector may be short, and is
// filled with silence). The files follow one another on the disc, each from its first index on
// (from its start where a gap runs on into it). False with the reason when no playable disc
// comes of it; a disc that comes of it always passes CheckToc.
bool LayOutImage(const TCueSheet& sheet, const std::vector<std::uint64_t>& fileBytes, TImageLayout& layout,
    std::string& error);

class TCueImage : public TSectorSource {
public:
    bool Spins() const override { return false; }
    struct TOpened {
        std::shared_ptr<TCueImage> Image; // null when the image cannot be played
        std::string Error; // why not
        TImageStamps Stamps; // the sheet and the files it names, as they were found
    };
    // Never throws; touches nothing but the sheet and the files it names.
    static TOpened Open(const std::string& cuePath);
    ~TCueImage() override;

    const std::string& Path() const { return FPath; }
    const TDiscToc& Toc() const { return FLayout.Toc; }
    // The sheet's CD-Text in UTF-8 (a sheet in Shift-JIS is decoded as the title file is): track 0
    // is the disc; empty for a track the disc does not have.
    const TCdTextEntry& Text(int track) const;
    // "Audio CD" when the first track is audio, else the ISO 9660 volume id of the first data
    // track, else empty.
    std::string VolumeLabel();
    // Silence where the disc has no sound: PREGAP and POSTGAP, and sectors stored without their
    // raw 2352 bytes. False for a read past the disc's end or one the files cannot answer (a file
    // that has shrunk since it was opened); the first such read of the image says so on stderr.
    bool ReadAudio(std::uint32_t lsn, std::uint32_t count, std::uint8_t* buffer) override;

private:
    struct TFile {
        std::string Name;
        int Fd = -1;
        std::uint64_t DataStart = 0;
        std::uint64_t DataBytes = 0;
        bool Swap = false; // MOTOROLA
    };

    TCueImage() = default;
    const TImageSpan* SpanAt(std::uint32_t lsn) const;
    bool ReadUserBlock(std::uint32_t lsn, std::uint8_t* block);
    void ReportReadFailure(std::uint32_t lsn, const TFile& file, const std::string& why);

    std::string FPath;
    std::vector<TFile> FFiles;
    TImageLayout FLayout;
    std::vector<TCdTextEntry> FTexts;
    std::atomic<bool> FReported { false };
};
