// The tap of a traced link.
#include "device/linktap.h"

#include <algorithm>

#include "device/commands.h"
#include "device/tvanecmd.h"
#include "platform/clock.h"
#include "ydstack/cliser.h"

namespace {

// Bytes shown after a start flag of a guarded answer: its sequence, type and two length bytes.
constexpr int ANSWER_HEADER = 4;
// Values of a frame before the request's data: sequence, command, two length values.
constexpr int FRAME_HEADER_VALUES = 4;

// The tap over a layer that can wait for input offers that wait too, so that the data link
// waits as it would without the tap.
class CLinkTapWait final : public CLinkTap, public CVInputWait {
public:
    CLinkTapWait(CVPhysicalLayer* pInner, CVInputWait* pWait, CVLinkTrace* pTrace,
                 std::string strLink)
        : CLinkTap(pInner, pTrace, std::move(strLink)), m_pWait(pWait) {}
    int WaitInput(int nTimeOut) override { return m_pWait->WaitInput(nTimeOut); }

private:
    CVInputWait* m_pWait;
};

}  // namespace

std::unique_ptr<CLinkTap> CLinkTap::Make(CVPhysicalLayer* pInner, CVLinkTrace* pTrace,
                                         std::string strLink) {
    if (auto* pWait = dynamic_cast<CVInputWait*>(pInner)) {
        return std::make_unique<CLinkTapWait>(pInner, pWait, pTrace, std::move(strLink));
    }
    return std::unique_ptr<CLinkTap>(new CLinkTap(pInner, pTrace, std::move(strLink)));
}

CLinkTap::CLinkTap(CVPhysicalLayer* pInner, CVLinkTrace* pTrace, std::string strLink)
    : m_pInner(pInner), m_pTrace(pTrace), m_strLink(std::move(strLink)) {}

CLinkTap::~CLinkTap() {
    ReportReceived();
}

PHL_RESULT CLinkTap::PutByte(unsigned char c, int nTimeOut) {
    return PutBuffer(&c, 1, nTimeOut);
}

PHL_RESULT CLinkTap::GetByte(unsigned char* pc, int nTimeOut) {
    const PHL_RESULT r = m_pInner->GetByte(pc, nTimeOut);
    if (r != PHL_OK) {
        return r;
    }
    if (m_received.ab.empty()) {
        m_received.nClockMs = plat::ClockMs();
    }
    const unsigned char c = *pc;
    bool bSecret = false;
    if (m_bGuardAnswer || m_bGuardLate) {
        if (c == PCS_STX && m_bAfterDle) {
            // A start flag: it and the header after it are shown, its DLE included.
            m_received.ab.back() = PCS_DLE;
            m_received.abSecret.back() = false;
            m_nHeaderLeft = ANSWER_HEADER;
        } else if (m_nHeaderLeft > 0) {
            --m_nHeaderLeft;
        } else {
            bSecret = true;
        }
    }
    // A DLE followed by another is one data byte; followed by anything else, a flag.
    m_bAfterDle = c == PCS_DLE && !m_bAfterDle;
    m_received.ab.push_back(bSecret ? 0 : c);
    m_received.abSecret.push_back(bSecret);
    return r;
}

PHL_RESULT CLinkTap::FlushBuffer() {
    ReportReceived();
    return m_pInner->FlushBuffer();
}

PHL_RESULT CLinkTap::PutBuffer(unsigned char* pBuf, int nCount, int nTimeOut) {
    ReportReceived();
    LINK_BYTES sent;
    sent.nClockMs = plat::ClockMs();
    sent.bSent = true;
    // The write first: the trace takes nothing from its time.
    const PHL_RESULT r = m_pInner->PutBuffer(pBuf, nCount, nTimeOut);
    if (nCount > 0 && pBuf) {
        sent.abSecret = SecretBytes(pBuf, nCount, m_secrets.aRequest);
        sent.ab.assign(pBuf, pBuf + nCount);
        for (std::size_t i = 0; i < sent.ab.size(); ++i) {
            if (sent.abSecret[i]) {
                sent.ab[i] = 0;
            }
        }
        m_pTrace->Bytes(m_strLink, sent);
    }
    return r;
}

void CLinkTap::SetErrorHandler(CError* pError) {
    m_pInner->SetErrorHandler(pError);
}

CError* CLinkTap::GetErrorHandler() {
    return m_pInner->GetErrorHandler();
}

void CLinkTap::ReportReceived() {
    if (!m_received.ab.empty()) {
        m_pTrace->Bytes(m_strLink, m_received);
    }
    m_received = LINK_BYTES{};
    m_bAfterDle = false;
    m_nHeaderLeft = 0;
}

void CLinkTap::BeginRequest(unsigned char nCmd, int nData, const LINK_SECRETS& secrets,
                            bool bSynchronise) {
    ReportReceived();
    m_secrets = secrets;
    m_bGuardAnswer = secrets.bAnswer;
    m_request = LINK_REQUEST{};
    m_request.nCmd = nCmd;
    const CMD_INFO* pInfo = CmdInfo(nCmd);
    m_request.pszName = pInfo ? pInfo->pszName : "";
    m_request.bSynchronise = bSynchronise;
    m_request.nData = nData;
    m_request.nStartMs = plat::ClockMs();
    m_bInRequest = true;
}

void CLinkTap::AttemptFailed(const std::string& strWhy) {
    ReportReceived();
    m_pTrace->AttemptFailed(m_strLink, plat::ClockMs(), strWhy);
    if (m_bInRequest) {
        m_request.astrFailed.push_back(strWhy);
    }
}

void CLinkTap::EndRequest(int nResult, int nAnswer, int nRefusal, const std::string& strRefusal) {
    ReportReceived();
    if (!m_bInRequest) {
        return;
    }
    m_bInRequest = false;
    // An answer that did not come whole at the first try may still come, later.
    if (m_bGuardAnswer && (nResult != CR_OK || !m_request.astrFailed.empty())) {
        m_bGuardLate = true;
    }
    m_bGuardAnswer = false;
    m_secrets = LINK_SECRETS{};
    m_request.nResult = nResult;
    m_request.nAnswer = nAnswer;
    m_request.nRefusal = nRefusal;
    m_request.strRefusal = strRefusal;
    m_request.nEndMs = plat::ClockMs();
    m_pTrace->Request(m_strLink, m_request);
}

std::vector<bool> CLinkTap::SecretBytes(const unsigned char* pFrame, int nCount,
                                        const std::vector<std::pair<int, int>>& aRequest) {
    std::vector<bool> abSecret(static_cast<std::size_t>(std::max(nCount, 0)), false);
    if (aRequest.empty()) {
        return abSecret;
    }
    // Past the start flag, value by value up to the end flag.
    int nValue = 0;
    for (int i = 2; i < nCount; ++nValue) {
        const bool bPair = pFrame[i] == PCS_DLE && i + 1 < nCount && pFrame[i + 1] == PCS_DLE;
        if (pFrame[i] == PCS_DLE && !bPair) {
            break;  // the end flag
        }
        const int nByte = nValue == 1 ? 0 : nValue - (FRAME_HEADER_VALUES - 1);
        bool bSecret = false;
        if (nValue == 1 || nValue >= FRAME_HEADER_VALUES) {
            for (const auto& [nFirst, nEnd] : aRequest) {
                bSecret = bSecret || (nByte >= nFirst && nByte < nEnd);
            }
        }
        const int nWidth = bPair ? 2 : 1;
        for (int k = 0; k < nWidth; ++k) {
            abSecret[static_cast<std::size_t>(i + k)] = bSecret;
        }
        i += nWidth;
    }
    return abSecret;
}
