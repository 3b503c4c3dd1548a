#include "platform/profile/IniFile.h"

#include "platform/profile/RegularFile.h"
#include "runtime/Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
// Settings and title files hold a few kilobytes; anything this big is not one of them, and reading
// it whole once a second would starve the desktop.
constexpr std::size_t MaxFileSize = 64 * 1024 * 1024;
// Coarser than the time stamps of any file system (FAT keeps modification times to two seconds):
// a file modified more recently than this may change again without its times showing it.
constexpr std::int64_t SettleNanoseconds = 2'000'000'000;
// A time with a fraction of a second comes from a file system that keeps fine times; the kernel
// stamps them from a clock that moves at least every 10 ms.
constexpr std::int64_t FineSettleNanoseconds = 100'000'000;
// Above this a file is not held in memory but read through for each section asked of it: a title
// file of a whole collection of discs would otherwise stay resident for the program's life.
constexpr off_t BigFileSize = 1024 * 1024;
// The program reads two files; more only costs a file that drops out a reading afresh.
constexpr size_t CachedFiles = 4;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view Unquote(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

char FoldCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool NamesMatch(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i]))
            return false;
    }
    return true;
}

struct TLine {
    size_t Offset; // of Text in the file
    std::string_view Text; // without its line end
    std::string_view End; // "\n", "\r\n", "\r", or "" on a last line without one
};

TLine LineAt(std::string_view content, size_t pos)
{
    const size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string_view::npos)
        return { pos, content.substr(pos), {} };
    const size_t endLength
        = content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n' ? 2 : 1;
    return { pos, content.substr(pos, end - pos), content.substr(end, endLength) };
}

size_t NextLine(const TLine& line)
{
    return line.Offset + line.Text.size() + line.End.size();
}

std::vector<TLine> SplitLines(std::string_view content)
{
    std::vector<TLine> lines;
    for (size_t pos = 0; pos < content.size(); pos = NextLine(lines.back()))
        lines.push_back(LineAt(content, pos));
    return lines;
}

enum class TLineKind { Other, Comment, Section, Key };

struct TParsedLine {
    TLineKind Kind = TLineKind::Other;
    std::string_view Name;
    std::string_view Value;
};

TParsedLine ParseLine(std::string_view text, bool firstLine)
{
    if (firstLine && text.starts_with(Utf8Bom))
        text.remove_prefix(Utf8Bom.size());
    text = Trim(text);
    if (text.empty())
        return {};
    if (text.front() == ';')
        return { TLineKind::Comment, {}, {} };
    if (text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos)
            return {};
        return { TLineKind::Section, Trim(text.substr(1, close - 1)), {} };
    }
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos)
        return {};
    return { TLineKind::Key, Trim(text.substr(0, equals)), Unquote(Trim(text.substr(equals + 1))) };
}

// Where a key stands, or would go, in the first section of that name.
struct TKeyPlace {
    std::optional<size_t> SectionLine;
    std::optional<size_t> KeyLine;
    std::optional<size_t> LastKeyLine;
};

TKeyPlace FindKey(const std::vector<TLine>& lines, std::string_view section, std::string_view key)
{
    TKeyPlace place;
    for (size_t i = 0; i < lines.size(); ++i) {
        const TParsedLine line = ParseLine(lines[i].Text, i == 0);
        if (line.Kind == TLineKind::Section) {
            if (place.SectionLine)
                break;
            if (NamesMatch(line.Name, section))
                place.SectionLine = i;
        } else if (line.Kind == TLineKind::Key && place.SectionLine) {
            place.LastKeyLine = i;
            if (!place.KeyLine && NamesMatch(line.Name, key))
                place.KeyLine = i;
        }
    }
    return place;
}

using TReadResult = TFileRead;

// info is the opened file's.
TReadResult ReadWholeFile(const std::string& path, std::string& content, struct stat& info)
{
    return ReadRegularFile(path, MaxFileSize, content, TLogCategory::Settings, &info);
}

