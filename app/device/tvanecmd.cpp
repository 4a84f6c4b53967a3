#include "device/tvanecmd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/linkerror.h"
#include "device/linktap.h"
#include "device/linktrace.h"
#include "device/seqledger.h"
#include "device/wifiscanentry.h"
#include "device/ydtcpclientphl.h"
#include "platform/clock.h"
#include "ydstack/cliser.h"
#include "ydstack/error.h"
#include "ydstack/layers.h"
#include "ydstack/rs232.h"

namespace {

// Buffer sizes and per-byte time-outs the data link is initialised with.
constexpr unsigned int LINK_BUFFER_SIZE = 2048;
constexpr int LINK_BYTE_TIMEOUT = 100;
// Attempts of one request before it fails.
constexpr int LINK_ATTEMPTS = 3;
// Request data that fits the transmit buffer after the command byte.
constexpr int MAX_REQUEST_DATA = static_cast<int>(LINK_BUFFER_SIZE) - 1;

// Waits of the synchronising exchange: for the first frame (the no-operation answer time),
// then between the frames of a backlog the device is still working through.
constexpr int SYNC_FIRST_TIMEOUT = CMD_TIMEOUT_SHORT;
constexpr int SYNC_FRAME_TIMEOUT = CMD_TIMEOUT_LONG;
constexpr int SYNC_MAX_SKIPPED = 64;
constexpr int SYNC_ATTEMPTS = 3;

// Whether an answer of n bytes, waiting in the link's receive buffer, can be the answer to nCmd.
bool AnswerFits(unsigned char nCmd, const CVDataLinkLayer& link, int n) {
    return n <= static_cast<int>(link.m_nRxSize) && CmdAnswerFits(nCmd, link.m_pRxBuffer, n);
}

constexpr unsigned char FLAG_ETHERNET = 0x01;
constexpr unsigned char FLAG_CLIENT = 0x02;
constexpr unsigned char FLAG_STATIC_IP = 0x04;
constexpr unsigned char FLAG_STATION = 0x08;

void PutText(CVDataLinkLayer& link, const char (&szText)[CONFIG_TEXT_SIZE]) {
    // A record without its zero byte still sends at most the field's 32 characters.
    for (int i = 0; i < CONFIG_TEXT_MAX && szText[i] != '\0'; ++i) {
        link.BfrPutByte(static_cast<unsigned char>(szText[i]));
    }
    link.BfrPutByte(0);
}

void PutAddress(CVDataLinkLayer& link, const unsigned char (&ab)[4]) {
    for (unsigned char b : ab) {
        link.BfrPutByte(b);
    }
}

// A passphrase as it is put: its characters are secrets of the request.
void PutSecret(CVDataLinkLayer& link, const char (&szText)[CONFIG_TEXT_SIZE],
               LINK_SECRETS& secrets) {
    const int nFirst = link.m_nTxLen;
    PutText(link, szText);
    secrets.aRequest.emplace_back(nFirst, link.m_nTxLen - 1);  // not the zero byte after it
}

void EncodeConfig(CVDataLinkLayer& link, const DEVICE_CONFIG& cfg, LINK_SECRETS& secrets) {
    unsigned char nFlags = 0;
    if (cfg.bEthernet)
        nFlags |= FLAG_ETHERNET;
    if (cfg.bClient)
        nFlags |= FLAG_CLIENT;
    if (cfg.bStaticIP)
        nFlags |= FLAG_STATIC_IP;
    if (cfg.bStation)
        nFlags |= FLAG_STATION;
    link.BfrPutByte(nFlags);
    link.BfrPutDword(ConfigBaudToRate(cfg.nBaud));
    link.BfrPutWord(cfg.wPort);
    link.BfrPutWord(cfg.wExtra1);
    link.BfrPutWord(cfg.wExtra2);
    PutAddress(link, cfg.abServerIP);
    link.BfrPutWord(cfg.wServerPort);
    PutAddress(link, cfg.abIP);
    PutAddress(link, cfg.abGateway);
    PutAddress(link, cfg.abMask);
    PutText(link, cfg.szApSSID);
    PutSecret(link, cfg.szApPassword, secrets);
    PutText(link, cfg.szStaSSID);
    PutSecret(link, cfg.szStaPassword, secrets);
    link.BfrPutByte(cfg.nProtocol);
}

// Reads a configuration answer of n bytes through the get accessors. The answer's length is
// not fixed (the texts vary), so every read is checked against n: a short answer must not fill
// the record with what an earlier answer left in the receive buffer.
class CConfigReader {
public:
    CConfigReader(CVDataLinkLayer& link, int n) : m_link(link), m_nLeft(n) {}

