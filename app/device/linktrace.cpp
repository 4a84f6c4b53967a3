// The process's link trace.
#include "device/linktrace.h"

#include <atomic>

namespace {

std::atomic<CVLinkTrace*> g_pLinkTrace{nullptr};

}  // namespace

void SetLinkTrace(CVLinkTrace* pTrace) {
    g_pLinkTrace = pTrace;
}

CVLinkTrace* LinkTrace() {
    return g_pLinkTrace;
}