std::uint64_t FoldedHash(std::string_view name)
{
    std::uint64_t hash = 14695981039346656037u; // FNV-1a
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(FoldCase(c));
        hash *= 1099511628211u;
    }
    return hash;
}

} // namespace

// A file as read, with its section headers indexed by the hash of their folded names, so that a
// look-up reads one section and not the whole file. A big file (a title file of many discs) is
// not held at all: a look-up reads through the file for its section, and the answers are kept.
class TIniParsedFile {
public:
    explicit TIniParsedFile(std::string content)
        : FContent(std::move(content))
    {
        Index();
    }

    // A big file as fstat() found it: read on demand, while it stays the same file.
    TIniParsedFile(std::string path, const struct stat& info)
        : FPath(std::move(path))
        , FInfo(info)
    {
    }

    std::optional<std::string> Find(std::string_view section, std::string_view key) const
    {
        if (FPath.empty()) {
            const std::optional<std::string_view> value = FindInContent(section, key);
            return value ? std::optional<std::string>(*value) : std::nullopt;
        }
        const std::lock_guard lock(FAnswersLock);
        for (const TAnswer& answer : FAnswers) {
            if (NamesMatch(answer.Section, section) && NamesMatch(answer.Key, key))
                return answer.Value;
        }
        std::optional<std::string> value = Scan(section, key);
        if (FAnswers.size() >= KeptAnswers)
            FAnswers.erase(FAnswers.begin());
        FAnswers.push_back({ std::string(section), std::string(key), value });
        return value;
    }

private:
    struct TAnswer {
        std::string Section;
        std::string Key;
        std::optional<std::string> Value;
    };
    // The tip asks one disc's title again and again; a few more cover a change of disc.
    static constexpr size_t KeptAnswers = 16;

    void Index()
    {
        for (size_t pos = 0; pos < FContent.size();) {
            const TLine line = LineAt(FContent, pos);
            const TParsedLine parsed = ParseLine(line.Text, pos == 0);
            if (parsed.Kind == TLineKind::Section)
                FSections.emplace_back(FoldedHash(parsed.Name), pos);
            pos = NextLine(line);
        }
        // File order within one hash, so that the first section of a name comes first.
        std::sort(FSections.begin(), FSections.end());
    }