    bool Take(int nCount) {
        if (!m_bOk || m_nLeft < nCount) {
            m_bOk = false;
            return false;
        }
        m_nLeft -= nCount;
        return true;
    }
    unsigned char Byte() { return Take(1) ? m_link.BfrGetByte() : 0; }
    unsigned short Word() { return Take(2) ? m_link.BfrGetWord() : 0; }
    unsigned long Dword() { return Take(4) ? m_link.BfrGetDword() : 0; }
    void Address(unsigned char (&ab)[4]) {
        for (unsigned char& b : ab) {
            b = Byte();
        }
    }
    // Takes bytes until a zero byte or 32 bytes; the 33rd byte of the field is always zero.
    void Text(char (&szText)[CONFIG_TEXT_SIZE]) {
        int i = 0;
        while (i < CONFIG_TEXT_MAX) {
            unsigned char c = Byte();
            if (!m_bOk) {
                break;
            }
            szText[i++] = static_cast<char>(c);
            if (c == 0) {
                break;
            }
        }
        std::fill(szText + i, szText + CONFIG_TEXT_SIZE, '\0');
    }
    // Every byte of the answer taken, none missing.
    bool Ok() const { return m_bOk && m_nLeft == 0; }

private:
    CVDataLinkLayer& m_link;
    int m_nLeft;
    bool m_bOk = true;
};

// Only an answer within the payload's bounds, read to its last byte, is a configuration: the
// answer of another command cannot be taken for one.
bool DecodeConfig(CVDataLinkLayer& link, int n, DEVICE_CONFIG& cfg) {
    if (n < CMD_CONFIG_ANSWER_MIN || n > CMD_CONFIG_ANSWER_MAX) {
        return false;
    }
    CConfigReader rd(link, n);
    DEVICE_CONFIG out;
    std::memset(&out, 0, sizeof(out));
    unsigned char nFlags = rd.Byte();
    out.bEthernet = (nFlags & FLAG_ETHERNET) ? 1 : 0;
    out.bClient = (nFlags & FLAG_CLIENT) ? 1 : 0;
    out.bStaticIP = (nFlags & FLAG_STATIC_IP) ? 1 : 0;
    out.bStation = (nFlags & FLAG_STATION) ? 1 : 0;
    out.nBaud = ConfigRateToBaud(rd.Dword());
    out.wPort = rd.Word();
    out.wExtra1 = rd.Word();
    out.wExtra2 = rd.Word();
    rd.Address(out.abServerIP);
    out.wServerPort = rd.Word();
    rd.Address(out.abIP);
    rd.Address(out.abGateway);
    rd.Address(out.abMask);
    rd.Text(out.szApSSID);
    rd.Text(out.szApPassword);
    rd.Text(out.szStaSSID);
    rd.Text(out.szStaPassword);
    out.nProtocol = rd.Byte();
    if (!rd.Ok()) {
        return false;
    }
    cfg = out;
    return true;
}

}  // namespace

LINK LINK::Serial(int nPort) {
    LINK link{};
    link.nKind = LINK_SERIAL;
    link.nAddress = static_cast<std::uint32_t>(nPort);
    link.nTcpPort = 0;
    return link;
}

LINK LINK::Tcp(unsigned char a, unsigned char b, unsigned char c, unsigned char d, int nTcpPort) {
    LINK link{};
    link.nKind = LINK_TCP;
    const unsigned char ab[4] = {a, b, c, d};
    std::memcpy(&link.nAddress, ab, sizeof(ab));
    link.nTcpPort = nTcpPort;
    return link;
}

void LINK::GetAddressBytes(unsigned char ab[4]) const {
    std::memcpy(ab, &nAddress, sizeof(nAddress));
}

void LINK::FormatAddress(char (&szOut)[16]) const {
    unsigned char ab[4];
    GetAddressBytes(ab);
    std::snprintf(szOut, sizeof(szOut), "%d.%d.%d.%d", ab[0], ab[1], ab[2], ab[3]);
}

