#pragma once
// A cue sheet as libcue reads it, reduced to what a disc image needs: the files it names, in
// order, and for each track its sector format, its INDEX 00 and 01 with the file each lies in,
// and the silence the sheet adds around it. Nothing here touches the files themselves.
#include "platform/mci/CdText.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class TCueFileType { Binary, Motorola, Wave, Unsupported };

struct TCueFile {
    std::string Name; // as the sheet gives it
    TCueFileType Type = TCueFileType::Binary;
    std::string TypeWord; // the sheet's own word, for messages
};

struct TCueTrack {
    std::size_t File = 0; // into TCueSheet::Files: where INDEX 01 lies
    // Where INDEX 00 lies: the file before File when the sheet names a new file between the two
    // ("gaps appended to the previous track"), else File.
    std::size_t Index0File = 0;
    bool Audio = true;
    std::uint32_t SectorBytes = 2352; // one sector as the file holds it
    std::uint32_t UserDataOffset = 0; // where a data sector's 2048 bytes of user data begin
    // Frames into their files; -1 where the sheet gives none.
    std::int64_t Index0 = -1;
    std::int64_t Index1 = -1;
    std::uint32_t Pregap = 0; // PREGAP: silence before the track that is not in the file
    std::uint32_t Postgap = 0;
    TCdTextEntry Text;
};

struct TCueSheet {
    TCdTextEntry Text; // the disc's own
    std::vector<TCueFile> Files; // every FILE line, in order
    std::vector<TCueTrack> Tracks;
};

// The sheet from its bytes (a UTF-8 byte-order mark and CR LF line ends are fine). False with a
// short reason when libcue cannot read it or the sheet cannot describe a disc.
bool ParseCueSheet(std::string_view text, TCueSheet& sheet, std::string& error);