    std::optional<std::string_view> FindInContent(std::string_view section, std::string_view key) const
    {
        const std::uint64_t hash = FoldedHash(section);
        auto it
            = std::lower_bound(FSections.begin(), FSections.end(), std::pair<std::uint64_t, size_t>(hash, 0));
        for (; it != FSections.end() && it->first == hash; ++it) {
            const TLine header = LineAt(FContent, it->second);
            if (!NamesMatch(ParseLine(header.Text, it->second == 0).Name, section))
                continue;
            for (size_t pos = NextLine(header); pos < FContent.size();) {
                const TLine line = LineAt(FContent, pos);
                const TParsedLine parsed = ParseLine(line.Text, false);
                if (parsed.Kind == TLineKind::Section)
                    break;
                if (parsed.Kind == TLineKind::Key && NamesMatch(parsed.Name, key))
                    return parsed.Value;
                pos = NextLine(line);
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    // The first section of that name in the big file, read through in blocks, line by line as
    // LineAt splits them; none when the file is no longer the one this stands for.
    std::optional<std::string> Scan(std::string_view section, std::string_view key) const
    {
        // A file that is no longer what was judged is judged afresh by the next look at it.
        struct stat now {};
        std::string why;
        const int fd = OpenRegularFile(FPath, now, why);
        if (fd < 0)
            return std::nullopt;
        std::optional<std::string> value;
        if (now.st_dev == FInfo.st_dev && now.st_ino == FInfo.st_ino && now.st_size == FInfo.st_size
            && SameStampTimes(now, FInfo))
            value = ScanOpen(fd, section, key);
        close(fd);
        return value;
    }

    static std::optional<std::string> ScanOpen(int fd, std::string_view section, std::string_view key)
    {
        constexpr size_t Block = 64 * 1024;
        std::string buffer;
        size_t start = 0; // of the line not yet split, in buffer
        bool first = true;
        bool inSection = false;
        bool atEnd = false;
        size_t total = 0; // never past what a settings file may hold, should it grow meanwhile
        for (;;) {
            // A whole line, or the file's last one.
            const size_t end = buffer.find_first_of("\r\n", start);
            const bool whole
                = end != std::string::npos && (buffer[end] == '\n' || end + 1 < buffer.size() || atEnd);
            if (!whole && !atEnd) {
                buffer.erase(0, start);
                start = 0;
                const size_t had = buffer.size();
                buffer.resize(had + Block);
                ssize_t n;
                do
                    n = read(fd, buffer.data() + had, Block);
                while (n < 0 && errno == EINTR);
                total += n > 0 ? static_cast<size_t>(n) : 0;
                if (n < 0 || total > MaxFileSize)
                    return std::nullopt;
                buffer.resize(had + static_cast<size_t>(n));
                atEnd = n == 0;
                continue;
            }
            if (start >= buffer.size())
                return std::nullopt;
            const TLine line = LineAt(buffer, start);
            const TParsedLine parsed = ParseLine(line.Text, first);
            first = false;
            if (parsed.Kind == TLineKind::Section) {
                if (inSection)
                    return std::nullopt;
                inSection = NamesMatch(parsed.Name, section);
            } else if (inSection && parsed.Kind == TLineKind::Key && NamesMatch(parsed.Name, key)) {
                return std::string(parsed.Value);
            }
            start = NextLine(line);
        }
    }

    static bool SameStampTimes(const struct stat& a, const struct stat& b)
    {
        return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
            && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    }

    std::string FContent;
    std::vector<std::pair<std::uint64_t, size_t>> FSections; // hash, offset of the header line
    // A big file's: its path and what fstat() said of it, and the answers found in it so far.
    std::string FPath;
    struct stat FInfo {};
    mutable std::mutex FAnswersLock;
    mutable std::vector<TAnswer> FAnswers;
};

namespace {

struct TStamp {
    dev_t Device;
    ino_t Inode;
    off_t Size;
    timespec Modified;
    timespec Changed;
};

TStamp StampOf(const struct stat& info)
{
    return { info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim };
}

bool SameTime(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameStamp(const TStamp& a, const TStamp& b)
{
    return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size && SameTime(a.Modified, b.Modified)
        && SameTime(a.Changed, b.Changed);
}

bool HasSettled(const struct stat& info)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t age = (static_cast<std::int64_t>(now.tv_sec) - info.st_mtim.tv_sec) * 1'000'000'000
        + (now.tv_nsec - info.st_mtim.tv_nsec);
    const std::int64_t settle = info.st_mtim.tv_nsec != 0 ? FineSettleNanoseconds : SettleNanoseconds;
    return age >= settle || age <= -settle;
}

struct TCachedFile {
    std::string Path;
    TStamp Stamp;
    bool Settled; // modified long enough before it was read that any later change shows in its times
    std::shared_ptr<const TIniParsedFile> File;
};

struct TFileCache {
    std::mutex Lock;
    std::vector<TCachedFile> Files; // the most recently read first
};

TFileCache& FileCache()
{
    static TFileCache cache;
    return cache;
}

// The file as it is now; null when it is missing or cannot be read.
std::shared_ptr<const TIniParsedFile> LookAt(const std::string& fileName)
{
    TFileCache& cache = FileCache();
    const std::lock_guard lock(cache.Lock);
    auto entry = std::find_if(cache.Files.begin(), cache.Files.end(),
        [&](const TCachedFile& file) { return file.Path == fileName; });
    struct stat info {};
    const bool exists = stat(fileName.c_str(), &info) == 0;
    const bool regular = exists && S_ISREG(info.st_mode) && info.st_size <= off_t { MaxFileSize };
    if (entry != cache.Files.end() && regular && entry->Settled && SameStamp(entry->Stamp, StampOf(info))) {
        std::rotate(cache.Files.begin(), entry, entry + 1);
    } else {
        if (entry != cache.Files.end())
            cache.Files.erase(entry);
        // What is there but not a regular file is judged, and logged, by the reading.
        std::shared_ptr<const TIniParsedFile> parsed;
        if (regular && info.st_size > BigFileSize) {
            parsed = std::make_shared<const TIniParsedFile>(fileName, info);
        } else {
            std::string content;
            if (!exists || ReadWholeFile(fileName, content, info) != TReadResult::Read)
                return nullptr;
            parsed = std::make_shared<const TIniParsedFile>(std::move(content));
        }
        if (cache.Files.size() >= CachedFiles)
            cache.Files.pop_back();
        cache.Files.insert(cache.Files.begin(),
            TCachedFile { fileName, StampOf(info), HasSettled(info), std::move(parsed) });
    }
    return cache.Files.front().File;
}

std::optional<std::string> FindIn(const TIniParsedFile* file, std::string_view section, std::string_view key)
{
    if (!file)
        return std::nullopt;
    return file->Find(Trim(section), Trim(key));
}

std::optional<int> ParseInteger(std::string_view text)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        uint64_t value = 0;
        for (const char c : text.substr(2)) {
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return std::nullopt;
            value = value * 16 + static_cast<uint64_t>(digit);
            if (value > UINT32_MAX)
                return std::nullopt;
        }
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    }
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        i = 1;
    if (i == text.size())
        return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return std::nullopt;
    return static_cast<int>(value);
}

int IntegerOr(const std::optional<std::string>& text, int defaultValue)
{
    if (!text)
        return defaultValue;
    return ParseInteger(*text).value_or(defaultValue);
}

// The file that a write replaces: symbolic links followed, so that the link itself stays.
std::string ResolveLinks(std::string path)
{
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size())
            return path;
        target.resize(static_cast<size_t>(n));
        if (target.empty())
            return path;
        if (target.front() != '/')
            target = std::filesystem::path(path).parent_path() / target;
        path = std::move(target);
    }
    return path; // a loop: opening it fails with ELOOP
}

bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Temporary files are named ".<file name>.<pid>-<count>-<random>" beside the file, so that a
// later start can tell whose they were.
std::string TemporaryPrefix(const std::filesystem::path& target)
{
    std::string prefix = ".";
    prefix.append(target.filename().string()).append(".");
    return prefix;
}

// The process that wrote a temporary file whose name goes on with this ("<pid>-<count>-<random>");
// none for any other name.
std::optional<pid_t> TemporaryFileWriter(std::string_view suffix)
{
    std::int64_t numbers[3] = {};
    size_t group = 0;
    size_t digits = 0;
    for (const char c : suffix) {
        if (c == '-' && digits > 0 && group < 2) {
            ++group;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 18) {
            numbers[group] = numbers[group] * 10 + (c - '0');
            ++digits;
        } else {
            return std::nullopt;
        }
    }
    if (group != 2 || digits == 0 || numbers[0] <= 0 || numbers[0] > INT_MAX)
        return std::nullopt;
    return static_cast<pid_t>(numbers[0]);
}

int CreateTemporaryBeside(const std::string& target, std::string& temporaryName)
{
    static std::atomic<unsigned> counter { 0 };
    thread_local std::mt19937_64 random { std::random_device {}() };
    const std::filesystem::path path(target);
    const std::string stem = (path.parent_path() / TemporaryPrefix(path)).string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporaryName = stem;
        temporaryName.append(std::to_string(getpid())).append("-").append(std::to_string(counter++));
        temporaryName.append("-").append(std::to_string(random() % 1000000));
        // 0666 so that a new file gets the user's umask, like any file the user creates.
        const int fd = open(temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Writes the content beside the target and renames it over, so that the target is never seen
// half written. False when the system refuses; nothing is left behind then (unless killed).
bool ReplaceFile(const std::string& target, std::string_view content, std::optional<mode_t> mode)
{
    std::string temporaryName;
    const int fd = CreateTemporaryBeside(target, temporaryName);
    if (fd < 0) {
        LogLine(TLogCategory::Settings, "no file can be made beside " + target + ": " + std::strerror(errno));
        return false;
    }
    bool written = WriteAll(fd, content);
    if (written && mode)
        written = fchmod(fd, *mode & 07777) == 0;
    written = written && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written || rename(temporaryName.c_str(), target.c_str()) != 0) {
        LogLine(TLogCategory::Settings, "cannot write " + target + ": " + std::strerror(errno));
        unlink(temporaryName.c_str());
        return false;
    }
    // NOTE: the new file is in place by now; a folder that cannot be synced (some file systems
    // answer EINVAL) makes the rename less durable, not undone, so it is not an error.
    const std::string folder = std::filesystem::path(target).parent_path();
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return true;
}

bool IsBlankLine(const std::vector<TLine>& lines, size_t index)
{
    std::string_view text = lines[index].Text;
    if (index == 0 && text.starts_with(Utf8Bom))
        text.remove_prefix(Utf8Bom.size());
    return Trim(text).empty();
}

bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// Each of these would be read back as a different line structure: a value could plant keys.
void CheckStorable(const std::string& fileName, std::string_view sectionName, std::string_view keyName,
    std::string_view value)
{
    if (HasLineBreak(sectionName) || sectionName.find(']') != std::string_view::npos)
        throw EIniFileException(
            "Unable to write to " + fileName + ": a section name cannot hold ']' or a line break");
    if (HasLineBreak(keyName) || keyName.find('=') != std::string_view::npos
        || (!keyName.empty() && (keyName.front() == ';' || keyName.front() == '[')))
        throw EIniFileException("Unable to write to " + fileName
            + ": a key cannot hold '=' or a line break, nor begin with ';' or '['");
    if (HasLineBreak(value))
        throw EIniFileException("Unable to write to " + fileName + ": a value cannot hold a line break");
}

// The content as a write of that one key leaves it.
std::string WithValue(const std::string& content, std::string_view sectionName, std::string_view keyName,
    std::string_view value)
{
    const std::vector<TLine> lines = SplitLines(content);
    std::string_view lineEnd = "\n";
    for (const TLine& line : lines) {
        if (!line.End.empty()) {
            lineEnd = line.End;
            break;
        }
    }
    const TKeyPlace place = FindKey(lines, sectionName, keyName);
    std::string result;
    result.reserve(content.size() + sectionName.size() + keyName.size() + value.size() + 8);
    if (place.KeyLine) {
        // The key keeps its spelling and indentation; only what follows '=' changes.
        const TLine& line = lines[*place.KeyLine];
        const size_t equals = line.Text.find('=');
        result.append(content, 0, line.Offset + equals + 1);
        result.append(value);
        result.append(content, line.Offset + line.Text.size());
    } else if (place.SectionLine) {
        // NOTE: the new line ends as the line before it does. A lone CR before a line that begins
        // with LF would otherwise merge with it into one CRLF and swallow that line.
        const TLine& line = lines[place.LastKeyLine.value_or(*place.SectionLine)];
        const std::string_view end = line.End.empty() ? lineEnd : line.End;
        result.append(content, 0, line.Offset + line.Text.size());
        result.append(end);
        result.append(keyName).append("=").append(value).append(end);
        result.append(content, line.Offset + line.Text.size() + line.End.size());
    } else {
        result = content;
        if (!lines.empty() && !lines.back().End.empty())
            lineEnd = lines.back().End;
        if (!lines.empty() && content != Utf8Bom) {
            if (lines.back().End.empty())
                result.append(lineEnd);
            if (!IsBlankLine(lines, lines.size() - 1))
                result.append(lineEnd);
        }
        result.append("[").append(sectionName).append("]").append(lineEnd);
        result.append(keyName).append("=").append(value).append(lineEnd);
    }
    return result;
}

} // namespace

