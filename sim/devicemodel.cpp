/*
 * Answers the simulated device's commands from state kept in memory, while other threads may read
 * or change that state. Handle takes the mutex, HandleLocked applies the refusal rules and then
 * runs the command, Nak or Ack fills the answer buffer, and length rules reshape an acknowledged
 * answer last. A written configuration reaches the stored copy first and comes into use with an
 * apply or a reset. Programming runs from enter through blocks to reset, which TakeResetRequest
 * then reports. The mutex is not recursive, so code that holds it must not call the public
 * methods.
 */
#include "devicemodel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace sim {

namespace {

// The steady clock keeps a scan's duration right when the system time is changed; its epoch is
// arbitrary, so just differences of two values mean something.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Long benchmark runs must not grow the log without end.
constexpr std::size_t MAX_LOG = 1u << 20;
// Bounds the copy of the image in memory, 64 MiB; the file written by PROG_BLOCK has no such
// bound.
constexpr std::size_t MAX_IMAGE = 64u << 20;

}  // namespace

// Everything is copied out of dev, so the caller's object need not outlive the model. Length rules
// are taken as they are, because Handle clamps them when it uses them.
CDeviceModel::CDeviceModel(const SIM_DEVICE& dev)
    : m_identity(dev.identity),
      m_sn(dev.sn),
      m_stored(dev.defaults),
      m_applied(dev.defaults),
      m_defaults(dev.defaults),
      m_bLinkUp(dev.bLinkUp),
      m_abDhcpIP(dev.abDhcpIP),
      m_aAps(dev.aAccessPoints),
      m_nScanTimeMs(dev.nScanTimeMs),
      m_strFirmwarePath(dev.strFirmwarePath),
      m_nFlashedMajor(dev.nFlashedMajor),
      m_nFlashedMinor(dev.nFlashedMinor),
      m_nIdentityLen(dev.nIdentityLen),
      m_aNaks(dev.aNaks),
      m_aLengths(dev.aLengths) {}

CDeviceModel::~CDeviceModel() = default;

// With no room for the code the answer is still a NAK, just with a length of 0.
PCS_RESP_TYPE CDeviceModel::Nak(unsigned char nCode, unsigned char* pTx, int nTxSize,
                                int* pnTxLen) {
    *pnTxLen = 0;
    if (nTxSize >= 1) {
        pTx[0] = nCode;
        *pnTxLen = 1;
    }
    return PCS_RESP_NAK;
}

PCS_RESP_TYPE CDeviceModel::Ack(const BYTES& data, unsigned char* pTx, int nTxSize, int* pnTxLen) {
    // An answer that does not fit is refused whole, never cut. The commands that change state pass
    // an empty answer, which fits even a buffer of size 0, so this refusal cannot follow a change
    // already made.
    if (data.size() > static_cast<std::size_t>(std::max(nTxSize, 0))) {
        return Nak(PCS_NAK_NOT_ALLOWED, pTx, nTxSize, pnTxLen);
    }
    // With no data, both pointers may be null, which memcpy does not allow even for zero bytes.
    if (!data.empty()) {
        std::memcpy(pTx, data.data(), data.size());
    }
    *pnTxLen = static_cast<int>(data.size());
    return PCS_RESP_ACK;
}

// The caller must hold the mutex. The count is 0 before a scan and while one runs: with a scan
// time of 1500 ms it is still 0 after 1499 ms and complete at 1500. It stops at 255 because it
// travels in one byte.
int CDeviceModel::ScanCountLocked() const {
    if (m_nScanStart < 0 || NowMs() - m_nScanStart < m_nScanTimeMs) {
        return 0;
    }
    return static_cast<int>(std::min<std::size_t>(m_aAps.size(), 255));
}

