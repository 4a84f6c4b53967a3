// The lines of tvane -v and -vv, and the thread that writes them.
#include "verbosetrace.h"

#include <cstdio>

#include "device/tvanecmd.h"

namespace tvcli {

namespace {

// Bytes shown on one row of a frame's hex: a frame of 40 takes rows of 16, 16 and 8.
constexpr std::size_t BYTES_PER_LINE = 16;

// The time since the program started: "    1.250".
std::string Stamp(std::int64_t nClockMs) {
    char sz[32];
    std::snprintf(sz, sizeof sz, "%9.3f", static_cast<double>(nClockMs) / 1000.0);
    return sz;
}

// The separator goes in only once str holds something, so an empty list gives "" and two entries
// give "a, b".
std::string Joined(const std::vector<std::string>& astr) {
    std::string str;
    for (const std::string& s : astr) {
        str += (str.empty() ? "" : ", ") + s;
    }
    return str;
}

}  // namespace

// Uses no member, so it can be called without a trace or its thread. A nameless request 0x05 on
// link L with 4 bytes sent, 2 returned and 12 ms between start and end reads "L command 0x05 with
// 4 bytes: ok, 2 bytes back, 12 ms".
std::string CVerboseTrace::RequestLine(const std::string& strLink, const LINK_REQUEST& req) {
    std::string str = strLink + " ";
    // pszName must not be null: an empty name, not a null one, selects the numeric form.
    if (*req.pszName) {
        str += req.pszName;
    } else {
        char sz[24];
        std::snprintf(sz, sizeof sz, "command 0x%02x", req.nCmd);
        str += sz;
    }
    if (req.bSynchronise) {
        str += " emptying the line";
    }
    if (req.nData > 0) {
        str += " with " + std::to_string(req.nData) + " bytes";
    }
    str += ": ";
    switch (req.nResult) {
        case CR_OK:
            str += "ok";
            if (req.nAnswer > 0) {
                str += ", " + std::to_string(req.nAnswer) + " bytes back";
            }
            if (!req.astrFailed.empty()) {
                str += " (failed first: " + Joined(req.astrFailed) + ")";
            }
            break;
        case CR_NAK:
            str += "refused, code " + std::to_string(req.nRefusal);
            if (!req.strRefusal.empty()) {
                str += " (" + req.strRefusal + ")";
            }
            break;
        default:
            // A negative nAnswer, or a failed attempt on record, leads to the other branch
            // instead, which lists the attempts if there are any.
            if (req.nAnswer >= 0 && req.astrFailed.empty()) {
                // Acknowledged, but not with an answer this request can have.
                str +=
                    "an answer of " + std::to_string(req.nAnswer) + " bytes, which it cannot have";
            } else {
                str += "no valid answer";
                if (!req.astrFailed.empty()) {
                    str += " (every attempt failed: " + Joined(req.astrFailed) + ")";
                }
            }
            break;
    }
    return str + ", " + std::to_string(req.nEndMs - req.nStartMs) + " ms";
}

std::string CVerboseTrace::BytesLines(const std::string& strLink, const LINK_BYTES& bytes) {
    const std::string strHead =
        Stamp(bytes.nClockMs) + " " + strLink + (bytes.bSent ? " > " : " < ");
    std::string str;
    for (std::size_t i = 0; i < bytes.ab.size(); ++i) {
        // Byte 0 follows the head; bytes 16, 32 and so on start a row indented by the head's
        // width, which keeps the hex columns aligned.
        if (i % BYTES_PER_LINE == 0) {
            str += (i == 0 ? strHead : "\n" + std::string(strHead.size(), ' '));
        } else {
            str += ' ';
        }
        // abSecret is matched to ab by index and may be shorter: bytes past its end are printed in
        // hex.
        if (i < bytes.abSecret.size() && bytes.abSecret[i]) {
            str += "**";
        } else {
            char sz[4];
            std::snprintf(sz, sizeof sz, "%02x", bytes.ab[i]);
            str += sz;
        }
    }
    return str + "\n";
}

// m_writer is the last member declared, so the mutex, the queue and the flags exist before the
// thread starts using them. Keep it last.
CVerboseTrace::CVerboseTrace(std::ostream& err, int nLevel)
    : m_err(err), m_nLevel(nLevel), m_writer([this] { Write(); }) {}

// The flag is set under the lock so that the writer cannot miss it between its test and its sleep.
// The join then lasts until the queue has been written out.
CVerboseTrace::~CVerboseTrace() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bEnd = true;
    }
    m_cv.notify_all();
    m_writer.join();
}

void CVerboseTrace::Bytes(const std::string& strLink, const LINK_BYTES& bytes) {
    if (m_nLevel >= 2) {
        Put(BytesLines(strLink, bytes));
    }
}

void CVerboseTrace::AttemptFailed(const std::string& strLink, std::int64_t nClockMs,
                                  const std::string& strWhy) {
    if (m_nLevel >= 2) {
        Put(Stamp(nClockMs) + " " + strLink + " attempt failed: " + strWhy + "\n");
    }
}

// Heard at both levels. The stamp is the request's end, since its result is known only then.
void CVerboseTrace::Request(const std::string& strLink, const LINK_REQUEST& request) {
    const std::string strLine = RequestLine(strLink, request) + "\n";
    Put(m_nLevel >= 2 ? Stamp(request.nEndMs) + " " + strLine : strLine);
}

void CVerboseTrace::Put(std::string strLines) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(strLines));
    }
    // The writer and callers of Flush sleep on the same condition, so waking just one could wake a
    // Flush and leave the writer asleep.
    m_cv.notify_all();
}

void CVerboseTrace::Flush() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // An empty queue is not enough: Write takes lines out before they reach the stream, and
    // m_bWriting covers that gap.
    m_cv.wait(lock, [this] { return m_queue.empty() && !m_bWriting; });
}

void CVerboseTrace::Write() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_cv.wait(lock, [this] { return m_bEnd || !m_queue.empty(); });
        // Tested before m_bEnd can end the loop, so lines queued ahead of the end are still
        // written.
        if (m_queue.empty()) {
            return;  // the end, and everything written
        }
        std::string str;
        while (!m_queue.empty()) {
            str += m_queue.front();
            m_queue.pop_front();
        }
        // Set before the lock is released, or Flush could see an empty queue while str is still
        // unwritten.
        m_bWriting = true;
        lock.unlock();
        m_err << str << std::flush;
        lock.lock();
        m_bWriting = false;
        m_cv.notify_all();
    }
}

CVerboseScope::CVerboseScope(std::ostream& err, int nVerbose) {
    if (nVerbose > 0) {
        m_pTrace = std::make_unique<CVerboseTrace>(err, nVerbose);
        SetLinkTrace(m_pTrace.get());
    }
}

CVerboseScope::~CVerboseScope() {
    if (m_pTrace) {
        // Uninstalled before it is destroyed, so that the links are not left with a pointer to a
        // dead trace.
        SetLinkTrace(nullptr);
        m_pTrace.reset();  // writes what is left
    }
}

}  // namespace tvcli
