// JSON text written as it goes, laid out as nlohmann's dump(2) lays it out (two spaces per
// level), so that a long list of records never has to be held as a tree. Texts are escaped as
// JSON needs; bytes that are not UTF-8 become U+FFFD, so the output is always valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvrec {

class CJsonOut {
public:
    // Appends to str; nLevel: the depth the first value is written at (its closing bracket is
    // indented by it), for a value inside an array written by someone else.
    explicit CJsonOut(std::string& str, int nLevel = 0) : m_str(str), m_nBase(nLevel) {}

    void BeginObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('['); }
    void EndArray() { Close(']'); }
    // The next member's name, in an object.
    void Key(std::string_view str);
    void String(std::string_view str);
    void Int(int64_t n);
    // Shortest text that reads back as d; null for a number JSON has no text for.
    void Double(double d);
    void Bool(bool b);
    void Null();
    // A stored JSON text, laid out here as if it had been written value by value; a text that
    // is not JSON (or nests deeper than 64 levels) is written as a string, an empty one as null.
    void Stored(std::string_view strJson);

    // str as a JSON string, quotes included, appended to strOut.
    static void AppendString(std::string& strOut, std::string_view str);

private:
    void Open(char c);
    void Close(char c);
    // Before a value: the separator and line break its place in an array needs.
    void BeforeValue();
    void Indent(int nLevel);

    std::string& m_str;
    int m_nBase;
    std::vector<bool> m_abEmpty;  // per open container: nothing in it yet
    bool m_bAfterKey = false;
};

}  // namespace tvrec