PCS_RESP_TYPE CDeviceModel::Handle(unsigned char nCmd, const unsigned char* pRx, int nRxLen,
                                   unsigned char* pTx, int nTxSize, int* pnTxLen) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const PCS_RESP_TYPE type = HandleLocked(nCmd, pRx, nRxLen, pTx, nTxSize, pnTxLen);
    if (type != PCS_RESP_ACK) {
        return type;
    }
    // Length rules touch acknowledged answers alone; a NAK keeps its code byte. The command has
    // already taken effect here, so a rule changes what the caller sees and not what the device
    // did.
    for (const SIM_LENGTH_RULE& rule : m_aLengths) {
        if (rule.nCmd == nCmd) {
            // With a real answer of 4 bytes, a rule of 10 zeroes bytes 4 to 9 and a rule of 2 just
            // lowers the count. The buffer size caps both.
            const int nLen = std::clamp(rule.nLen, 0, std::max(nTxSize, 0));
            if (nLen > *pnTxLen) {
                std::memset(pTx + *pnTxLen, 0, static_cast<std::size_t>(nLen - *pnTxLen));
            }
            *pnTxLen = nLen;
            break;
        }
    }
    return type;
}

PCS_RESP_TYPE CDeviceModel::HandleLocked(unsigned char nCmd, const unsigned char* pRx, int nRxLen,
                                         unsigned char* pTx, int nTxSize, int* pnTxLen) {
    // The request is logged before it is checked, so refused commands are listed too. Once the log
    // is full the oldest entries stay and new ones are dropped.
    if (m_aLog.size() < MAX_LOG) {
        m_aLog.push_back(nCmd);
    }
    // This check stands before the refusal rules, so a malformed request does not use up one of
    // their counts.
    if (nRxLen < 0 || (nRxLen > 0 && !pRx)) {
        return Nak(PCS_NAK_PARAMETERS, pTx, nTxSize, pnTxLen);
    }
    // The first live rule for the command wins. With rules of code 5 twice and then code 7 without
    // limit, the first two requests get 5, the second erases its rule, and later ones get 7. A
    // refused command never reaches the switch and so changes nothing.
    for (auto it = m_aNaks.begin(); it != m_aNaks.end(); ++it) {
        if (it->nCmd == nCmd && it->nCount != 0) {
            // The code is copied first because erase destroys the rule that the iterator points
            // to.
            unsigned char nCode = it->nCode;
            if (it->nCount > 0 && --it->nCount == 0) {
                m_aNaks.erase(it);
            }
            return Nak(nCode, pTx, nTxSize, pnTxLen);
        }
    }

    switch (nCmd) {
        case SIM_CMD_NOP:
            return Ack({}, pTx, nTxSize, pnTxLen);
        case SIM_CMD_IDENTIFY:
            return Ack(EncodeIdentity(m_identity, m_nIdentityLen), pTx, nTxSize, pnTxLen);
        case SIM_CMD_APPLY:
            m_applied = m_stored;
            return Ack({}, pTx, nTxSize, pnTxLen);
        case SIM_CMD_SET_SN:
            if (nRxLen != SIM_SN_LEN) {
                return Nak(PCS_NAK_PARAMETERS, pTx, nTxSize, pnTxLen);
            }
            std::copy(pRx, pRx + SIM_SN_LEN, m_sn.begin());
            return Ack({}, pTx, nTxSize, pnTxLen);
        case SIM_CMD_GET_SN:
            return Ack(BYTES(m_sn.begin(), m_sn.end()), pTx, nTxSize, pnTxLen);
        case SIM_CMD_LINK_STATUS:
            // The address follows the applied configuration, so a static address just written does
            // not show here until an apply or a reset.
            return Ack(
                EncodeLinkStatus(m_bLinkUp, m_applied.bStaticIP ? m_applied.abIP : m_abDhcpIP), pTx,
                nTxSize, pnTxLen);
        case SIM_CMD_WRITE_CONFIG:
            if (!DecodeConfig(pRx, nRxLen, m_stored)) {
                return Nak(PCS_NAK_PARAMETERS, pTx, nTxSize, pnTxLen);
            }
            return Ack({}, pTx, nTxSize, pnTxLen);
        case SIM_CMD_READ_CONFIG:
            return Ack(EncodeConfig(m_stored), pTx, nTxSize, pnTxLen);
        case SIM_CMD_DEFAULT_CONFIG:
            m_stored = m_defaults;
            return Ack({}, pTx, nTxSize, pnTxLen);
        case SIM_CMD_WIFI_SCAN:
            // A new scan hides the results of the previous one until its own time has passed.
            m_nScanStart = NowMs();
            return Ack({}, pTx, nTxSize, pnTxLen);
        case SIM_CMD_WIFI_SCAN_COUNT:
            return Ack({static_cast<std::uint8_t>(ScanCountLocked())}, pTx, nTxSize, pnTxLen);
        case SIM_CMD_WIFI_SCAN_ENTRY: {
            // While the count is 0, each index is refused. With two access points, 0 and 1 are
            // valid and 2 is not.
            if (nRxLen != 1 || pRx[0] >= ScanCountLocked()) {
                return Nak(PCS_NAK_PARAMETERS, pTx, nTxSize, pnTxLen);
            }
            return Ack(EncodeAccessPoint(m_aAps[pRx[0]]), pTx, nTxSize, pnTxLen);
        }
        case SIM_CMD_PROG_ENTER:
            // Entering again starts over: the blocks received so far are dropped and an open file
            // is closed before it is opened anew and truncated.
            m_aImage.clear();
            if (m_file.is_open()) {
                m_file.close();
            }
            if (!m_strFirmwarePath.empty()) {
                // Error flags of an earlier run are dropped, since PROG_BLOCK judges its write by
                // the state of the stream.
                m_file.clear();
                // The path is UTF-8: as a filesystem path it opens with the wide call on Windows.
                m_file.open(std::filesystem::path(
                                std::u8string(m_strFirmwarePath.begin(), m_strFirmwarePath.end())),
                            std::ios::binary | std::ios::trunc);
                if (!m_file.is_open()) {
                    // This also ends a programming run that was under way, so blocks are refused
                    // until an enter succeeds.
                    m_bProgramming = false;
                    return Nak(PCS_NAK_NOT_ALLOWED, pTx, nTxSize, pnTxLen);
                }
            }
            m_bProgramming = true;
            return Ack({}, pTx, nTxSize, pnTxLen);
        case SIM_CMD_PROG_BLOCK: {
            if (!m_bProgramming) {
                return Nak(PCS_NAK_NOT_ALLOWED, pTx, nTxSize, pnTxLen);
            }
            if (nRxLen < 2) {
                return Nak(PCS_NAK_PARAMETERS, pTx, nTxSize, pnTxLen);
            }
            // The length comes first, high byte first, and must match the data exactly: 0x01 0x00
            // announces 256 bytes, so the request has to be 258 long.
            int nBlock = (pRx[0] << 8) | pRx[1];
            if (nBlock < 1 || nBlock > SIM_PROG_BLOCK_MAX || nBlock != nRxLen - 2) {
                return Nak(PCS_NAK_PARAMETERS, pTx, nTxSize, pnTxLen);
            }
            if (m_file.is_open()) {
                m_file.write(reinterpret_cast<const char*>(pRx + 2), nBlock);
                // Flushing here lets a write error show in the answer to this very block. The
                // stream stays failed afterwards, so later blocks are refused too, until the next
                // enter.
                m_file.flush();
                if (!m_file) {
                    return Nak(PCS_NAK_NOT_ALLOWED, pTx, nTxSize, pnTxLen);
                }
            }
            // A block that would pass the limit is left out of the memory copy, though it has gone
            // to the file and is acknowledged.
            if (m_aImage.size() + nBlock <= MAX_IMAGE) {
                m_aImage.insert(m_aImage.end(), pRx + 2, pRx + 2 + nBlock);
            }
            return Ack({}, pTx, nTxSize, pnTxLen);
        }
        case SIM_CMD_PROG_RESET:
            // A reset ends programming and boots with the stored configuration.
            if (m_file.is_open()) {
                m_file.close();
            }
            // This must run before m_bProgramming is cleared below. The image itself is kept, so
            // GetFirmwareImage still returns it after the reset.
            if (m_bProgramming && !m_aImage.empty() && m_nFlashedMajor >= 0) {
                m_identity.nVerMajor = static_cast<std::uint8_t>(m_nFlashedMajor);
                m_identity.nVerMinor = static_cast<std::uint8_t>(m_nFlashedMinor);
            }
            m_bProgramming = false;
            m_applied = m_stored;
            m_nScanStart = -1;
            ++m_nResets;
            m_bResetPending = true;
            return Ack({}, pTx, nTxSize, pnTxLen);
        default:
            return Nak(PCS_NAK_UNKNOWN_COMMAND, pTx, nTxSize, pnTxLen);
    }
}

