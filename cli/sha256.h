// SHA-256 (FIPS 180-4) of a firmware image or a profile, for the records: an auditor can tell
// which image and which profile a unit was worked with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tvcli {

class CSha256 {
public:
    CSha256();
    void Add(const void* p, std::size_t n);
    void Add(std::string_view str) { Add(str.data(), str.size()); }
    // The digest in lower-case hex; the object is spent afterwards.
    std::string HexDigest();

private:
    void Block(const unsigned char* p);

    std::uint32_t m_anState[8];
    unsigned char m_abBuf[64];
    std::size_t m_nBuf = 0;
    std::uint64_t m_nBytes = 0;
};

// The digest of a text.
std::string Sha256Hex(std::string_view str);

// The digest and size of a file (UTF-8 path), read in pieces; false with strWhy.
bool Sha256File(const std::string& strPath, std::int64_t& nSize, std::string& strHex,
                std::string& strWhy);

}  // namespace tvcli