CTVaneCmd::CTVaneCmd()
    : m_nLastNak(0),
      m_pCliSer(new CCliSerCDataLinkLayer),
      m_pPhysical(nullptr),
      m_pLink(nullptr),
      m_pLinkError(new CLinkError(1)),
      m_pPhysError(new CError(1)),
      m_bOpen(0),
      m_link{} {}

CTVaneCmd::~CTVaneCmd() {
    // An owner that forgot to close would otherwise leave the port open and locked.
    if (m_pPhysical) {
        Close();
    }
    delete m_pPhysError;
    delete m_pLinkError;
    delete m_pCliSer;
}

int CTVaneCmd::Open(LINK link) {
    // Other threads' requests go through the layer replaced here: wait for them to finish.
    plat::CScopedLock<plat::CMutex> lock(m_mutex);
    if ((m_bOpen || m_pPhysical) && Close() != 0) {
        return CR_OPEN_FAILED;
    }

    CVPhysicalLayer* pPhysical = nullptr;
    switch (link.nKind) {
        case LINK_SERIAL: {
            if (link.nAddress > RS232_COM99) {
                return CR_OPEN_FAILED;
            }
            auto* pSerial = new CRS232PhysicalLayer;
            if (pSerial->Open(static_cast<RS232_PORT>(link.nAddress), RS232_BAUD_115200,
                              RS232_PARITY_NONE, RS232_DATA_8, RS232_STOP_1) != 0) {
                delete pSerial;
                return CR_OPEN_FAILED;
            }
            pPhysical = pSerial;
            break;
        }
        case LINK_TCP: {
            char szAddress[16];
            link.FormatAddress(szAddress);
            auto* pTcp = new CYDTCPClientPhL;
            if (pTcp->Open(szAddress, link.nTcpPort) != PHL_OK) {
                delete pTcp;
                return CR_OPEN_FAILED;
            }
            pPhysical = pTcp;
            break;
        }
        default:
            return CR_OPEN_FAILED;
    }
    return Attach(pPhysical, link);
}

int CTVaneCmd::OpenOn(CVPhysicalLayer* pPhysical, int nKind) {
    plat::CScopedLock<plat::CMutex> lock(m_mutex);
    if ((m_bOpen || m_pPhysical) && Close() != 0) {
        delete pPhysical;
        return CR_OPEN_FAILED;
    }
    if (!pPhysical) {
        return CR_OPEN_FAILED;
    }
    LINK link{};
    link.nKind = nKind;
    return Attach(pPhysical, link);
}

int CTVaneCmd::Attach(CVPhysicalLayer* pPhysical, const LINK& link) {
    m_pPhysical = pPhysical;
    m_link = link;

    // Physical failures are never retried and never shown; a request is attempted up to three
    // times and then fails silently. The callers decide what the user sees.
    m_pPhysical->SetErrorHandler(m_pPhysError);
    m_pPhysError->m_bHandler = 0;
    m_pCliSer->SetErrorHandler(m_pLinkError);
    m_pLinkError->m_bHandler = 0;
    m_pLinkError->SetAutoRetry(LINK_ATTEMPTS);

    m_pLink = m_pCliSer;
    CVPhysicalLayer* pUnder = m_pPhysical;
    if (CVLinkTrace* pTrace = LinkTrace()) {
        m_pTap = CLinkTap::Make(m_pPhysical, pTrace, LinkName());
        pUnder = m_pTap.get();
        if (auto* pError = dynamic_cast<CLinkError*>(m_pLinkError)) {
            pError->SetTap(m_pTap.get());
        }
    }
    if (m_pLink->Init(pUnder, LINK_BUFFER_SIZE, LINK_BUFFER_SIZE, LINK_BYTE_TIMEOUT,
                      LINK_BYTE_TIMEOUT, LINK_BYTE_TIMEOUT) != DATALINK_OK) {
        Close();
        return CR_FAILED;
    }
    m_bOpen = 1;
    if (m_link.nKind == LINK_SERIAL) {
        StartSequence();
    }
    return CR_OK;
}

std::string CTVaneCmd::LinkName() const {
    switch (m_link.nKind) {
        case LINK_SERIAL:
            return "COM" + std::to_string(m_link.nAddress + 1);
        case LINK_TCP: {
            char szAddress[16];
            m_link.FormatAddress(szAddress);
            return std::string("tcp:") + szAddress + ":" + std::to_string(m_link.nTcpPort);
        }
        default:
            return "link";
    }
}

