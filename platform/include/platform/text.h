// Single-byte device texts are Windows-1252; windows and output use wide or UTF-8 text.
// One codec for the whole program.
#pragma once

#include <optional>
#include <string>

#include "ydstack/platform/export.h"

namespace plat {

// Wide text to Windows-1252; nothing when a character has no single-byte form.
PLATFORM_API std::optional<std::string> WideToCp1252(const std::wstring& w);
PLATFORM_API std::wstring Cp1252ToWide(const std::string& s);

// UTF-8 to Windows-1252 and back (for the console tool and message boxes).
PLATFORM_API std::optional<std::string> Utf8ToCp1252(const std::string& s);
PLATFORM_API std::string Cp1252ToUtf8(const std::string& s);

PLATFORM_API std::string WideToUtf8(const std::wstring& w);
PLATFORM_API std::wstring Utf8ToWide(const std::string& s);

}  // namespace plat
