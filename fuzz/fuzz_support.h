// Small pieces the fuzz targets share: a failed check that the fuzzer reports, a physical layer
// that replays the input, and comparisons of configuration records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "device/deviceconfig.h"
#include "ydstack/layers.h"

namespace tvfuzz {

// A trap, not an assert, so that the check also holds in builds without assertions.
inline void Check(bool b) {
    if (!b) {
        __builtin_trap();
    }
}

// Replays the input byte by byte; the end of the input is a failed line, so that no wait has to
// run out its time. Writes succeed until nMaxPuts of them, which bounds a sender that never stops.
class CReplayPhl : public CVPhysicalLayer {
public:
    CReplayPhl(const std::uint8_t* p, std::size_t n,
               std::size_t nMaxPuts = std::numeric_limits<std::size_t>::max())
        : m_p(p), m_n(n), m_nMaxPuts(nMaxPuts) {}
    PHL_RESULT PutByte(unsigned char, int) override {
        return m_nPuts++ < m_nMaxPuts ? PHL_OK : PHL_ERROR;
    }
    PHL_RESULT GetByte(unsigned char* pc, int) override {
        if (m_nPos >= m_n) {
            return PHL_ERROR;
        }
        *pc = m_p[m_nPos++];
        return PHL_OK;
    }
    PHL_RESULT FlushBuffer() override { return PHL_OK; }
    PHL_RESULT PutBuffer(unsigned char*, int, int) override { return PHL_OK; }
    bool Done() const { return m_nPos >= m_n; }

private:
    const std::uint8_t* m_p;
    std::size_t m_n;
    std::size_t m_nPos = 0;
    std::size_t m_nMaxPuts;
    std::size_t m_nPuts = 0;
};

// A field of n bytes holds its zero byte within n.
inline bool Terminated(const char* p, std::size_t n) {
    return std::memchr(p, 0, n) != nullptr;
}

inline bool Terminated(const char (&sz)[CONFIG_TEXT_SIZE]) {
    return Terminated(sz, CONFIG_TEXT_SIZE);
}

inline bool SameText(const char (&a)[CONFIG_TEXT_SIZE], const char (&b)[CONFIG_TEXT_SIZE]) {
    return std::strncmp(a, b, CONFIG_TEXT_SIZE) == 0;
}

inline bool SameConfig(const DEVICE_CONFIG& a, const DEVICE_CONFIG& b) {
    return a.bEthernet == b.bEthernet && a.bClient == b.bClient && a.bStaticIP == b.bStaticIP &&
           a.bStation == b.bStation && a.nBaud == b.nBaud &&
           std::memcmp(a.abServerIP, b.abServerIP, 4) == 0 && a.wServerPort == b.wServerPort &&
           std::memcmp(a.abIP, b.abIP, 4) == 0 && std::memcmp(a.abGateway, b.abGateway, 4) == 0 &&
           std::memcmp(a.abMask, b.abMask, 4) == 0 && SameText(a.szApSSID, b.szApSSID) &&
           SameText(a.szApPassword, b.szApPassword) && SameText(a.szStaSSID, b.szStaSSID) &&
           SameText(a.szStaPassword, b.szStaPassword) && a.wPort == b.wPort &&
           a.wExtra1 == b.wExtra1 && a.wExtra2 == b.wExtra2 && a.nProtocol == b.nProtocol;
}

}  // namespace tvfuzz
