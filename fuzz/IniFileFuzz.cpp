// The INI layer on arbitrary bytes: the input is the whole file. A few keys are read and checked
// against a reading of the rules of our own, then one key is written and the result checked: the
// value reads back, every other line is still there in order, nothing but the key line (and its
// section header) was added, writing it again changes nothing, no temporary file is left, and two
// writes made together leave what the same two one after the other leave. The last input byte
// picks the names and the values, so that the seeds stay plain INI files.
#include "platform/profile/AnsiText.h"
#include "platform/profile/IniFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Both paths are set once, before the first input, and each input rewrites the same file, so every
// run must start with WriteBytes to be rid of what the previous one left.
fs::path Folder;
fs::path File;
std::string Context; // what the current input did, printed with a broken invariant

// Aborting is how a broken rule reaches the fuzzer, which then keeps the input. Context is printed
// as it stands, so it has to be filled in before the check it is meant to explain.
void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "invariant broken: %s\n%s\n", what, Context.c_str());
        std::abort();
    }
}

std::string Escaped(const std::string& bytes)
{
    std::string out = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
            out += c;
        } else {
            // Backslash, x, two digits and the closing NUL make five. The unsigned byte above
            // matters here: a negative char would be widened and print more than two digits.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        }
    }
    return out + "\"";
}

std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Returns a view into the caller's text, so that text must outlive the result; the loops below
// keep a named copy for this reason. Only spaces and tabs go, so a NUL or another control byte
// stays part of a name or value.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters only, independent of the locale; bytes from 0x80 up must match
        // exactly.
        const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

// A line split of our own, kept apart from the layer's so that the two check each other.
struct TLine {
    std::string Text;
    // Holds "\r\n", "\r" or "\n", or nothing when the content stops without a line end.
    std::string End;
};

// Text and End of all lines, joined again, give back the content byte for byte. "a\r\nb" becomes
// "a" with "\r\n" and "b" with no end, while "a\n" is one line and not followed by an empty one.
std::vector<TLine> Lines(const std::string& content)
{
    std::vector<TLine> lines;
    size_t pos = 0;
    while (pos < content.size()) {
        const size_t end = content.find_first_of("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back({ content.substr(pos), "" });
            break;
        }
        // The comparison stops at the end of the content, so a carriage return as the last byte
        // counts as a line end of length 1.
        const size_t length = content.compare(end, 2, "\r\n") == 0 ? 2 : 1;
        lines.push_back({ content.substr(pos, end - pos), content.substr(end, length) });
        pos = end + length;
    }
    return lines;
}

// Only the first line can carry the mark. Without this step a header or key there would begin with
// the three mark bytes and not be recognised.
std::string WithoutBom(const std::vector<TLine>& lines, size_t index)
{
    std::string text = lines[index].Text;
    if (index == 0 && text.starts_with("\xEF\xBB\xBF"))
        text.erase(0, 3);
    return text;
}

std::vector<std::string> SectionNames(const std::vector<TLine>& lines)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string text = WithoutBom(lines, i);
        const std::string_view t = Trim(text);
        // The first ']' closes the name and whatever follows is ignored: "[ A ] x" gives "A". In
        // "[ab]" the bracket is at 3, so two characters are taken from position 1.
        if (t.starts_with('[') && t.find(']') != std::string_view::npos)
            names.emplace_back(Trim(t.substr(1, t.find(']') - 1)));
    }
    return names;
}

// Gathers keys from the whole file whatever their section, duplicates included, so a key picked
// from here need not exist in the section picked beside it.
std::vector<std::string> KeyNames(const std::vector<TLine>& lines)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string text = WithoutBom(lines, i);
        const std::string_view t = Trim(text);
        // A line such as "[a=b", with no closing bracket, is neither a header nor a key. "=x" does
        // count, as a key with an empty name.
        if (!t.empty() && t.front() != ';' && t.front() != '[' && t.find('=') != std::string_view::npos)
            names.emplace_back(Trim(t.substr(0, t.find('='))));
    }
    return names;
}

// What a reader should get for a raw value: outer blanks go first, then one pair of matching
// quotes. Blanks inside the quotes survive, and a lone quote stays because a pair needs two
// characters.
std::string Normalised(const std::string& value)
{
    std::string_view v = Trim(value);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v);
}

bool IsKeyLine(const std::string& text, const std::string& key)
{
    const std::string_view t = Trim(text);
    return !t.empty() && t.front() != ';' && t.front() != '[' && t.find('=') != std::string_view::npos
        && SameName(Trim(t.substr(0, t.find('='))), Trim(key));
}

bool IsHeader(const std::string& text, const std::string& section)
{
    const std::string_view t = Trim(text);
    return t.starts_with('[') && t.find(']') != std::string_view::npos
        && SameName(Trim(t.substr(1, t.find(']') - 1)), Trim(section));
}

