#include "platform/mci/cdio/CueSheet.h"

#include "platform/profile/AnsiText.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <mutex>

extern "C" {
#include <libcue.h>
}

namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

std::string_view TrimmedLine(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t';
}

// What libcue keeps no record of: each FILE line's type, and which file each INDEX 00 and 01
// stands in (libcue gives a track one file, that of its INDEX 01). Read from the lines in order,
// as libcue's own keywords are: case-sensitive, first on their line.
struct TSheetLines {
    struct TTrackFiles {
        int Index0 = -1; // into Files; -1 without that INDEX line
        int Index1 = -1;
    };
    std::vector<TCueFile> Files;
    std::vector<TTrackFiles> Tracks;
};

// FILE "name" TYPE, the name in double or single quotes or without (then one word).
TCueFile FileLine(std::string_view rest)
{
    TCueFile file;
    rest = TrimmedLine(rest);
    const std::size_t space = rest.find_last_of(" \t");
    if (space == std::string_view::npos) {
        file.TypeWord = std::string(rest);
        return file;
    }
    file.TypeWord = std::string(rest.substr(space + 1));
    std::string_view name = TrimmedLine(rest.substr(0, space));
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
        name = name.substr(1, name.size() - 2);
    file.Name = std::string(name);
    return file;
}

// The number of an INDEX line as libcue reads it (digits, leading zeros allowed); -1 for none.
int IndexNumber(std::string_view rest)
{
    rest = TrimmedLine(rest);
    int number = 0;
    std::size_t digits = 0;
    for (; digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9'; ++digits)
        number = std::min(number * 10 + (rest[digits] - '0'), 1000);
    return digits > 0 && (digits == rest.size() || IsSpace(rest[digits])) ? number : -1;
}

TSheetLines ReadSheetLines(std::string_view text)
{
    TSheetLines lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = TrimmedLine(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::size_t cut = 0;
        while (cut < line.size() && !IsSpace(line[cut]))
            ++cut;
        const std::string_view word = line.substr(0, cut);
        const std::string_view rest = line.substr(cut);
        if (word == "FILE" && !rest.empty()) {
            lines.Files.push_back(FileLine(rest));
        } else if (word == "TRACK") {
            lines.Tracks.emplace_back();
        } else if (word == "INDEX" && !lines.Tracks.empty()) {
            const int file = static_cast<int>(lines.Files.size()) - 1;
            const int number = IndexNumber(rest);
            if (number == 0)
                lines.Tracks.back().Index0 = file;
            else if (number == 1)
                lines.Tracks.back().Index1 = file;
        }
    }
    return lines;
}

TCueFileType TypeOf(const std::string& word)
{
    if (word == "BINARY")
        return TCueFileType::Binary;
    if (word == "MOTOROLA")
        return TCueFileType::Motorola;
    if (word == "WAVE")
        return TCueFileType::Wave;
    return TCueFileType::Unsupported;
}

void SetSectorFormat(TCueTrack& track, TrackMode mode)
{
    track.Audio = mode == MODE_AUDIO;
    switch (mode) {
    case MODE_AUDIO:
        track.SectorBytes = 2352;
        break;
    case MODE_MODE1:
    case MODE_MODE2_FORM1:
        track.SectorBytes = 2048;
        break;
    case MODE_MODE1_RAW:
        track.SectorBytes = 2352;
        track.UserDataOffset = 16; // sync and header
        break;
    case MODE_MODE2:
        track.SectorBytes = 2336;
        track.UserDataOffset = 8; // the XA subheader
        break;
    case MODE_MODE2_FORM2:
        track.SectorBytes = 2324;
        break;
    case MODE_MODE2_FORM_MIX:
        track.SectorBytes = 2332;
        track.UserDataOffset = 8;
        break;
    case MODE_MODE2_RAW:
        track.SectorBytes = 2352;
        track.UserDataOffset = 24;
        break;
    }
}

using TCdtextGet = const char* (*)(enum Pti, const Cdtext*);

// WORKAROUND: libcdio exports a cdtext_get of its own, to which the dynamic linker may bind a
// call of ours; libcue's is looked up in libcue itself. Without it there is no CD-Text.
TCdtextGet LibcueCdtextGet()
{
    static const TCdtextGet get = []() -> TCdtextGet {
        void* libcue = dlopen("libcue.so.2", RTLD_NOW | RTLD_NOLOAD);
        if (!libcue)
            return nullptr;
        auto found = reinterpret_cast<TCdtextGet>(dlsym(libcue, "cdtext_get"));
        dlclose(libcue); // the program's own reference keeps it loaded
        return found;
    }();
    return get;
}

TCdTextEntry TextOf(const Cdtext* text)
{
    TCdTextEntry out;
    const TCdtextGet get = LibcueCdtextGet();
    if (!text || !get)
        return out;
    if (const char* title = get(PTI_TITLE, text))
        out.Title = AnsiToUtf8(title);
    if (const char* performer = get(PTI_PERFORMER, text))
        out.Performer = AnsiToUtf8(performer);
    return out;
}

struct TCdDelete {
    void operator()(Cd* cd) const { cd_delete(cd); }
};

// libcue's parser is not reentrant, and it reports what it dislikes on stderr itself.
std::unique_ptr<Cd, TCdDelete> ParseQuietly(const std::string& text, std::string& said)
{
    static std::mutex parsing;
    std::lock_guard lock(parsing);
    char* buffer = nullptr;
    std::size_t size = 0;
    FILE* capture = open_memstream(&buffer, &size);
    FILE* const saved = stderr;
    // NOTE: glibc lets stderr be reassigned, and libcue reads it at every message. A line another
    // thread writes to stderr in these microseconds goes into the capture too.
    std::fflush(saved);
    if (capture)
        stderr = capture;
    std::unique_ptr<Cd, TCdDelete> cd(cue_parse_string(text.c_str()));
    stderr = saved;
    if (capture) {
        std::fclose(capture);
        said.assign(buffer, size);
        std::free(buffer);
    }
    return cd;
}

std::string FirstLine(const std::string& text)
{
    const std::string line = std::string(TrimmedLine(text.substr(0, text.find('\n'))));
    return line.empty() ? "it is not a cue sheet" : line;
}

} // namespace

