// Column padding of the tools' tables.
#pragma once

#include <string>

namespace tvcli {

// str padded with blanks to n characters, or followed by one blank when it is that long already.
inline std::string Pad(const std::string& str, std::size_t n) {
    return str.size() >= n ? str + " " : str + std::string(n - str.size(), ' ');
}

}  // namespace tvcli
