// Column padding of the tools' tables.
#pragma once

#include <algorithm>
#include <string>

namespace tvcli {

// str padded with blanks to n characters, or followed by one blank when it is that long already;
// UTF-8 continuation bytes take no column.
inline std::string Pad(const std::string& str, std::size_t n) {
    const std::size_t nChars =
        static_cast<std::size_t>(std::count_if(str.begin(), str.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    return nChars >= n ? str + " " : str + std::string(n - nChars, ' ');
}

}  // namespace tvcli