bool ParseCueSheet(std::string_view text, TCueSheet& sheet, std::string& error)
{
    sheet = {};
    if (text.substr(0, ByteOrderMark.size()) == ByteOrderMark)
        text.remove_prefix(ByteOrderMark.size());
    // libcue wants every line ended, the last one too.
    std::string input(text.substr(0, text.find('\0')));
    input += '\n';

    std::string said;
    const auto cd = ParseQuietly(input, said);
    if (!cd) {
        error = "libcue cannot read the sheet (" + FirstLine(said) + ")";
        return false;
    }
    // libcue keeps the first 99 tracks of a longer sheet and says so only on stderr.
    if (said.find("too many tracks") != std::string::npos) {
        error = "the sheet has more than 99 tracks";
        return false;
    }
    sheet.Text = TextOf(cd_get_cdtext(cd.get()));
    const int count = cd_get_ntrack(cd.get());
    if (count <= 0) {
        error = "the sheet names no track";
        return false;
    }
    const TSheetLines lines = ReadSheetLines(input);
    if (lines.Files.empty() || lines.Tracks.size() != static_cast<std::size_t>(count)) {
        error
            = lines.Files.empty() ? "the sheet has no FILE line" : "a TRACK line of the sheet cannot be read";
        return false;
    }
    sheet.Files = lines.Files;
    for (TCueFile& file : sheet.Files)
        file.Type = TypeOf(file.TypeWord);
    for (int i = 1; i <= count; ++i) {
        const Track* track = cd_get_track(cd.get(), i);
        const char* file = track ? track_get_filename(track) : nullptr;
        if (!file) {
            error = "track " + std::to_string(i) + " has no FILE";
            return false;
        }
        const TSheetLines::TTrackFiles& files = lines.Tracks[i - 1];
        TCueTrack out;
        SetSectorFormat(out, track_get_mode(track));
        out.Index0 = track_get_index(track, 0);
        out.Index1 = track_get_index(track, 1);
        // libcue's file of a track is that of its INDEX 01; where the lines read here disagree,
        // neither can be trusted. A track without INDEX 01 is refused when it is laid out.
        if (out.Index1 >= 0
            && (files.Index1 < 0 || sheet.Files[files.Index1].Name != file
                || (out.Index0 >= 0 && files.Index0 < 0))) {
            error = "the FILE line of track " + std::to_string(i) + " cannot be read";
            return false;
        }
        out.File = static_cast<std::size_t>(std::max(files.Index1, 0));
        out.Index0File = out.Index0 >= 0 ? static_cast<std::size_t>(files.Index0) : out.File;
        // libcue keeps one pregap: INDEX 00's gap in the file when there is one, else PREGAP.
        const long pregap = track_get_zero_pre(track);
        if (out.Index0 < 0 && pregap > 0)
            out.Pregap = static_cast<std::uint32_t>(pregap);
        if (const long postgap = track_get_zero_post(track); postgap > 0)
            out.Postgap = static_cast<std::uint32_t>(postgap);
        out.Text = TextOf(track_get_cdtext(track));
        sheet.Tracks.push_back(std::move(out));
    }
    return true;
}