bool CDeviceModel::TakeResetRequest() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Reading and clearing happen under one lock, so a request is reported once; two resets before
    // a call give a single true.
    bool b = m_bResetPending;
    m_bResetPending = false;
    return b;
}

SIM_IDENTITY CDeviceModel::GetIdentity() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_identity;
}
void CDeviceModel::SetIdentity(const SIM_IDENTITY& id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_identity = id;
}
SIM_SN CDeviceModel::GetSerialNumber() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sn;
}
void CDeviceModel::SetSerialNumber(const SIM_SN& sn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sn = sn;
}
SIM_CONFIG CDeviceModel::GetStoredConfig() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stored;
}
// Acts like a configuration write: the applied copy keeps its values until an apply or a reset.
void CDeviceModel::SetStoredConfig(const SIM_CONFIG& cfg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stored = cfg;
}
SIM_CONFIG CDeviceModel::GetAppliedConfig() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_applied;
}
SIM_CONFIG CDeviceModel::GetDefaultConfig() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_defaults;
}
void CDeviceModel::SetDefaultConfig(const SIM_CONFIG& cfg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_defaults = cfg;
}
void CDeviceModel::SetLink(bool bUp, const SIM_IP& abDhcpIP) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bLinkUp = bUp;
    m_abDhcpIP = abDhcpIP;
}
void CDeviceModel::SetAccessPoints(const std::vector<SIM_AP>& aAps, int nScanTimeMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_aAps = aAps;
    // The start of a running scan is left alone, so that scan is measured against the new duration
    // at once.
    m_nScanTimeMs = nScanTimeMs;
}
std::vector<unsigned char> CDeviceModel::GetRequestLog() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_aLog;
}
void CDeviceModel::ClearRequestLog() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_aLog.clear();
}
bool CDeviceModel::IsProgramming() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bProgramming;
}
BYTES CDeviceModel::GetFirmwareImage() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_aImage;
}
std::string CDeviceModel::GetFirmwarePath() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_strFirmwarePath;
}
void CDeviceModel::SetFirmwarePath(const std::string& strPath) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The path is read at the next enter; a file already open keeps receiving the current image.
    m_strFirmwarePath = strPath;
}
int CDeviceModel::GetResetCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nResets;
}
void CDeviceModel::SetNak(unsigned char nCmd, unsigned char nCode, int nCount) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The new rule replaces all earlier ones for the command, and a count of 0 just removes them.
    std::erase_if(m_aNaks, [nCmd](const SIM_NAK_RULE& r) { return r.nCmd == nCmd; });
    if (nCount != 0) {
        m_aNaks.push_back({nCmd, nCode, nCount});
    }
}
void CDeviceModel::ClearNaks() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_aNaks.clear();
}
void CDeviceModel::SetAnswerLength(unsigned char nCmd, int nLen) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::erase_if(m_aLengths, [nCmd](const SIM_LENGTH_RULE& r) { return r.nCmd == nCmd; });
    if (nLen >= 0) {
        m_aLengths.push_back({nCmd, std::min(nLen, 1024)});
    }
}
void CDeviceModel::SetIdentityLength(int nLen) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nIdentityLen = std::clamp(nLen, 0, 1024);
}

}  // namespace sim
