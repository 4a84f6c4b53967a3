// Columns of the tool's tables and boards: a text's width is its UTF-8 characters.
#pragma once

#include <algorithm>
#include <string>

namespace tvcli {

// Columns str takes: UTF-8 continuation bytes take none.
inline std::size_t TextColumns(const std::string& str) {
    return static_cast<std::size_t>(std::count_if(str.begin(), str.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The bytes of str's first n columns: never part of a character.
inline std::size_t ColumnsEnd(const std::string& str, std::size_t n) {
    std::size_t nEnd = 0;
    for (std::size_t nCols = 0; nEnd < str.size(); ++nEnd) {
        if ((static_cast<unsigned char>(str[nEnd]) & 0xC0) != 0x80 && nCols++ == n) {
            break;
        }
    }
    return nEnd;
}

// str padded with blanks to n columns, or followed by one blank when it is that wide already.
inline std::string Pad(const std::string& str, std::size_t n) {
    const std::size_t nChars = TextColumns(str);
    return nChars >= n ? str + " " : str + std::string(n - nChars, ' ');
}

}  // namespace tvcli