// Every old line but the written key's is in the new file in the same order; what is new is that
// key's line, its section's header and a blank line before that header.
void CheckOnlyTheKeyChanged(
    const std::string& before, const std::string& after, const std::string& section, const std::string& key)
{
    if (before == "\xEF\xBB\xBF")
        return; // the section header joins the byte-order mark on the first line
    const std::vector<TLine> oldLines = Lines(before);
    const std::vector<TLine> newLines = Lines(after);
    // The old last line may gain a line end, which may merge with one that follows it.
    const auto same = [&](size_t i, size_t j) {
        return oldLines[i].Text == newLines[j].Text
            && (oldLines[i].End == newLines[j].End || i + 1 == oldLines.size());
    };
    size_t prefix = 0;
    while (prefix < oldLines.size() && prefix < newLines.size() && same(prefix, prefix))
        ++prefix;
    // The suffix may use only lines the prefix left over, or repeated lines would be counted
    // twice. With old lines x, x and new lines x, x, x the prefix is 2 and the suffix 0, which
    // leaves nothing removed and one added.
    size_t suffix = 0;
    while (suffix < oldLines.size() - prefix && suffix < newLines.size() - prefix
        && same(oldLines.size() - 1 - suffix, newLines.size() - 1 - suffix))
        ++suffix;
    const size_t removed = oldLines.size() - prefix - suffix;
    const size_t added = newLines.size() - prefix - suffix;
    if (removed == 0 && added == 0)
        return; // the key already held the value
    Check(removed <= 1, "more than one old line changed");
    // One removed line means the key was replaced in place; none means it was inserted. Changing
    // k=1 to k=9 between two untouched lines gives removed 1 and added 1.
    if (removed == 1) {
        Check(IsKeyLine(oldLines[prefix].Text, key), "a line other than the key's changed");
        Check(added == 1, "a changed key line came with other lines");
    }
    // Three is the case of a new section: blank line, header and key line.
    Check(added >= 1 && added <= 3, "the write added nothing or too much");
    size_t keyLines = 0;
    for (size_t j = prefix; j < prefix + added; ++j) {
        const std::string text = WithoutBom(newLines, j);
        if (IsKeyLine(text, key))
            ++keyLines;
        else
            Check(Trim(text).empty() || IsHeader(text, section), "the write added a foreign line");
    }
    Check(keyLines == 1, "the write did not add exactly one key line");
}

// The value that the rules find: the first key of that name in the first section of that name.
std::string ExpectedValue(const std::vector<TLine>& lines, const std::string& section, const std::string& key,
    const std::string& absent)
{
    bool inSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string text = WithoutBom(lines, i);
        const std::string_view t = Trim(text);
        if (t.starts_with('[') && t.find(']') != std::string_view::npos) {
            // A second header ends the search even if it repeats the name, so "[A]", "[A]", "k=1"
            // yields the absent value.
            if (inSection)
                return absent;
            inSection = IsHeader(text, section);
        } else if (inSection && IsKeyLine(text, key)) {
            // Cuts at the first '=', so "k=a=b" has the value "a=b".
            return Normalised(std::string(t.substr(t.find('=') + 1)));
        }
    }
    return absent;
}

// Binary mode keeps the line ends as given. The stream closes on return, so the bytes are in the
// file before anyone reads it.
void WriteBytes(const std::string& content)
{
    std::ofstream out(File, std::ios::binary | std::ios::trunc);
    out << content;
}

// The file after both writes, or "(refused)".
std::string AfterWrites(const std::string& content, const TIniWrites& writes, bool together)
{
    // Puts the original content back, so that both ways of writing start from the same file.
    WriteBytes(content);
    TIniFile ini(File.string());
    try {
        if (together) {
            ini.Write(writes);
        } else {
            for (const TIniWrites::TValue& write : writes.Values())
                ini.WriteString(write.Section, write.Key, write.Value);
        }
    } catch (const EIniFileException&) {
        // Only the joint write must be all or nothing. One after the other, the first value may
        // already be in the file when the second is refused, so the file is not compared then.
        if (together)
            Check(ReadBytes(File) == content, "refused writes made together changed the file");
        return "(refused)";
    }
    return ReadBytes(File);
}

// Says when a refusal is unjustified. A ']' would close the header early, a '=' would cut the key
// short, and a leading ';' or '[' would stop the line from being a key; a line break would split
// any of the three. Empty names and NUL bytes are allowed.
bool Representable(const std::string& section, const std::string& key, const std::string& value)
{
    const std::string_view k = Trim(key);
    return section.find_first_of("\r\n]") == std::string::npos
        && key.find_first_of("\r\n=") == std::string::npos && !k.starts_with(';') && !k.starts_with('[')
        && value.find_first_of("\r\n") == std::string::npos;
}

bool OnlyTheFileIsInTheFolder()
{
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Folder))
        ++entries;
    return entries <= 1;
}