void TIniWrites::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    FValues.push_back({ section, key, value });
}

void TIniWrites::WriteInteger(const std::string& section, const std::string& key, int value)
{
    WriteString(section, key, std::to_string(value));
}

void TIniWrites::WriteBool(const std::string& section, const std::string& key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

TIniFile::TIniFile(std::string fileName)
{
    // Not normalised: "dir/../x" is not "x" when dir is a symbolic link.
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(fileName, error);
    FFileName = error ? std::move(fileName) : path.string();
}

std::string TIniFile::ReadString(
    const std::string& section, const std::string& key, const std::string& defaultValue) const
{
    return FindIn(LookAt(FFileName).get(), section, key).value_or(defaultValue);
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int defaultValue) const
{
    return IntegerOr(FindIn(LookAt(FFileName).get(), section, key), defaultValue);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::Write(const TIniWrites& writes)
{
    if (writes.Values().empty())
        return;
    for (const TIniWrites::TValue& write : writes.Values())
        CheckStorable(FFileName, Trim(write.Section), Trim(write.Key), write.Value);

    const std::string target = ResolveLinks(FFileName);
    std::string content;
    struct stat info {};
    const TReadResult read = ReadWholeFile(target, content, info);
    // A rename would replace a read-only file without asking, so ask first. No write bit at all is
    // the read-only attribute even for root, whom access() lets through.
    if (read == TReadResult::Refused
        || (read == TReadResult::Read
            && (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 || (info.st_mode & 0222) == 0))) {
        LogLine(TLogCategory::Settings,
            target + (read == TReadResult::Refused ? " cannot be read" : " is read-only")
                + "; it is not written");
        throw EIniFileException("Unable to write to " + FFileName);
    }

    for (const TIniWrites::TValue& write : writes.Values())
        content = WithValue(content, Trim(write.Section), Trim(write.Key), write.Value);
    if (!ReplaceFile(
            target, content, read == TReadResult::Read ? std::optional<mode_t>(info.st_mode) : std::nullopt))
        throw EIniFileException("Unable to write to " + FFileName);
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    TIniWrites writes;
    writes.WriteString(section, key, value);
    Write(writes);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value)
{
    TIniWrites writes;
    writes.WriteInteger(section, key, value);
    Write(writes);
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value)
{
    TIniWrites writes;
    writes.WriteBool(section, key, value);
    Write(writes);
}

void TIniFile::RemoveStaleTemporaryFiles() const
{
    const std::filesystem::path target(ResolveLinks(FFileName));
    const std::string prefix = TemporaryPrefix(target);
    std::error_code error;
    for (std::filesystem::directory_iterator it(target.parent_path(), error), end; !error && it != end;
        it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        const std::optional<pid_t> writer = TemporaryFileWriter(std::string_view(name).substr(prefix.size()));
        // EPERM: alive, and someone else's.
        if (!writer || *writer == getpid() || kill(*writer, 0) == 0 || errno == EPERM)
            continue;
        struct stat info {};
        if (lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            unlink(it->path().c_str());
    }
}

TIniSnapshot::TIniSnapshot(const TIniFile& file)
    : FFileName(file.FileName())
{
}

TIniSnapshot::~TIniSnapshot() = default;

const TIniParsedFile* TIniSnapshot::File() const
{
    if (!FLooked) {
        FFile = LookAt(FFileName);
        FLooked = true;
    }
    return FFile.get();
}

std::string TIniSnapshot::ReadString(
    const std::string& section, const std::string& key, const std::string& defaultValue) const
{
    return FindIn(File(), section, key).value_or(defaultValue);
}

int TIniSnapshot::ReadInteger(const std::string& section, const std::string& key, int defaultValue) const
{
    return IntegerOr(FindIn(File(), section, key), defaultValue);
}

bool TIniSnapshot::ReadBool(const std::string& section, const std::string& key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}
