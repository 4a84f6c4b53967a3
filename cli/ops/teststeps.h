// The production test's steps, as the test dialog makes them: the Wi-Fi or LAN network, the
// exchange with the device's network side, and the finish (defaults). A step whose first request
// fails still sends the next one, and the first failure decides the result. Each step keeps the
// dialog's log lines ("Set LAN OK", "Apply settings ERROR", "RESPONSE: ...").
#pragma once

#include <string>
#include <vector>

#include "ops/opresult.h"

namespace tvcli {

struct TEST_RESULT : OP_RESULT {
    std::vector<std::string> astrLog;  // the test dialog's log lines of the step
    bool bOpen = false;                // tcp: the connection to the network side was made
    std::string strResponse;           // tcp: the device's answer (UTF-8, up to a zero byte)
};

// The log's words for a request of a test step ("Set Wifi ", "Apply settings "), to which
// "OK" or "ERROR" is added; null for a step the log does not show.
const char* TestStepLabel(OP_STEP eStep, bool bWifi);
// "OK" for a step that succeeded, else "ERROR".
const char* TestStepWord(int nExit);

// The device as a station of the test network (bWifi) or on Ethernet, with the test host's
// address as its static address, server mode; written and applied. Needs the test settings
// (and for Wi-Fi the passphrase): without them EXIT_USAGE and nothing is sent.
TEST_RESULT TestNetwork(const OP_TARGET& target, bool bWifi, CVOpObserver* pObserver = nullptr);
// The test text sent to the device's network side (no serial link: the address is the test
// settings'), and its answer.
TEST_RESULT TestTcp(CVOpObserver* pObserver = nullptr);
// The default configuration restored and applied.
TEST_RESULT TestFinish(const OP_TARGET& target, CVOpObserver* pObserver = nullptr);

}  // namespace tvcli