void CTVaneCmd::StartSequence() {
    // Send adds one before the first request goes out.
    m_pCliSer->m_nSeq = CSeqLedger::Open(m_link.nAddress);
}

void CTVaneCmd::SaveSequence() {
    CSeqLedger::Close(m_link.nAddress, m_pCliSer->m_nSeq);
}

void CTVaneCmd::CheckSequence() {
    if (m_link.nKind == LINK_SERIAL) {
        CSeqLedger::Check(m_link.nAddress, m_pCliSer->m_nSeq);
    }
}

int CTVaneCmd::Synchronise() {
    plat::CScopedLock<plat::CMutex> lock(m_mutex);
    if (!m_bOpen || !m_pPhysical || !m_pLink) {
        return CR_FAILED;
    }
    for (int i = 0; i < SYNC_ATTEMPTS; ++i) {
        int nFirst = SYNC_FIRST_TIMEOUT;
        int nFrame = SYNC_FRAME_TIMEOUT;
        // A user's deadline bounds the exchange as it bounds every request.
        if (m_nDeadline != 0) {
            const std::int64_t nLeft = m_nDeadline - plat::ClockMs();
            if (nLeft <= 0) {
                return CR_FAILED;
            }
            nFirst = static_cast<int>(std::min<std::int64_t>(nFirst, nLeft));
            nFrame = static_cast<int>(std::min<std::int64_t>(nFrame, nLeft));
        }
        CheckSequence();
        m_pCliSer->BfrStart();
        m_pCliSer->BfrPutByte(CMD_NOP);
        if (m_pTap) {
            m_pTap->BeginRequest(CMD_NOP, 0, LINK_SECRETS{}, true);
        }
        int n = 0;
        const DATALINK_RESULT r = m_pCliSer->Resync(&n, nFirst, nFrame, SYNC_MAX_SKIPPED);
        // A refusal that carries this request's number answers it as well as an acknowledgement.
        const bool bOk = (r == DATALINK_OK && n == 0) || r == DATALINK_NAK;
        if (m_pTap) {
            m_pTap->EndRequest(bOk ? CR_OK : CR_FAILED, r == DATALINK_OK ? n : -1, -1, "");
        }
        if (bOk) {
            return CR_OK;
        }
    }
    return CR_FAILED;
}

int CTVaneCmd::ClosePhysical(CVPhysicalLayer* pPhysical, int nKind) {
    int nResult = 0;
    switch (nKind) {
        case LINK_SERIAL: {
            auto* pSerial = dynamic_cast<CRS232PhysicalLayer*>(pPhysical);
            nResult = pSerial ? pSerial->Close() : 1;
            break;
        }
        case LINK_TCP: {
            auto* pTcp = dynamic_cast<CYDTCPClientPhL*>(pPhysical);
            nResult = (pTcp && pTcp->m_pClient) ? pTcp->m_pClient->CloseConnection() : 1;
            break;
        }
        default:
            break;
    }
    delete pPhysical;
    return nResult != 0 ? 1 : 0;
}

int CTVaneCmd::Close() {
    plat::CScopedLock<plat::CMutex> lock(m_mutex);
    if (!m_pPhysical) {
        m_bOpen = 0;
        return 0;
    }
    if (m_link.nKind == LINK_SERIAL && m_bOpen) {
        SaveSequence();
    }
    if (auto* pError = dynamic_cast<CLinkError*>(m_pLinkError)) {
        pError->SetTap(nullptr);
    }
    m_pTap.reset();  // before the layer it taps
    int nResult = ClosePhysical(m_pPhysical, m_link.nKind);
    m_pPhysical = nullptr;
    m_bOpen = 0;
    // The data link must not reach the destroyed layer through a request that skips the open
    // check; the next Open initialises it again and its sequence number is kept.
    m_pCliSer->m_pPhysical = nullptr;
    m_pCliSer->m_bInit = 0;
    return nResult;
}

namespace {

// What a request of a code holds, when its caller does not say: a configuration written
// through Request has passphrases somewhere in its data, a configuration read in its answer.
LINK_SECRETS SecretsOf(unsigned char nCmd, int nLength) {
    LINK_SECRETS secrets;
    if (nCmd == CMD_WRITE_CONFIG) {
        secrets.aRequest.emplace_back(1, nLength);
    }
    secrets.bAnswer = nCmd == CMD_READ_CONFIG;
    return secrets;
}

}  // namespace

