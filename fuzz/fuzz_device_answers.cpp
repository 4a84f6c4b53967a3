// Feeds fuzzed answers to the command object's requests. The answer data is framed correctly
// (sequence echoed, length and sum right), so the answer decoders see it, not the framer.
//
// Input: records of [request] [answer type] [length, 2 bytes] [data], one request each, made
// in turn on one command object so that what one answer leaves in the buffers meets the next.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "device/commands.h"
#include "device/tvanecmd.h"
#include "fuzz_support.h"
#include "ops/wifiscan.h"
#include "ydstack/cliser.h"
#include "ydstack/layers.h"

namespace {

using tvfuzz::Check;
using tvfuzz::SameConfig;
using tvfuzz::Terminated;

constexpr unsigned char DLE = 0x10;
constexpr unsigned char STX = 0x02;
constexpr unsigned char ETX = 0x03;
constexpr unsigned char ACK = 0x06;
constexpr unsigned char NAK = 0x15;

// Answers every request frame it is given with the scripted answer, echoing the frame's
// sequence number; once the answer is read, the line fails so that no wait runs out its time.
class CScriptPhl : public CVPhysicalLayer {
public:
    void SetAnswer(unsigned char nType, const std::uint8_t* p, std::size_t n) {
        m_nType = nType;
        m_data.assign(p, p + n);
        m_frame.clear();
        m_nPos = 0;
    }
    int Requests() const { return m_nRequests; }
    unsigned char LastCommand() const { return m_nLastCmd; }

    PHL_RESULT PutByte(unsigned char, int) override { return PHL_OK; }
    PHL_RESULT GetByte(unsigned char* pc, int) override {
        if (m_nPos >= m_frame.size()) {
            return PHL_ERROR;
        }
        *pc = m_frame[m_nPos++];
        return PHL_OK;
    }
    PHL_RESULT FlushBuffer() override { return PHL_OK; }
    PHL_RESULT PutBuffer(unsigned char* pBuf, int nCount, int) override {
        ++m_nRequests;
        Check(nCount >= 4 && pBuf[0] == DLE && pBuf[1] == STX);
        // The values between the flags, DLE doubling undone: seq, cmd, length, data, sum.
        std::vector<std::uint8_t> v;
        int i = 2;
        for (; i + 1 < nCount && !(pBuf[i] == DLE && pBuf[i + 1] == ETX); ++i) {
            if (pBuf[i] == DLE) {
                Check(pBuf[i + 1] == DLE);
                ++i;
            }
            v.push_back(pBuf[i]);
        }
        Check(i + 2 == nCount && v.size() >= 5);
        const std::size_t nLen = (static_cast<std::size_t>(v[2]) << 8) | v[3];
        Check(v.size() == nLen + 5);
        m_nLastCmd = v[1];
        m_request.assign(v.begin() + 4, v.end() - 1);
        Frame(v[0]);
        return PHL_OK;
    }
    // Data of the last request after its command byte.
    const std::vector<std::uint8_t>& LastRequest() const { return m_request; }

private:
    void Put(unsigned char b, unsigned char& sum) {
        sum = static_cast<unsigned char>(sum + b);
        m_frame.push_back(b);
        if (b == DLE) {
            m_frame.push_back(DLE);
        }
    }
    void Frame(unsigned char nSeq) {
        m_frame.clear();
        m_nPos = 0;
        m_frame.push_back(DLE);
        m_frame.push_back(STX);
        unsigned char sum = 0;
        Put(nSeq, sum);
        Put(m_nType, sum);
        Put(static_cast<unsigned char>(m_data.size() >> 8), sum);
        Put(static_cast<unsigned char>(m_data.size()), sum);
        for (std::uint8_t b : m_data) {
            Put(b, sum);
        }
        unsigned char nIgnored = 0;
        Put(sum, nIgnored);
        m_frame.push_back(DLE);
        m_frame.push_back(ETX);
    }

