/*
 * Keeps strings in a vector behind int indexes, and converts between integers and text. Get, Put
 * and Delete go through CheckIndex, which throws before the vector is touched; Insert has its own
 * test because its range is one wider. StrToInt relies on TryStrToInt for the parsing and turns
 * its false into an exception.
 */
#include "runtime/StringList.h"

#include "runtime/Exceptions.h"

#include <cctype>
#include <cstdint>

const std::string& TStringList::Get(int index) const
{
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)];
}

void TStringList::Put(int index, std::string text)
{
    CheckIndex(index);
    FItems[static_cast<size_t>(index)] = std::move(text);
}

int TStringList::Add(std::string text)
{
    FItems.push_back(std::move(text));
    return Count() - 1;
}

void TStringList::Insert(int index, std::string text)
{
    // Count() itself is accepted and appends: with two strings, index 2 works and 3 throws.
    if (index < 0 || index > Count())
        throw EStringListError(Format("ﾘｽﾄのｲﾝﾃﾞｯｸｽが範囲を超えています (%d)", index));
    FItems.insert(FItems.begin() + index, std::move(text));
}

void TStringList::Delete(int index)
{
    CheckIndex(index);
    FItems.erase(FItems.begin() + index);
}

int TStringList::IndexOf(const std::string& text) const
{
    for (int i = 0; i < Count(); ++i) {
        if (FItems[static_cast<size_t>(i)] == text)
            return i;
    }
    return -1;
}

void TStringList::Assign(const TStringList& other)
{
    if (&other != this)
        FItems = other.FItems;
}

void TStringList::CheckIndex(int index) const
{
    if (index < 0 || index >= Count())
        throw EStringListError(Format("ﾘｽﾄのｲﾝﾃﾞｯｸｽが範囲を超えています (%d)", index));
}

// value is written only on success, so a caller's default survives a false.
bool TryStrToInt(const std::string& text, int& value)
{
    size_t i = 0;
    // Blanks are skipped only here; one after the digits makes the text fail.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The prefix is looked for after the sign, so "-$10" gives -16.
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Catches text without a single digit, such as "", "-", "$" or "0x".
    if (i >= text.size())
        return false;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int digit;
        if (std::isdigit(c))
            digit = c - '0';
        else if (base == 16 && std::isxdigit(c))
            digit = std::tolower(c) - 'a' + 10;
        else
            return false;
        magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        // Testing after every digit keeps magnitude within 32 bits before the next multiplication,
        // so even very long text cannot wrap the 64-bit value.
        if (magnitude > 0xFFFFFFFFull)
            return false;
    }
    if (base == 16 && !negative && magnitude <= 0xFFFFFFFFull) {
        // Hexadecimal covers the whole 32-bit pattern: $FFFFFFFF is -1.
        value = static_cast<int>(static_cast<std::uint32_t>(magnitude));
        return true;
    }
    // Negating in 64 bits lets "-2147483648" through, while "2147483648" and "-$FFFFFFFF" fail the
    // range test.
    const std::int64_t signedValue
        = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    if (signedValue < INT32_MIN || signedValue > INT32_MAX)
        return false;
    value = static_cast<int>(signedValue);
    return true;
}

int StrToInt(const std::string& text)
{
    int value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError(Format("'%s' は整数ではありません", text.c_str()));
    return value;
}

std::string IntToStr(long long value)
{
    return std::to_string(value);
}
