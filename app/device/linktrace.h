// What passes on a device link, for whoever traces it (tvane -v): each request with its result,
// each failed attempt in the stack's own words, and the bytes as they pass between the CliSer
// data link and the physical layer (app/device/linktap.h). The trace only listens: the bytes on
// the wire and their timing are those of an untraced link. A byte that may hold a passphrase is
// never handed over: it comes as a secret, its value zero.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Bytes that passed in one direction: a request frame as the data link wrote it, or what was
// received from one write (or flush of the input) to the next.
struct LINK_BYTES {
    std::int64_t nClockMs = 0;  // plat::ClockMs when the first of them passed
    bool bSent = false;
    std::vector<unsigned char> ab;
    std::vector<bool> abSecret;  // one per byte: shown as ** and zero in ab
};

// One request of the command object, once it is done.
struct LINK_REQUEST {
    unsigned char nCmd = 0;
    const char* pszName = "";   // the command table's name ("CMD_IDENTIFY"); "" outside it
    bool bSynchronise = false;  // the exchange that empties the line of older answers
    int nData = 0;              // request bytes after the command byte
    int nResult = 0;            // CR_OK, CR_NAK or CR_FAILED
    int nAnswer = -1;           // the answer's data bytes, when one was acknowledged
    int nRefusal = -1;          // CR_NAK: the refusal code
    std::string strRefusal;     // its words in the stack's table, or empty
    std::vector<std::string> astrFailed;  // every failed attempt, in the stack's words
    std::int64_t nStartMs = 0;
    std::int64_t nEndMs = 0;
};

class CVLinkTrace {
public:
    virtual ~CVLinkTrace() = default;
    // strLink names the link: "COM3", "tcp:127.0.0.1:5000". Called on the thread that makes the
    // request, while it holds the command object's lock: they only note what they hear.
    virtual void Bytes(const std::string& strLink, const LINK_BYTES& bytes) = 0;
    virtual void AttemptFailed(const std::string& strLink, std::int64_t nClockMs,
                               const std::string& strWhy) = 0;
    virtual void Request(const std::string& strLink, const LINK_REQUEST& request) = 0;
    // What was heard so far is written out before the caller goes on.
    virtual void Flush() {}
};

// The process's trace; null (the default) traces nothing. A link opened after it is set is
// traced until it closes: set it before the first link opens, clear it after the last closes.
void SetLinkTrace(CVLinkTrace* pTrace);
CVLinkTrace* LinkTrace();