// The index wraps round, so any number will do; the fallback also avoids a division by zero when
// nothing was found.
std::string Pick(const std::vector<std::string>& found, size_t index, const std::string& fallback)
{
    return found.empty() ? fallback : found[index % found.size()];
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string pattern = (fs::temp_directory_path() / "pelmora-profile-fuzz-XXXXXX").string();
    // mkdtemp replaces the X's in place and creates the folder, so fuzzers running side by side do
    // not share a file.
    if (!mkdtemp(pattern.data()))
        std::abort();
    Folder = pattern;
    File = Folder / "Pelmora.ini";
    // Uses the error code form because an exception must not leave an exit handler. An abort skips
    // such handlers, so after a broken invariant the folder remains.
    std::atexit([] {
        std::error_code error;
        fs::remove_all(Folder, error);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string content(reinterpret_cast<const char*>(data), size);
    WriteBytes(content);
    const std::vector<TLine> lines = Lines(content);
    const std::vector<std::string> sections = SectionNames(lines);
    const std::vector<std::string> keys = KeyNames(lines);
    // The byte remains part of the file as well; an empty input chooses 0.
    const unsigned choice = size ? data[size - 1] : 0;

    TIniFile ini(File.string());
    const std::pair<std::string, std::string> reads[] = { { Pick(sections, 0, "A"), Pick(keys, 0, "k") },
        { Pick(sections, choice, "B"), Pick(keys, choice, "k") }, { "Other_TabSheet", "title" } };
    for (const auto& [section, key] : reads) {
        // The default "\x01" tells a missing key from one with an empty value.
        const std::string value = ini.ReadString(section, key, "\x01");
        Context = "read [" + Escaped(section) + "] " + Escaped(key) + " = " + Escaped(value);
        Check(
            value == ExpectedValue(lines, section, key, "\x01"), "a read found another value than the rules");
        Check(IsValidUtf8(AnsiToUtf8(value)), "decoded text is not UTF-8");
        // The results are not compared; this only runs the number and yes/no readings over
        // whatever text the key holds.
        ini.ReadBool(section, key, ini.ReadInteger(section, key, 0) != 0);
    }

    const std::string fixedSections[]
        = { "CDPlayer_TabSheet", " other_tabsheet ", "A", "", "bad]name", "new" };
    const std::string fixedKeys[] = { "AutoPlay_CheckBox", " title ", "k", "", "a=b", ";x", "[x" };
    // The s suffix keeps the NUL and the z in the last value, which would otherwise end after its
    // first byte.
    const std::string values[]
        = { "1", " padded ", "\"quoted\"", "'x'", "line\nbreak", "", "[RB_TabSheet]", "\xFF\0z"s };
    // Bit 0 chooses between a section of the file and a fixed one, bit 1 does so for the key, and
    // the higher bits give the indexes. A file ending in a newline (10) writes "1" to section
    // "new", under the key found at index 2, wrapped round, or "k".
    const std::string section
        = (choice & 1) ? Pick(sections, choice >> 1, "A") : fixedSections[(choice >> 1) % 6];
    const std::string key = (choice & 2) ? Pick(keys, choice >> 2, "k") : fixedKeys[(choice >> 2) % 7];
    const std::string value = values[(choice >> 4) % 8];

    Context = "wrote [" + Escaped(section) + "] " + Escaped(key) + " = " + Escaped(value);
    try {
        ini.WriteString(section, key, value);
    } catch (const EIniFileException&) {
        // Checked in this direction only: a write that is accepted has to prove itself by reading
        // back below.
        Check(!Representable(section, key, value), "a write that the file can hold was refused");
        Check(ReadBytes(File) == content, "a refused write changed the file");
        Check(OnlyTheFileIsInTheFolder(), "a refused write left a file behind");
        return 0;
    }
    const std::string after = ReadBytes(File);
    Context = "wrote [" + Escaped(section) + "] " + Escaped(key) + " = " + Escaped(value)
        + "\nbefore: " + Escaped(content) + "\nafter:  " + Escaped(after);
    Check(ini.ReadString(section, key, "\x01") == Normalised(value), "the written value does not read back");
    CheckOnlyTheKeyChanged(content, after, section, key);
    Check(OnlyTheFileIsInTheFolder(), "a write left a temporary file");
    ini.WriteString(section, key, value);
    Check(ReadBytes(File) == after, "writing the same value again changed the file");

    TIniWrites writes;
    writes.WriteString(section, key, value);
    // Bit 2 makes the second write reuse the first one's key. If the section is the same too, the
    // later value has to win in both ways of writing.
    writes.WriteString(Pick(sections, choice >> 3, "B"), (choice & 4) ? key : Pick(keys, choice >> 5, "j"),
        values[(choice >> 1) % 8]);
    Check(AfterWrites(content, writes, true) == AfterWrites(content, writes, false),
        "writes made together differ from the same writes one after the other");
    return 0;
}