template <class PUT, class TAKE>
int CTVaneCmd::Transact(unsigned char nCmd, int nTimeOut, PUT put, TAKE take,
                        const LINK_SECRETS* pSecrets) {
    plat::CScopedLock<plat::CMutex> lock(m_mutex);
    if (!m_bOpen || !m_pPhysical || !m_pLink) {
        return CR_FAILED;
    }
    CheckSequence();
    m_pLink->BfrStart();
    m_pLink->BfrPutByte(nCmd);
    put(*m_pLink);
    int nAnswerTimeOut = nTimeOut < 0 ? CmdAnswerTimeOut(nCmd) : nTimeOut;
    if (m_nDeadline != 0) {
        const std::int64_t nLeft = m_nDeadline - plat::ClockMs();
        if (nLeft <= 0) {
            return CR_FAILED;
        }
        nAnswerTimeOut = static_cast<int>(std::min<std::int64_t>(nAnswerTimeOut, nLeft));
        // The handler's count is back at 0 between requests, so its limit may change here.
        m_pLinkError->SetAutoRetry(static_cast<int>(
            std::clamp<std::int64_t>(nLeft / std::max(nAnswerTimeOut, 1), 1, LINK_ATTEMPTS)));
    }
    if (m_pTap) {
        m_pTap->BeginRequest(nCmd, m_pLink->m_nTxLen - 1,
                             pSecrets ? *pSecrets : SecretsOf(nCmd, m_pLink->m_nTxLen));
    }
    int n = 0;
    DATALINK_RESULT r = m_pLink->Send(&n, nAnswerTimeOut, nullptr);
    m_pLinkError->SetAutoRetry(LINK_ATTEMPTS);
    int nResult = CR_FAILED;
    if (r == DATALINK_OK) {
        nResult = take(*m_pLink, n);
    } else if (r == DATALINK_NAK) {
        m_nLastNak = m_pLink->BfrGetByte();
        nResult = CR_NAK;
    }
    if (m_pTap) {
        auto* pError = dynamic_cast<CLinkError*>(m_pLinkError);
        m_pTap->EndRequest(nResult, r == DATALINK_OK ? n : -1, r == DATALINK_NAK ? m_nLastNak : -1,
                           r == DATALINK_NAK && pError ? pError->RefusalText(m_nLastNak) : "");
    }
    return nResult;
}

namespace {
auto PutNothing = [](CVDataLinkLayer&) {};
// An acknowledgement without data: an answer that carries some belongs to another request.
auto TakeNothing = [](CVDataLinkLayer&, int n) {
    return static_cast<int>(n == 0 ? CR_OK : CR_FAILED);
};
}  // namespace

int CTVaneCmd::ReadIdentity(IDENTITY& id) {
    return Transact(CMD_IDENTIFY, -1, PutNothing, [&id](CVDataLinkLayer& link, int n) {
        if (n != CMD_IDENTIFY_ANSWER_LEN) {
            return static_cast<int>(CR_FAILED);
        }
        for (auto& szInfo : id.aszInfo) {
            link.BfrGet(szInfo, 16);
            szInfo[16] = '\0';
        }
        link.BfrGet(id.szInfoLong, 32);
        id.szInfoLong[32] = '\0';
        // The device sends its second value first.
        id.dwInfo2 = static_cast<std::uint32_t>(link.BfrGetDword());
        id.dwInfo1 = static_cast<std::uint32_t>(link.BfrGetDword());
        id.dwInfo3 = static_cast<std::uint32_t>(link.BfrGetDword());
        link.BfrGet(id.abInfo, 16);
        id.nVerMajor = link.BfrGetByte();
        id.nVerMinor = link.BfrGetByte();
        id.nDate1 = link.BfrGetByte();
        id.nDate2 = link.BfrGetByte();
        id.nYear = 2000 + link.BfrGetByte();
        return static_cast<int>(CR_OK);
    });
}

int CTVaneCmd::Apply() {
    return Transact(CMD_APPLY, -1, PutNothing, TakeNothing);
}

int CTVaneCmd::WriteSerialNumber(const unsigned char sn[7]) {
    unsigned char ab[CMD_SN_LEN];
    std::memcpy(ab, sn, sizeof(ab));
    return Transact(
        CMD_SET_SN, -1, [&ab](CVDataLinkLayer& link) { link.BfrPut(ab, sizeof(ab)); }, TakeNothing);
}

