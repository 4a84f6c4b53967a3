// The line view's page (HTML, script, style sheet, icon), embedded in the program when it is
// built (cmake/embed_files.cmake over cli/view/assets/), so that it serves nothing from disk and
// fetches nothing from the network.
#pragma once

#include <cstddef>
#include <string_view>

namespace tvview {

struct EMBEDDED_FILE {
    const char* pszPath;  // "/view.js"
    const char* pszType;  // its Content-Type
    const char* pData;
    std::size_t nSize;
};

extern const EMBEDDED_FILE g_aEmbedded[];
extern const std::size_t g_nEmbedded;

// The file served at exactly this path, or null: no path is ever joined or looked up on disk.
inline const EMBEDDED_FILE* FindEmbedded(std::string_view strPath) {
    for (std::size_t i = 0; i < g_nEmbedded; ++i) {
        if (strPath == g_aEmbedded[i].pszPath) {
            return &g_aEmbedded[i];
        }
    }
    return nullptr;
}

}  // namespace tvview
