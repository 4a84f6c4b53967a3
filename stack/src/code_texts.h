// Tables of (code, text) pairs for the error handlers' Decode functions (internal).
#pragma once

#include <cstddef>

namespace ydtext {

struct CODE_TEXT {
    int nCode;
    const char* pszText;
};

// The text of the first pair with the code, in table order; null when none has it.
template <std::size_t N>
const char* Find(const CODE_TEXT (&table)[N], int nCode) {
    for (const CODE_TEXT& e : table) {
        if (e.nCode == nCode) {
            return e.pszText;
        }
    }
    return nullptr;
}

}  // namespace ydtext
