// tvane -v and -vv: what the device links carry, in lines a support engineer can read, on
// standard error. -v names each request and its result; -vv adds, with the time since the
// program started, every frame sent (">") and every byte received ("<") in hex, each failed
// attempt in the stack's words, the passphrases' bytes shown as **. The lines are written by a
// thread of their own, so that a slow terminal never holds up a request on the wire.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "device/linktrace.h"

namespace tvcli {

class CVerboseTrace : public CVLinkTrace {
public:
    // nLevel 1: the requests; 2 and more: the frames too.
    CVerboseTrace(std::ostream& err, int nLevel);
    ~CVerboseTrace() override;
    CVerboseTrace(const CVerboseTrace&) = delete;
    CVerboseTrace& operator=(const CVerboseTrace&) = delete;

    void Bytes(const std::string& strLink, const LINK_BYTES& bytes) override;
    void AttemptFailed(const std::string& strLink, std::int64_t nClockMs,
                       const std::string& strWhy) override;
    void Request(const std::string& strLink, const LINK_REQUEST& request) override;
    // Returns once every line heard so far is written.
    void Flush() override;

    // The lines as they are written, for the tests: a request, and the bytes of a frame.
    static std::string RequestLine(const std::string& strLink, const LINK_REQUEST& request);
    static std::string BytesLines(const std::string& strLink, const LINK_BYTES& bytes);

private:
    void Put(std::string strLines);
    void Write();

    std::ostream& m_err;
    int m_nLevel;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::string> m_queue;
    bool m_bWriting = false;
    bool m_bEnd = false;
    std::thread m_writer;
};

// Installs a trace for as long as it lives (none for nVerbose 0), and writes out what is left
// when it ends.
class CVerboseScope {
public:
    CVerboseScope(std::ostream& err, int nVerbose);
    ~CVerboseScope();
    CVerboseScope(const CVerboseScope&) = delete;
    CVerboseScope& operator=(const CVerboseScope&) = delete;

private:
    std::unique_ptr<CVerboseTrace> m_pTrace;
};

}  // namespace tvcli
