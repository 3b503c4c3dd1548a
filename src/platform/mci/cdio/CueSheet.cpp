#include "platform/mci/cdio/CueSheet.h"

#include "platform/profile/AnsiText.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <mutex>

extern "C" {
#include <libcue.h>
}

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

std::string_view TrimmedLine(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line;
}

// libcue keeps no FILE types, so they are taken from the end of the FILE lines, in order; the
// caller checks that libcue saw as many files.
std::vector<std::string> FileTypeWords(std::string_view text)
{
    std::vector<std::string> words;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = TrimmedLine(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.size() < 5 || line.substr(0, 4) != "FILE" || (line[4] != ' ' && line[4] != '\t'))
            continue;
        const std::size_t space = line.find_last_of(" \t");
        words.emplace_back(line.substr(space + 1));
    }
    return words;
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
    if (text.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK)
        text.remove_prefix(BYTE_ORDER_MARK.size());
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
    for (int i = 1; i <= count; ++i) {
        const Track* track = cd_get_track(cd.get(), i);
        const char* file = track ? track_get_filename(track) : nullptr;
        if (!file) {
            error = "track " + std::to_string(i) + " has no FILE";
            return false;
        }
        TCueTrack out;
        if (sheet.Files.empty() || sheet.Files.back().Name != file)
            sheet.Files.push_back({ file, TCueFileType::Binary, {} });
        out.File = sheet.Files.size() - 1;
        SetSectorFormat(out, track_get_mode(track));
        out.Index0 = track_get_index(track, 0);
        out.Index1 = track_get_index(track, 1);
        // libcue keeps one pregap: INDEX 00's gap in the file when there is one, else PREGAP.
        const long pregap = track_get_zero_pre(track);
        if (out.Index0 < 0 && pregap > 0)
            out.Pregap = static_cast<std::uint32_t>(pregap);
        if (const long postgap = track_get_zero_post(track); postgap > 0)
            out.Postgap = static_cast<std::uint32_t>(postgap);
        out.Text = TextOf(track_get_cdtext(track));
        sheet.Tracks.push_back(std::move(out));
    }
    const std::vector<std::string> types = FileTypeWords(input);
    if (types.size() != sheet.Files.size()) {
        // Sheets that change file inside a track ("gaps appended to the previous track") come out
        // of libcue with tracks in the wrong files.
        error = "a FILE line stands inside a track or names no track; only sheets whose tracks each "
                "lie in one file can be read";
        return false;
    }
    for (std::size_t f = 0; f < types.size(); ++f) {
        sheet.Files[f].TypeWord = types[f];
        sheet.Files[f].Type = TypeOf(types[f]);
    }
    return true;
}
