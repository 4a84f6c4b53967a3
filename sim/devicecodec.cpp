/*
 * Turns the simulated device's configuration, identity, link state and scan results into payload
 * bytes, and reads a configuration payload back. The Put helpers append fields to a growing
 * buffer, high byte first, and CReader takes them back with bounds checks. EncodeConfig and
 * DecodeConfig must walk the fields in the same order, since the payload carries no tags. The
 * remaining functions convert serial numbers and IPv4 addresses to and from text.
 */
#include "devicecodec.h"

#include <charconv>

namespace sim {

namespace {

void PutWord(BYTES& out, std::uint16_t w) {
    out.push_back(static_cast<std::uint8_t>(w >> 8));
    out.push_back(static_cast<std::uint8_t>(w));
}

// High word first: 115200 is 0x0001C200 and goes out as 00 01 C2 00.
void PutDword(BYTES& out, std::uint32_t d) {
    PutWord(out, static_cast<std::uint16_t>(d >> 16));
    PutWord(out, static_cast<std::uint16_t>(d));
}

void PutIp(BYTES& out, const SIM_IP& ip) {
    out.insert(out.end(), ip.begin(), ip.end());
}

// Text up to its zero byte, cut to 32 characters; the zero byte follows a shorter text only.
void PutText(BYTES& out, const std::string& str) {
    std::size_t n = 0;
    // n stays below 32 both at the end of the string and at an embedded zero, so either way a zero
    // byte follows. 5 characters take 6 bytes, 32 take 32.
    while (n < str.size() && n < SIM_TEXT_MAX && str[n] != '\0') {
        out.push_back(static_cast<std::uint8_t>(str[n]));
        ++n;
    }
    if (n < SIM_TEXT_MAX) {
        out.push_back(0);
    }
}

// Fixed-width field: the text cut or zero-padded to nWidth bytes.
void PutField(BYTES& out, const std::string& str, std::size_t nWidth) {
    // A text that fills the width gets no zero byte; "T-VANE" in 16 bytes is followed by ten.
    for (std::size_t i = 0; i < nWidth; ++i) {
        out.push_back(i < str.size() ? static_cast<std::uint8_t>(str[i]) : 0);
    }
}

// Bounded reader over request data.
class CReader {
public:
    // A null pointer counts as empty data, so the first read fails and p is not touched.
    CReader(const std::uint8_t* p, int nLen) : m_p(p), m_nLen(p ? nLen : 0) {}

