// The tap of a traced link: a physical layer put between the CliSer data link and the real one,
// which passes every call through unchanged and tells the trace what went by; and the
// bookkeeping of the request under way (its secrets, its failed attempts), which the command
// object and its link error handler give it.
//
// Passphrases never reach the trace. In a request the command object names the request bytes
// that hold one, and the tap finds them in the frame as the data link wrote it (every DLE of
// the frame's contents doubled). An answer that may hold one is not trusted to be whole: while
// it is awaited, and after it failed (it may still come, late, among a later request's bytes,
// until the link closes), only each start flag and the four bytes after it (sequence, type,
// length) are shown of what is received.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/linktrace.h"
#include "ydstack/layers.h"

// Which bytes of a request hold a passphrase: request bytes [first, second), the command byte
// being byte 0; and whether its answer may hold one.
struct LINK_SECRETS {
    std::vector<std::pair<int, int>> aRequest;
    bool bAnswer = false;
};

class CLinkTap : public CVPhysicalLayer {
public:
    // A tap over pInner (not owned); it offers the inner layer's input wait when it has one.
    static std::unique_ptr<CLinkTap> Make(CVPhysicalLayer* pInner, CVLinkTrace* pTrace,
                                          std::string strLink);
    ~CLinkTap() override;

    PHL_RESULT PutByte(unsigned char c, int nTimeOut) override;
    PHL_RESULT GetByte(unsigned char* pc, int nTimeOut) override;
    PHL_RESULT FlushBuffer() override;
    PHL_RESULT PutBuffer(unsigned char* pBuf, int nCount, int nTimeOut) override;
    void SetErrorHandler(CError* pError) override;
    CError* GetErrorHandler() override;

    // The request about to be sent (before Send), and how it ended (after it, with what the
    // command object made of it: nAnswer -1 when nothing was acknowledged).
    void BeginRequest(unsigned char nCmd, int nData, const LINK_SECRETS& secrets,
                      bool bSynchronise = false);
    void EndRequest(int nResult, int nAnswer, int nRefusal, const std::string& strRefusal);
    // An attempt of the request under way failed, in the stack's words.
    void AttemptFailed(const std::string& strWhy);

    // The positions of a frame's bytes that carry the given request bytes: each value of the
    // frame after its start flag is one byte, or two for a doubled DLE; the sequence, command
    // and two length values come first, the command being request byte 0.
    static std::vector<bool> SecretBytes(const unsigned char* pFrame, int nCount,
                                         const std::vector<std::pair<int, int>>& aRequest);

protected:
    CLinkTap(CVPhysicalLayer* pInner, CVLinkTrace* pTrace, std::string strLink);
    CVPhysicalLayer* m_pInner;

private:
    // What was received since the last write or flush goes to the trace.
    void ReportReceived();

    CVLinkTrace* m_pTrace;
    std::string m_strLink;
    LINK_BYTES m_received;
    LINK_SECRETS m_secrets;
    // An answer that may hold a passphrase is awaited, or may still come: received bytes are
    // shown only as start flags and headers.
    bool m_bGuardAnswer = false;
    bool m_bGuardLate = false;
    int m_nHeaderLeft = 0;  // bytes after the last start flag still shown
    bool m_bAfterDle = false;
    LINK_REQUEST m_request;
    bool m_bInRequest = false;
};