int CTVaneCmd::ReadSerialNumber(unsigned char sn[7]) {
    return Transact(CMD_GET_SN, -1, PutNothing, [sn](CVDataLinkLayer& link, int n) {
        // A short answer would be completed from what an earlier answer left in the buffer.
        if (n != CMD_SN_LEN) {
            return static_cast<int>(CR_FAILED);
        }
        for (int i = 0; i < CMD_SN_LEN; ++i) {
            sn[i] = link.BfrGetByte();
        }
        return static_cast<int>(CR_OK);
    });
}

int CTVaneCmd::WriteConfig(const DEVICE_CONFIG& cfg) {
    // Filled as the request is put, before it is sent.
    LINK_SECRETS secrets;
    return Transact(
        CMD_WRITE_CONFIG, -1,
        [&cfg, &secrets](CVDataLinkLayer& link) { EncodeConfig(link, cfg, secrets); }, TakeNothing,
        &secrets);
}

int CTVaneCmd::ReadConfig(DEVICE_CONFIG& cfg) {
    return Transact(CMD_READ_CONFIG, -1, PutNothing, [&cfg](CVDataLinkLayer& link, int n) {
        return static_cast<int>(DecodeConfig(link, n, cfg) ? CR_OK : CR_FAILED);
    });
}

int CTVaneCmd::DefaultConfig() {
    return Transact(CMD_DEFAULT_CONFIG, -1, PutNothing, TakeNothing);
}

int CTVaneCmd::ScanWifi() {
    return Transact(CMD_WIFI_SCAN, -1, PutNothing, TakeNothing);
}

int CTVaneCmd::ReadScanCount(int& nCount) {
    return Transact(CMD_WIFI_SCAN_COUNT, -1, PutNothing, [&nCount](CVDataLinkLayer& link, int n) {
        if (!AnswerFits(CMD_WIFI_SCAN_COUNT, link, n)) {
            return static_cast<int>(CR_FAILED);
        }
        nCount = link.BfrGetByte();
        return static_cast<int>(CR_OK);
    });
}

int CTVaneCmd::ReadScanEntry(int nIndex, WIFI_AP& ap) {
    if (nIndex < 0 || nIndex > 0xFF) {
        return CR_FAILED;
    }
    const auto nByte = static_cast<unsigned char>(nIndex);
    return Transact(
        CMD_WIFI_SCAN_ENTRY, -1, [nByte](CVDataLinkLayer& link) { link.BfrPutByte(nByte); },
        [&ap](CVDataLinkLayer& link, int n) {
            if (!AnswerFits(CMD_WIFI_SCAN_ENTRY, link, n)) {
                return static_cast<int>(CR_FAILED);
            }
            unsigned char ab[WIFI_ENTRY_ANSWER_MAX];
            link.BfrGet(ab, n);
            return static_cast<int>(ParseScanEntry(ab, n, ap) ? CR_OK : CR_FAILED);
        });
}

void CTVaneCmd::SetDeadline(std::int64_t nClockMs) {
    plat::CScopedLock<plat::CMutex> lock(m_mutex);
    m_nDeadline = nClockMs;
}

int CTVaneCmd::Request(unsigned char nCmd, const unsigned char* pData, int nData,
                       unsigned char* pAnswer, int nAnswerSize, int* pnAnswerLen, int nTimeOut) {
    if (nData < 0 || nData > MAX_REQUEST_DATA || (nData > 0 && !pData) || nAnswerSize < 0 ||
        (nAnswerSize > 0 && !pAnswer)) {
        return CR_FAILED;
    }
    return Transact(
        nCmd, nTimeOut,
        [&](CVDataLinkLayer& link) {
            if (nData > 0) {
                link.BfrPut(const_cast<unsigned char*>(pData), nData);
            }
        },
        [&](CVDataLinkLayer& link, int n) {
            if (!AnswerFits(nCmd, link, n)) {
                return static_cast<int>(CR_FAILED);
            }
            if (pnAnswerLen) {
                *pnAnswerLen = n;
            }
            int nCopy = std::min(n, nAnswerSize);
            if (nCopy > 0) {
                link.BfrGet(pAnswer, nCopy);
            }
            return static_cast<int>(CR_OK);
        });
}
