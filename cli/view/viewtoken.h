// The line view's access token: read from a file (never from the command line, where every local
// user could read it in the process list), compared in constant time, and the session cookie a
// browser gets once it has given the token on the login form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tvview {

// Shorter tokens are refused: they could be guessed.
constexpr std::size_t TOKEN_MIN_LENGTH = 16;
constexpr std::size_t TOKEN_MAX_LENGTH = 1024;

// The token is the file's text with a trailing line break (and spaces) taken off; one line of
// printable ASCII from TOKEN_MIN_LENGTH to TOKEN_MAX_LENGTH characters. False with strError
// (which never holds the token) otherwise.
bool ParseTokenText(const std::string& strText, std::string& strToken, std::string& strError);
// Reads and parses the file (at most a few KiB, a regular file).
bool ReadTokenFile(const std::string& strPath, std::string& strToken, std::string& strError);

// Whether a equals b, in a time that depends on their lengths only, never on where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// nBytes random bytes as lowercase hex, from the system's random source.
std::string RandomHex(std::size_t nBytes);

}  // namespace tvview
