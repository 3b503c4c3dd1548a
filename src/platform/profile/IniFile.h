#pragma once
// Private-profile (INI) files with the Windows rules, so that a file written by Windows reads the
// same here and a file written here reads the same there.
//
// What a caller may rely on:
// - Every call opens the file afresh and keeps nothing open or cached between calls; any number of
//   TIniFile objects may name the same file.
// - Reads never fail: a missing or unreadable file, section or key, or a value that is not of the
//   asked type, gives the default. Section and key names match regardless of ASCII case (bytes
//   above 0x7F compare exactly); names and values are trimmed of blanks and a value wholly enclosed
//   in a pair of '"' or '\'' loses them. The first matching section and the first matching key in
//   it win. Lines are ended by LF, CRLF or a lone CR.
// - A write changes only the one key line (or adds the key, its section, or the file) and leaves
//   every other byte as it was. It replaces the file atomically: a crash or a full disk leaves
//   either the old file or the new one, never a mix, and never a stray temporary file. A symbolic
//   link is followed and kept; the file's permission bits are kept.
// - A refused write throws EIniFileException with the message "Unable to write to <full path>"
//   and leaves the file as it was.
#include "runtime/Exceptions.h"

#include <string>

class EIniFileException : public Exception {
public:
    using Exception::Exception;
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

    // The value is written as given; like Windows, surrounding blanks and an enclosing pair of
    // quotes are lost on reading. Throws EIniFileException when the system refuses the write, and
    // also, before touching the file, when the text cannot be stored without changing the file's
    // structure: a line break anywhere, ']' in a section name, '=' in a key, or a key that begins
    // with ';' or '['.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    // Written in decimal ("-1").
    void WriteInteger(const std::string& section, const std::string& key, int value);
    // Written as "1" or "0".
    void WriteBool(const std::string& section, const std::string& key, bool value);

private:
    std::string FFileName;
};
