// Feeds fuzzed requests to the simulated device's command handlers, and fuzzed command lines to
// the simulator's option parser.
//
// Input: a mode byte, then
//   requests (mode % 4 != 3): records of [command] [answer room] [length, 2 bytes] [data],
//     handled in turn by one device model, so that programming, scans and configuration
//     writes meet what earlier requests left;
//   options (mode % 4 == 3): arguments separated by zero bytes or line ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devicecodec.h"
#include "devicemodel.h"
#include "fuzz_support.h"
#include "options.h"

namespace {

using tvfuzz::Check;

using sim::BYTES;

// The answer a successful configuration write must read back as: the flags the device keeps,
// and no zero byte after a text of 32 characters.
bool ExpectedAnswer(const std::uint8_t* p, int n, BYTES& out) {
    out.assign(p, p + n);
    if (out.empty()) {
        return false;
    }
    out[0] &= 0x0F;
    std::size_t nAt = 29;
    for (int k = 0; k < 4; ++k) {
        auto itZero = std::find(
            out.begin() + static_cast<std::ptrdiff_t>(std::min(nAt, out.size())), out.end(), 0);
        if (itZero == out.end()) {
            return false;
        }
        const std::size_t nChars = static_cast<std::size_t>(itZero - out.begin()) - nAt;
        if (nChars > sim::SIM_TEXT_MAX) {
            return false;
        }
        nAt += nChars;
        if (nChars == sim::SIM_TEXT_MAX) {
            out.erase(itZero);
        } else {
            ++nAt;
        }
    }
    return nAt + 1 == out.size();
}

struct ANSWER {
    PCS_RESP_TYPE nType = PCS_RESP_NAK;
    BYTES data;
};

// One request with an answer area of exactly nRoom bytes, so that a write past it is caught.
ANSWER Handle(sim::CDeviceModel& model, unsigned char nCmd, const std::uint8_t* pRx, int nRxLen,
              int nRoom) {
    std::unique_ptr<unsigned char[]> pTx(new unsigned char[std::max(nRoom, 1)]);
    int nTxLen = -1;
    ANSWER a;
    a.nType = model.Handle(nCmd, pRx, nRxLen, pTx.get(), nRoom, &nTxLen);
    Check(a.nType == PCS_RESP_ACK || a.nType == PCS_RESP_NAK);
    Check(nTxLen >= 0 && nTxLen <= nRoom);
    if (a.nType == PCS_RESP_NAK) {
        Check(nTxLen <= 1);
    }
    a.data.assign(pTx.get(), pTx.get() + nTxLen);
    return a;
}

void RunRequest(sim::CDeviceModel& model, unsigned char nCmd, unsigned char nRoomSel,
                const std::uint8_t* p, int n) {
    // Mostly the room the server offers; sometimes a small one.
    const int nRoom = nRoomSel < 0xE0 ? 2048 : nRoomSel - 0xE0;
    const sim::SIM_CONFIG storedBefore = model.GetStoredConfig();
    const std::size_t nImageBefore = model.GetFirmwareImage().size();
    const bool bProgramming = model.IsProgramming();
    const ANSWER a = Handle(model, nCmd, p, n, nRoom);
    const bool bAck = a.nType == PCS_RESP_ACK;

    switch (nCmd) {
        case sim::SIM_CMD_WRITE_CONFIG: {
            if (!bAck) {
                Check(model.GetStoredConfig() == storedBefore);
                break;
            }
            BYTES expected;
            Check(ExpectedAnswer(p, n, expected));
            const sim::SIM_CONFIG stored = model.GetStoredConfig();
            for (const std::string* pstr : {&stored.strApSSID, &stored.strApPassword,
                                            &stored.strStaSSID, &stored.strStaPassword}) {
                Check(pstr->size() <= sim::SIM_TEXT_MAX && pstr->find('\0') == std::string::npos);
            }
            const ANSWER back = Handle(model, sim::SIM_CMD_READ_CONFIG, nullptr, 0, 2048);
            Check(back.nType == PCS_RESP_ACK && back.data == expected);
            break;
        }
        case sim::SIM_CMD_SET_SN:
            if (bAck) {
                Check(n == sim::SIM_SN_LEN);
                const ANSWER back = Handle(model, sim::SIM_CMD_GET_SN, nullptr, 0, 2048);
                Check(back.nType == PCS_RESP_ACK && back.data == BYTES(p, p + n));
            }
            break;
        case sim::SIM_CMD_WIFI_SCAN_ENTRY:
            if (bAck) {
                Check(n == 1);
                const ANSWER count = Handle(model, sim::SIM_CMD_WIFI_SCAN_COUNT, nullptr, 0, 2048);
                Check(count.nType == PCS_RESP_ACK && count.data.size() == 1 &&
                      p[0] < count.data[0]);
                Check(a.data.size() >= 4 && a.data.size() <= sim::SIM_TEXT_MAX + 3);
            }
            break;
        case sim::SIM_CMD_PROG_BLOCK: {
            const std::size_t nImage = model.GetFirmwareImage().size();
            if (!bAck) {
                Check(nImage == nImageBefore);
                break;
            }
            Check(bProgramming && n >= 3);
            const int nBlock = (p[0] << 8) | p[1];
            Check(nBlock >= 1 && nBlock <= sim::SIM_PROG_BLOCK_MAX && nBlock == n - 2);
            Check(nImage == nImageBefore + static_cast<std::size_t>(nBlock));
            const BYTES image = model.GetFirmwareImage();
            Check(std::equal(p + 2, p + n, image.end() - nBlock));
            break;
        }
        case sim::SIM_CMD_PROG_RESET:
            if (bAck) {
                Check(!model.IsProgramming() && model.TakeResetRequest());
            }
            break;
        default:
            break;
    }
}

void RunRequests(const std::uint8_t* pData, std::size_t nSize) {
    sim::SIM_DEVICE dev;
    dev.nScanTimeMs = 0;  // the scan is over at once, so that entries can be asked for
    sim::CDeviceModel model(dev);
    std::size_t nPos = 0;
    for (int nRecord = 0; nRecord < 16 && nSize - nPos >= 4; ++nRecord) {
        const unsigned char nCmd = pData[nPos];
        const unsigned char nRoomSel = pData[nPos + 1];
        std::size_t nLen = (static_cast<std::size_t>(pData[nPos + 2]) << 8) | pData[nPos + 3];
        nPos += 4;
        nLen = std::min(nLen, nSize - nPos);
        // A copy of exactly the request's length, so that a read past it is caught.
        std::unique_ptr<std::uint8_t[]> pRx(new std::uint8_t[std::max<std::size_t>(nLen, 1)]);
        std::memcpy(pRx.get(), pData + nPos, nLen);
        RunRequest(model, nCmd, nRoomSel, nLen ? pRx.get() : nullptr, static_cast<int>(nLen));
        nPos += nLen;
    }

    // The payload decoder on its own: a refusal leaves the record as it was.
    sim::SIM_CONFIG cfg;
    cfg.strApSSID = "untouched";
    const sim::SIM_CONFIG before = cfg;
    std::unique_ptr<std::uint8_t[]> pAll(new std::uint8_t[std::max<std::size_t>(nSize, 1)]);
    std::memcpy(pAll.get(), pData, nSize);
    if (!sim::DecodeConfig(pAll.get(), static_cast<int>(nSize), cfg)) {
        Check(cfg == before);
    }
}

void RunOptions(const std::uint8_t* pData, std::size_t nSize) {
    std::vector<std::string> astrArgs{"tvane-sim"};
    std::string strCur;
    for (std::size_t i = 0; i < nSize && astrArgs.size() < 64; ++i) {
        const char c = static_cast<char>(pData[i]);
        if (c == '\0' || c == '\n') {
            astrArgs.push_back(strCur);
            strCur.clear();
        } else {
            strCur.push_back(c);
        }
    }
    if (!strCur.empty()) {
        astrArgs.push_back(strCur);
    }
    std::vector<const char*> argv;
    for (const auto& str : astrArgs) {
        argv.push_back(str.c_str());
    }
    sim::SIM_OPTIONS opt = sim::ProgramDefaults();
    std::string strError;
    const sim::SIM_PARSE r =
        sim::ParseOptions(static_cast<int>(argv.size()), argv.data(), opt, strError);
    Check(r == sim::SIM_PARSE_OK || r == sim::SIM_PARSE_HELP || r == sim::SIM_PARSE_ERROR ||
          r == sim::SIM_PARSE_VERSION);
    const sim::SIM_OPTIONS defaults = sim::ProgramDefaults();
    if (r != sim::SIM_PARSE_OK) {
        // Nothing of a refused command line is taken.
        Check(r != sim::SIM_PARSE_ERROR || !strError.empty());
        Check(opt.nTcpPort == defaults.nTcpPort && opt.nTestPort == defaults.nTestPort &&
              opt.strFriendlyName == defaults.strFriendlyName &&
              opt.device.sn == defaults.device.sn &&
              opt.device.aAccessPoints == defaults.device.aAccessPoints &&
              opt.faults.strStray == defaults.faults.strStray);
        return;
    }
    Check(opt.nTcpPort >= 0 && opt.nTcpPort <= 65535);
    Check(opt.nTestPort >= -1 && opt.nTestPort <= 65535);
    Check(opt.nResetDownMs >= 0);
    Check(opt.device.nScanTimeMs >= 0 && opt.device.nIdentityLen >= 0);
    Check(opt.device.sn[sim::SIM_SN_LEN - 1] == 0);
    for (const sim::SIM_AP& ap : opt.device.aAccessPoints) {
        Check(ap.strSsid.size() <= sim::SIM_TEXT_MAX);
    }
    for (const sim::SIM_DIR_FAULTS* pDir : {&opt.faults.inbound, &opt.faults.outbound}) {
        Check(pDir->dLoseRate >= 0 && pDir->dCorruptRate >= 0 && pDir->dLateRate >= 0 &&
              pDir->dLoseRate + pDir->dCorruptRate + pDir->dLateRate <= 1.0 + 1e-9);
    }
    // The model takes every device the parser accepts.
    sim::CDeviceModel model(opt.device);
    const ANSWER a = Handle(model, sim::SIM_CMD_IDENTIFY, nullptr, 0, 2048);
    Check(a.nType == PCS_RESP_NAK || static_cast<int>(a.data.size()) == opt.device.nIdentityLen);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    if (nSize < 1) {
        return 0;
    }
    if (pData[0] % 4 == 3) {
        RunOptions(pData + 1, nSize - 1);
    } else {
        RunRequests(pData + 1, nSize - 1);
    }
    return 0;
}
