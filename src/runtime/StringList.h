#pragma once
// An ordered list of strings with the framework's index and conversion errors.
#include <string>
#include <vector>

class TStringList {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises EStringListError "ﾘｽﾄのｲﾝﾃﾞｯｸｽが範囲を超えています (<index>)" outside 0 .. Count-1.
    const std::string& Get(int index) const;
    void Put(int index, std::string text);
    const std::string& operator[](int index) const { return Get(index); }
    int Add(std::string text);
    void Insert(int index, std::string text);
    void Delete(int index);
    void Clear() { FItems.clear(); }
    // First index whose text equals text exactly, -1 when none.
    int IndexOf(const std::string& text) const;
    void Assign(const TStringList& other);
    const std::vector<std::string>& Items() const { return FItems; }

private:
    void CheckIndex(int index) const;

    std::vector<std::string> FItems;
};

// Decimal with optional blanks before and a sign, or hexadecimal after "$" or "0x"; 32-bit range.
// Raises EConvertError "'<text>' は整数ではありません" otherwise.
int StrToInt(const std::string& text);
// As StrToInt, but answers false instead of raising.
bool TryStrToInt(const std::string& text, int& value);
std::string IntToStr(long long value);
