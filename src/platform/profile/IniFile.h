#pragma once
// Private-profile (INI) files with the Windows rules, so that a file written by Windows reads the
// same here and a file written here reads the same there.
//
// What a caller may rely on:
// - Every read sees the file as it is at that moment; any number of TIniFile objects may name the
//   same file. The process keeps a parsed copy of the last few files read and reads a file again
//   only when its identity (device and inode), size, modification or change time differ from the
//   copy's: an unchanged file costs one stat() a read. A file modified within the last two
//   seconds (a tenth of a second where its time has a fraction of a second) is read afresh every
//   time, since file times are too coarse to tell two changes in quick succession apart.
// - Reads never fail: a missing or unreadable file, section or key, or a value that is not of the
//   asked type, gives the default. Section and key names match regardless of ASCII case (bytes
//   above 0x7F compare exactly); names and values are trimmed of blanks and a value wholly enclosed
//   in a pair of '"' or '\'' loses them. The first matching section and the first matching key in
//   it win. Lines are ended by LF, CRLF or a lone CR.
// - A write changes only its key lines (or adds the keys, their sections, or the file) and leaves
//   every other byte as it was. It replaces the file atomically, however many keys it writes: a
//   crash, a kill or a full disk leaves either the old file or the new one, never a mix. A
//   temporary file that a killed writer left beside the file stays until
//   RemoveStaleTemporaryFiles. A symbolic link is followed and kept; the file's permission bits
//   are kept. The folder must exist.
// - A refused write throws EIniFileException with the message "Unable to write to <full path>"
//   and leaves the file as it was.
#include "runtime/Exceptions.h"

#include <memory>
#include <string>
#include <vector>

class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// Writes gathered to be made together, in the order given, by TIniFile::Write.
class TIniWrites {
public:
    struct TValue {
        std::string Section;
        std::string Key;
        std::string Value;
    };

    // The value is written as given; like Windows, surrounding blanks and an enclosing pair of
    // quotes are lost on reading.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    // Written in decimal ("-1").
    void WriteInteger(const std::string& section, const std::string& key, int value);
    // Written as "1" or "0".
    void WriteBool(const std::string& section, const std::string& key, bool value);

    const std::vector<TValue>& Values() const { return FValues; }

private:
    std::vector<TValue> FValues;
};

class TIniFile {
public:
    explicit TIniFile(std::string fileName);

    // The absolute path of the file (not resolved through symbolic links).
    const std::string& FileName() const { return FFileName; }

    // The value's bytes as they stand in the file; a key with an empty value reads as "".
    std::string ReadString(
        const std::string& section, const std::string& key, const std::string& defaultValue) const;
    // Decimal with an optional sign, or hexadecimal after "0x"/"0X" (up to 32 bits, taken as
    // two's complement); anything else gives the default.
    int ReadInteger(const std::string& section, const std::string& key, int defaultValue) const;
    // True when the value reads as a non-zero integer.
    bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;

    // All of them in one replacement of the file, which ends as one write after another would
    // leave it. Throws EIniFileException when the system refuses the write, and also, before
    // touching the file, when a text cannot be stored without changing the file's structure: a
    // line break anywhere, ']' in a section name, '=' in a key, or a key that begins with ';'
    // or '['. Either every value is written or none.
    void Write(const TIniWrites& writes);
    // One value, as Write does it.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);

    // Removes the temporary files that writes of this file left beside it in processes that have
    // ended since (killed while they wrote). Those of running processes stay.
    void RemoveStaleTemporaryFiles() const;

private:
    std::string FFileName;
};

class TIniParsedFile;

// Several reads of a file from one look at it: every read answers from the file as it was at the
// first of them, by the rules of TIniFile, for one stat() in all.
class TIniSnapshot {
public:
    explicit TIniSnapshot(const TIniFile& file);
    ~TIniSnapshot();

    std::string ReadString(
        const std::string& section, const std::string& key, const std::string& defaultValue) const;
    int ReadInteger(const std::string& section, const std::string& key, int defaultValue) const;
    bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;

private:
    const TIniParsedFile* File() const;

    std::string FFileName;
    mutable bool FLooked = false;
    mutable std::shared_ptr<const TIniParsedFile> FFile;
};