    unsigned char m_nType = ACK;
    std::vector<std::uint8_t> m_data;
    std::vector<std::uint8_t> m_frame;
    std::vector<std::uint8_t> m_request;
    std::size_t m_nPos = 0;
    int m_nRequests = 0;
    unsigned char m_nLastCmd = 0;
};

unsigned long Be32(const std::uint8_t* p) {
    return (static_cast<unsigned long>(p[0]) << 24) | (static_cast<unsigned long>(p[1]) << 16) |
           (static_cast<unsigned long>(p[2]) << 8) | p[3];
}

// The kinds of request a record can pick.
constexpr int PICKS = 8;

// One request against the scripted answer d (n bytes, type nType); checks what the decoder
// made of it.
void RunRequest(CTVaneCmd& cmd, CScriptPhl& phl, unsigned char nPick, unsigned char nType,
                const std::uint8_t* d, int n) {
    const int nBefore = phl.Requests();
    const bool bNak = nType == NAK;
    int r = CR_FAILED;
    // The readers of the command object, then any command of the table through Request (the
    // code picked by the rest of nPick): the table's answer rules are what it takes.
    static constexpr unsigned char s_anCmd[PICKS - 1] = {
        CMD_IDENTIFY,        CMD_READ_CONFIG,     CMD_GET_SN, CMD_LINK_STATUS,
        CMD_WIFI_SCAN_COUNT, CMD_WIFI_SCAN_ENTRY, CMD_APPLY};
    const int nCase = nPick % PICKS;
    const unsigned char nCode = nCase < PICKS - 1
                                    ? s_anCmd[nCase]
                                    : g_aCmdTable[(nPick / PICKS) % std::size(g_aCmdTable)].nCode;
    switch (nCase) {
        case 0: {
            IDENTITY id;
            std::memset(&id, 0x5A, sizeof(id));
            IDENTITY old;
            std::memcpy(&old, &id, sizeof(id));
            r = cmd.ReadIdentity(id);
            if (r != CR_OK) {
                Check(std::memcmp(&id, &old, sizeof(id)) == 0);
                break;
            }
            Check(!bNak && n == CMD_IDENTIFY_ANSWER_LEN);
            for (int i = 0; i < 7; ++i) {
                Check(Terminated(id.aszInfo[i], sizeof(id.aszInfo[i])));
                Check(std::memcmp(id.aszInfo[i], d + 16 * i, 16) == 0);
            }
            Check(Terminated(id.szInfoLong, sizeof(id.szInfoLong)));
            Check(id.dwInfo2 == Be32(d + 144) && id.dwInfo1 == Be32(d + 148) &&
                  id.dwInfo3 == Be32(d + 152));
            Check(std::memcmp(id.abInfo, d + 156, 16) == 0);
            Check(id.nVerMajor == d[172] && id.nVerMinor == d[173] && id.nDate1 == d[174] &&
                  id.nDate2 == d[175] && id.nYear == 2000 + d[176]);
            break;
        }
        case 1: {
            DEVICE_CONFIG cfg;
            std::memset(&cfg, 0x5A, sizeof(cfg));
            DEVICE_CONFIG old;
            std::memcpy(&old, &cfg, sizeof(cfg));
            r = cmd.ReadConfig(cfg);
            if (r != CR_OK) {
                Check(std::memcmp(&cfg, &old, sizeof(cfg)) == 0);
                break;
            }
            Check(!bNak && n >= 34);
            Check(cfg.bEthernet <= 1 && cfg.bClient <= 1 && cfg.bStaticIP <= 1 &&
                  cfg.bStation <= 1);
            Check(cfg.nBaud >= CONFIG_BAUD_OTHER && cfg.nBaud <= CONFIG_BAUD_115200);
            Check(cfg.wPort == ((d[5] << 8) | d[6]));
            Check(Terminated(cfg.szApSSID, CONFIG_TEXT_SIZE) &&
                  Terminated(cfg.szApPassword, CONFIG_TEXT_SIZE) &&
                  Terminated(cfg.szStaSSID, CONFIG_TEXT_SIZE) &&
                  Terminated(cfg.szStaPassword, CONFIG_TEXT_SIZE));
            // Written back, the record keeps every field, and its payload reads as the same.
            phl.SetAnswer(ACK, nullptr, 0);
            Check(cmd.WriteConfig(cfg) == CR_OK);
            std::vector<std::uint8_t> payload = phl.LastRequest();
            Check(payload.size() >= 34 && payload.size() <= 162);
            Check(std::memcmp(payload.data() + 5, d + 5, 24) == 0);
            // A request ends every text with a zero byte; an answer has none after 32 characters.
            std::size_t nText = 29;
            for (int k = 0; k < 4; ++k) {
                auto itZero = std::find(payload.begin() + nText, payload.end(), 0);
                Check(itZero != payload.end());
                const std::size_t nChars =
                    static_cast<std::size_t>(itZero - payload.begin()) - nText;
                Check(nChars <= 32);
                nText += nChars;
                if (nChars == 32) {
                    payload.erase(itZero);
                } else {
                    ++nText;
                }
            }
            Check(nText + 1 == payload.size());
            phl.SetAnswer(ACK, payload.data(), payload.size());
            DEVICE_CONFIG again;
            std::memset(&again, 0x33, sizeof(again));
            Check(cmd.ReadConfig(again) == CR_OK && SameConfig(cfg, again));
            break;
        }
        case 2: {
            unsigned char sn[CMD_SN_LEN + 2];
            std::memset(sn, 0x5A, sizeof(sn));
            r = cmd.ReadSerialNumber(sn);
            // Exactly seven bytes are written, never past them.
            Check(sn[CMD_SN_LEN] == 0x5A && sn[CMD_SN_LEN + 1] == 0x5A);
            if (r == CR_OK) {
                Check(!bNak);
                Check(std::memcmp(sn, d, std::min(n, CMD_SN_LEN)) == 0);
            }
            break;
        }
        case 3: {
            unsigned char ab[5] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
            int nLen = -1;
            // The connection manager's link poll, with the answer's length.
            r = cmd.Request(CMD_LINK_STATUS, nullptr, 0, ab, sizeof(ab), &nLen, CMD_TIMEOUT_LONG);
            if (r == CR_OK) {
                Check(!bNak && nLen == n);
                Check(std::memcmp(ab, d, std::min(n, 5)) == 0);
            }
            break;
        }
        case 4: {
            int nCount = -1;
            r = cmd.ReadScanCount(nCount);
            if (r == CR_OK) {
                Check(!bNak && n == CMD_SCAN_COUNT_ANSWER_LEN && nCount == d[0]);
            } else {
                Check(nCount == -1);
            }
            break;
        }
        case 5: {
            // The scan entry, as the dialog and the command-line tool read it.
            const unsigned char nIndex = nPick;
            WIFI_AP entry;
            std::memset(&entry, 0x5A, sizeof(entry));
            r = cmd.ReadScanEntry(nIndex, entry);
            Check(phl.LastRequest() == std::vector<std::uint8_t>{nIndex});
            if (r == CR_OK) {
                Check(!bNak && n >= WIFI_ENTRY_ANSWER_MIN && n <= WIFI_ENTRY_ANSWER_MAX);
                Check(Terminated(entry.szSsid));
                Check(std::memcmp(entry.szSsid, d, std::strlen(entry.szSsid)) == 0);
                Check(entry.nAuth == d[n - 1]);
                tvcli::ACCESS_POINT ap = tvcli::AccessPointOf(entry);
                Check(ap.strName.size() <= 4 * 32);
                Check(!tvcli::AuthText(ap.nAuth).empty());
            }
            break;
        }
        case 6:
            r = cmd.Apply();
            break;
        default: {
            // Up to the longest answer of the table is copied, never past it.
            std::vector<unsigned char> ab(CMD_IDENTIFY_ANSWER_LEN + 2, 0x5A);
            int nLen = -1;
            r = cmd.Request(nCode, nullptr, 0, ab.data(), CMD_IDENTIFY_ANSWER_LEN, &nLen);
            Check(ab[CMD_IDENTIFY_ANSWER_LEN] == 0x5A && ab[CMD_IDENTIFY_ANSWER_LEN + 1] == 0x5A);
            if (r == CR_OK) {
                Check(!bNak && nLen == n && CmdAnswerFits(nCode, d, n));
                Check(std::memcmp(ab.data(), d, std::min(n, CMD_IDENTIFY_ANSWER_LEN)) == 0);
            } else if (nType == ACK && n <= 2048) {
                Check(!CmdAnswerFits(nCode, d, n));  // refused for its length alone
            }
            break;
        }
    }
    if (r == CR_NAK) {
        Check(bNak);
        Check(n < 1 || cmd.m_nLastNak == d[0]);
    }
    // An answer that is neither ACK nor NAK, or longer than the receive buffer, is no answer.
    if ((nType != ACK && nType != NAK) || n > 2048) {
        Check(r == CR_FAILED);
    }
    Check(phl.LastCommand() == nCode);
    // An acknowledged request goes out once; the configuration read checks a write-back too.
    Check(phl.Requests() > nBefore);
    if (r == CR_OK && nCase != 1) {
        Check(phl.Requests() == nBefore + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    auto* pPhl = new CScriptPhl;
    CScriptPhl& phl = *pPhl;
    CTVaneCmd cmd;
    if (cmd.OpenOn(pPhl) != CR_OK) {
        return 0;
    }
    std::size_t nPos = 0;
    for (int nRecord = 0; nRecord < 8 && nSize - nPos >= 4; ++nRecord) {
        const unsigned char nPick = pData[nPos];
        // Mostly acknowledgements; some refusals and some answer types the client must refuse.
        const unsigned char nTypeSel = pData[nPos + 1];
        const unsigned char nType = nTypeSel < 0xC0 ? ACK : nTypeSel < 0xF0 ? NAK : nTypeSel;
        std::size_t nLen = (static_cast<std::size_t>(pData[nPos + 2]) << 8) | pData[nPos + 3];
        nPos += 4;
        nLen = std::min(nLen, nSize - nPos);
        phl.SetAnswer(nType, pData + nPos, nLen);
        RunRequest(cmd, phl, nPick, nType, pData + nPos, static_cast<int>(nLen));
        nPos += nLen;
    }
    return 0;
}
