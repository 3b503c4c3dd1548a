/*
 * Finds a disc's titles in local freedb files. ReadCddbCache turns the table of contents into the
 * freedb id, tries the paths made from it folder by folder, and hands each file it can read to
 * ParseFreedbEntry. That computes the id again and refuses an entry whose listed offsets or DISCID
 * disagree with the table, or that has no album; the search then goes on to the next path. Nothing
 * is kept between calls.
 */
#include "titles/CddbCache.h"

#include "platform/profile/RegularFile.h"
#include "platform/system/Folders.h"
#include "titles/DiscIds.h"
#include "titles/TitleText.h"

#include <cctype>
#include <charconv>
#include <map>

namespace {

constexpr const char* Categories[] = { "blues", "classical", "country", "data", "folk", "jazz", "misc",
    "newage", "reggae", "rock", "soundtrack" };
// Far more than any entry with long extended data; a larger file is not one.
constexpr std::size_t MaxEntryBytes = 1 << 20;

// Cuts spaces and tabs only. The result points into the caller's text and lives no longer than
// that.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The whole text has to be a number: from_chars skips no blanks, so "150 " fails unless trimmed
// first, and a number beyond 32 bits fails too. After a false return value may still have changed,
// as "12x" leaves 12 in it.
bool ParseNumber(std::string_view text, std::uint32_t& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// One pass from left to right, so an escaped backslash followed by n gives a backslash and an n,
// not a line break. An unknown escape and a backslash at the very end stay as they are. It runs on
// values already joined, which makes an escape split between two lines whole again.
std::string Unescape(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == 'n' || next == 't' || next == '\\') {
                out += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool ReadEntryFile(const std::string& path, std::string& text)
{
    return ReadRegularFile(path, MaxEntryBytes, text, TLogCategory::Titles) == TFileRead::Read;
}

} // namespace

std::vector<std::string> DefaultCddbFolders()
{
    return { HomeFolder() + "/.cddb", HomeFolder() + "/.cddbslave" };
}

std::optional<TDiscTitles> ParseFreedbEntry(std::string_view text, const TTableOfContents& toc)
{
    const std::string id = FreedbDiscId(toc);
    if (id.empty())
        return std::nullopt;

    std::vector<std::uint32_t> offsets;
    bool inOffsets = false;
    bool offsetsListed = false;
    std::map<std::string, std::string> values; // keywords continued over several lines, joined
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Blanks in a value are its own (" / " may end a line that goes on in the next).
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty() && line.front() == '#') {
            const std::string_view comment = Trim(line.substr(1));
            std::uint32_t offset = 0;
            // Offsets count only in the unbroken run of comments below their heading. After "#
            // Track frame offsets:" the lines "# 150" and "# 15150" are taken, and the first
            // comment that is no number ends the run.
            if (inOffsets && ParseNumber(comment, offset)) {
                offsets.push_back(offset);
                continue;
            }
            inOffsets = comment == "Track frame offsets:";
            // Stays set once the heading was seen: a heading with no numbers under it then fails
            // the count below, while an entry without the heading skips that test.
            offsetsListed = offsetsListed || inOffsets;
            continue;
        }
        inOffsets = false;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        // Only the first equals sign splits the line; later ones belong to the value. A repeated
        // keyword appends, so "TTITLE0=Long " and "TTITLE0=name" give "Long name".
        values[std::string(line.substr(0, equals))] += std::string(line.substr(equals + 1));
    }

    if (offsetsListed) {
        if (offsets.size() != toc.Tracks.size())
            return std::nullopt;
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            if (offsets[i] != toc.Tracks[i].StartFrame)
                return std::nullopt;
        }
    }
    if (const auto discIds = values.find("DISCID"); discIds != values.end()) {
        bool listed = false;
        std::string_view list = discIds->second;
        while (!listed && !list.empty()) {
            const std::size_t comma = list.find(',');
            std::string one(Trim(list.substr(0, comma)));
            // The computed id is in lower case, so the listed ones are brought to it before they
            // are compared.
            for (char& c : one)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            listed = one == id;
            list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        }
        if (!listed)
            return std::nullopt;
    }

    TDiscTitles titles;
    const std::string discTitle = Unescape(values["DTITLE"]);
    // The first " / " splits: "A / B / C" gives artist A and album "B / C", while "A/B" has no
    // blanks around the slash and is not split. A missing DTITLE reads as empty and ends at the
    // album test.
    if (const std::size_t slash = discTitle.find(" / "); slash != std::string::npos) {
        titles.Artist = CleanLatin1Title(discTitle.substr(0, slash));
        titles.Album = CleanLatin1Title(discTitle.substr(slash + 3));
    } else {
        titles.Artist = titles.Album = CleanLatin1Title(discTitle);
    }
    if (titles.Album.empty())
        return std::nullopt;
    for (std::size_t i = 0; i < toc.Tracks.size(); ++i) {
        const auto value = values.find("TTITLE" + std::to_string(i));
        if (value == values.end())
            continue;
        std::string title = CleanLatin1Title(Unescape(value->second));
        // TTITLE counts positions from 0, the answer goes by the disc's own numbers: on a disc
        // that starts at track 5, TTITLE0 becomes track 5.
        if (!title.empty())
            titles.Tracks[toc.Tracks[i].Number] = std::move(title);
    }
    return titles;
}

std::optional<TDiscTitles> ReadCddbCache(const std::vector<std::string>& folders, const TTableOfContents& toc)
{
    const std::string id = FreedbDiscId(toc);
    // A table out of order has an empty id, which would make paths that name the folders
    // themselves.
    if (!IsFreedbDiscId(id))
        return std::nullopt;
    for (const std::string& folder : folders) {
        std::vector<std::string> paths { folder + "/" + id };
        for (const char* category : Categories)
            paths.push_back(folder + "/" + category + "/" + id);
        for (const std::string& path : paths) {
            std::string text;
            if (!ReadEntryFile(path, text))
                continue;
            if (auto titles = ParseFreedbEntry(text, toc))
                return titles;
        }
    }
    return std::nullopt;
}
