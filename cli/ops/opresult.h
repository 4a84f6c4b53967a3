// What a device operation gives back and tells while it works. The result holds what the
// device reported and, when the operation failed, which step failed, the device's refusal code
// and why in words; the observer hears of each step, problem and device found as it happens.
// Printed text is made from these by the command handlers: nobody reads it back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/deviceconfig.h"
#include "ops/opdevice.h"

namespace tvcli {

// The steps operations are made of, as the observer hears of them.
enum OP_STEP {
    OS_FIND,          // finding and identifying the device
    OS_LINK_STATUS,   // the link-status request
    OS_READ_CONFIG,   // reading the configuration
    OS_WRITE_CONFIG,  // writing the configuration
    OS_APPLY,         // applying the settings
    OS_DEFAULTS,      // restoring the default configuration
    OS_WRITE_SN,      // writing the serial number
    OS_VERIFY,        // comparing what was read back with what was written
    OS_SCAN,          // the Wi-Fi scan: started, then waited for
    OS_PROGRAM,       // the firmware engine's run: entering program mode to the reset
    OS_RESTART,       // waiting for the device to restart and finding it again
    OS_TEST_CONNECT,  // the production test's connection to the device's network side
};

// The outcome every operation shares; each operation's own result adds what it did.
struct OP_RESULT {
    int nExit = 0;  // TVANE_EXIT (session.h): EXIT_DONE when it succeeded
    // The first failure: what was being done (the request's words, "writing the
    // configuration", empty for a failure that was no step) and the device's refusal code (-1
    // when it refused nothing).
    std::string strFailed;
    int nRefusal = -1;
    std::vector<std::string> astrProblems;  // every problem, in words, as it came (no program name)

    DEVICE_IDENTITY device;       // as it was found first (before the operation)
    DEVICE_IDENTITY deviceAfter;  // as it was found again after a restart; bFound false if not
    std::optional<DEVICE_CONFIG> cfgWritten;  // the configuration the device acknowledged
    std::string strSerialWritten;             // the serial number the device acknowledged
    std::int64_t nImageBytes = 0;             // a firmware image written: its size and SHA-256
    std::string strImageSha256;

    bool Ok() const { return nExit == 0; }
    // The device as last found: after its restart when it was found again.
    const DEVICE_IDENTITY& LastSeen() const { return deviceAfter.bFound ? deviceAfter : device; }
};

// Every problem of a result on one line: its lines joined by "; " (a record's detail).
std::string ProblemsOnOneLine(const OP_RESULT& r);
// Lines of text on one line: each without its trailing blanks, empty ones left out, "; " between.
std::string OnOneLine(const std::vector<std::string>& astrLines);

// What an operation tells while it works, on the thread that runs it. Each method does nothing
// unless overridden.
class CVOpObserver {
public:
    virtual ~CVOpObserver() = default;
    // The device was found and identified; bAgain after its restart (perhaps on another port).
    virtual void Found(const DEVICE_IDENTITY& dev, bool bAgain);
    // A problem as it arises (it is kept in the result too).
    virtual void Problem(const std::string& strText);
    // A step begins, and ends with nExit (EXIT_DONE when it succeeded, else its exit code).
    virtual void StepStart(OP_STEP eStep);
    virtual void StepEnd(OP_STEP eStep, int nExit);
    // The firmware update: a status line of the programming engine, and the bytes of the image
    // sent so far (nTotal: the image as the engine opened it).
    virtual void EngineText(const std::string& strLine);
    virtual void Progress(std::int64_t nSent, std::int64_t nTotal);
};

}  // namespace tvcli