    // The other reads all go through here, which makes this the one bounds check. A failed wider
    // read does not give back the bytes it took.
    bool Byte(std::uint8_t& b) {
        if (m_nPos >= m_nLen) {
            return false;
        }
        b = m_p[m_nPos++];
        return true;
    }
    bool Word(std::uint16_t& w) {
        std::uint8_t h, l;
        if (!Byte(h) || !Byte(l)) {
            return false;
        }
        w = static_cast<std::uint16_t>((h << 8) | l);
        return true;
    }
    bool Dword(std::uint32_t& d) {
        std::uint16_t h, l;
        if (!Word(h) || !Word(l)) {
            return false;
        }
        d = (static_cast<std::uint32_t>(h) << 16) | l;
        return true;
    }
    bool Ip(SIM_IP& ip) {
        for (auto& b : ip) {
            if (!Byte(b)) {
                return false;
            }
        }
        return true;
    }
    // Characters up to a zero byte; at most 32 characters before it.
    bool Text(std::string& str) {
        str.clear();
        std::uint8_t b;
        while (Byte(b)) {
            if (b == 0) {
                return true;
            }
            // Tested after the zero byte, so 32 characters and a zero pass while a 33rd character
            // fails.
            if (str.size() == SIM_TEXT_MAX) {
                return false;
            }
            str.push_back(static_cast<char>(b));
        }
        return false;
    }
    bool AtEnd() const { return m_nPos == m_nLen; }

private:
    const std::uint8_t* m_p;
    int m_nLen;
    int m_nPos = 0;
};

}  // namespace

BYTES EncodeConfig(const SIM_CONFIG& cfg) {
    BYTES out;
    // Capacity only: 30 fixed bytes plus 33 for each of the four texts. The longest output is 158,
    // as PutText writes at most 32.
    out.reserve(162);
    // One bit per flag, matching the masks in DecodeConfig: Ethernet with static IP gives 1 | 4 =
    // 5.
    out.push_back(static_cast<std::uint8_t>((cfg.bEthernet ? 1 : 0) | (cfg.bClient ? 2 : 0) |
                                            (cfg.bStaticIP ? 4 : 0) | (cfg.bStation ? 8 : 0)));
    PutDword(out, cfg.nBaudRate);
    PutWord(out, cfg.wPort);
    PutWord(out, cfg.wExtra1);
    PutWord(out, cfg.wExtra2);
    PutIp(out, cfg.abServerIP);
    PutWord(out, cfg.wServerPort);
    PutIp(out, cfg.abIP);
    PutIp(out, cfg.abGateway);
    PutIp(out, cfg.abMask);
    PutText(out, cfg.strApSSID);
    PutText(out, cfg.strApPassword);
    PutText(out, cfg.strStaSSID);
    PutText(out, cfg.strStaPassword);
    out.push_back(cfg.nProtocol);
    return out;
}

bool DecodeConfig(const std::uint8_t* p, int nLen, SIM_CONFIG& cfg) {
    CReader r(p, nLen);
    // Filled first and copied to cfg only on success, so a failed decode changes nothing for the
    // caller.
    SIM_CONFIG c;
    std::uint8_t flags;
    // The order of these terms is the payload layout; the chain stops at the first failed read,
    // and AtEnd rejects leftover bytes. Flag bits above 8 are ignored.
    if (!r.Byte(flags) || !r.Dword(c.nBaudRate) || !r.Word(c.wPort) || !r.Word(c.wExtra1) ||
        !r.Word(c.wExtra2) || !r.Ip(c.abServerIP) || !r.Word(c.wServerPort) || !r.Ip(c.abIP) ||
        !r.Ip(c.abGateway) || !r.Ip(c.abMask) || !r.Text(c.strApSSID) || !r.Text(c.strApPassword) ||
        !r.Text(c.strStaSSID) || !r.Text(c.strStaPassword) || !r.Byte(c.nProtocol) || !r.AtEnd()) {
        return false;
    }
    c.bEthernet = (flags & 1) != 0;
    c.bClient = (flags & 2) != 0;
    c.bStaticIP = (flags & 4) != 0;
    c.bStation = (flags & 8) != 0;
    cfg = c;
    return true;
}

BYTES EncodeIdentity(const SIM_IDENTITY& id, int nLen) {
    BYTES out;
    out.reserve(SIM_IDENTITY_LEN + 1);
    // Seven fields of 16 bytes, then 32, 12, 16 and 5, add up to the 177 bytes of
    // SIM_IDENTITY_LEN.
    for (const auto& str : id.aInfo) {
        PutField(out, str, 16);
    }
    PutField(out, id.strInfoLong, 32);
    // The second value goes first: that is the record's wire order.
    PutDword(out, id.dwInfo2);
    PutDword(out, id.dwInfo1);
    PutDword(out, id.dwInfo3);
    out.insert(out.end(), id.abInfo.begin(), id.abInfo.end());
    out.push_back(id.nVerMajor);
    out.push_back(id.nVerMinor);
    out.push_back(id.nDate1);
    out.push_back(id.nDate2);
    out.push_back(id.nYear);
    // The full record is built first, then cut or zero-padded; a negative length gives an empty
    // answer.
    out.resize(nLen < 0 ? 0 : static_cast<std::size_t>(nLen), 0);
    return out;
}

BYTES EncodeLinkStatus(bool bLink, const SIM_IP& ip) {
    // Octets 1, 2, 3, 4 go out as 4, 3, 2, 1, the reverse of PutIp.
    return BYTES{static_cast<std::uint8_t>(bLink ? 1 : 0), ip[3], ip[2], ip[1], ip[0]};
}

BYTES EncodeAccessPoint(const SIM_AP& ap) {
    BYTES out;
    PutText(out, ap.strSsid);
    out.push_back(ap.nChannel);
    // The signed level goes out in two's complement: -50 becomes 0xCE.
    out.push_back(static_cast<std::uint8_t>(ap.nRssi));
    out.push_back(ap.nAuth);
    return out;
}

SIM_SN SerialFromText(const std::string& str) {
    SIM_SN sn{};
    // Stops at 6 characters, so the last of the 7 bytes stays zero.
    for (std::size_t i = 0; i < str.size() && i < SIM_SN_LEN - 1; ++i) {
        sn[i] = static_cast<std::uint8_t>(str[i]);
    }
    return sn;
}

std::string SerialToText(const SIM_SN& sn) {
    std::string str;
    // Ends at the first zero byte or after all 7 bytes, so a serial number without a zero gives 7
    // characters.
    for (auto b : sn) {
        if (b == 0) {
            break;
        }
        str.push_back(static_cast<char>(b));
    }
    return str;
}

bool ParseIp(const std::string& str, SIM_IP& ip) {
    // Collected apart from ip, which stays unchanged when parsing fails.
    SIM_IP out{};
    const char* p = str.data();
    const char* end = p + str.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end || *p != '.') {
                return false;
            }
            ++p;
        }
        // Each number must start with a digit, so an empty part as in "1..2.3" fails.
        if (p == end || *p < '0' || *p > '9') {
            return false;
        }
        unsigned v = 0;
        auto [next, ec] = std::from_chars(p, end, v);
        // At most three digits, read as decimal: "007" is 7, but "0007" fails although its value
        // fits.
        if (ec != std::errc() || v > 255 || next - p > 3) {
            return false;
        }
        out[i] = static_cast<std::uint8_t>(v);
        p = next;
    }
    // Refuses anything after the fourth number, a space or a fifth part included.
    if (p != end) {
        return false;
    }
    ip = out;
    return true;
}

std::string IpToText(const SIM_IP& ip) {
    return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
           std::to_string(ip[3]);
}

}  // namespace sim
