// The configuration operations: each request's words, and the order write, apply, read back.
#include "ops/configure.h"

#include "configtext.h"
#include "ops/opreport.h"
#include "session.h"

namespace tvcli {

namespace {

bool ApplyOn(CDeviceSession& s, COpReport& report, CONFIG_RESULT& r) {
    // Has to be a statement of its own before the request: Apply() runs while Request's arguments
    // are evaluated, so a start reported inside Request would come after the exchange.
    report.Observer().StepStart(OS_APPLY);
    r.bApplied = report.Request(s.m_cmd, s.m_cmd.Apply(), OS_APPLY, "applying the settings");
    return r.bApplied;
}

// Write, then apply unless told not to, then read back when told to.
void WriteOn(CDeviceSession& s, COpReport& report, const DEVICE_CONFIG& cfg,
             const CONFIG_WRITE& how, CONFIG_RESULT& r) {
    report.Observer().StepStart(OS_WRITE_CONFIG);
    if (!report.Request(s.m_cmd, s.m_cmd.WriteConfig(cfg), OS_WRITE_CONFIG,
                        "writing the configuration")) {
        return;
    }
    // Set before applying, so that when the apply fails the result still says that the
    // configuration was written.
    r.bWritten = true;
    r.cfgWritten = cfg;
    if (how.bApply && !ApplyOn(s, report, r)) {
        return;
    }
    // Does not depend on bApply: with bApply false and bVerify true, the configuration is read
    // back without having been applied.
    if (!how.bVerify) {
        return;
    }
    report.Observer().StepStart(OS_READ_CONFIG);
    r.cfgReadBack = InitialDeviceConfig();
    if (!report.Request(s.m_cmd, s.m_cmd.ReadConfig(r.cfgReadBack), OS_READ_CONFIG,
                        "reading the configuration")) {
        return;
    }
    // Set before the comparison, so cfgReadBack also counts as valid when the verification fails.
    r.bReadBack = true;
    // The fields are named, not their values: passphrases are among them.
    report.Observer().StepStart(OS_VERIFY);
    r.astrDiffering = ConfigDifferences(cfg, r.cfgReadBack);
    if (r.astrDiffering.empty()) {
        report.Observer().StepEnd(OS_VERIFY, EXIT_DONE);
        return;
    }
    // The comparison is made here without a device request, so its end is reported by hand, with
    // the same code that Fail gets below.
    report.Observer().StepEnd(OS_VERIFY, EXIT_VERIFY);
    std::string str = "verification failed: the device's configuration differs in";
    for (const std::string& strKey : r.astrDiffering) {
        str += " " + strKey;
    }
    report.Fail(EXIT_VERIFY, str, "verifying the configuration");
}

}  // namespace

CONFIG_RESULT WriteConfig(const OP_TARGET& target, const DEVICE_CONFIG& cfg,
                          const CONFIG_WRITE& how, CVOpObserver* pObserver) {
    CONFIG_RESULT r;
    COpReport report(r, pObserver);
    CDeviceSession s;
    if (report.Connect(s, target)) {
        WriteOn(s, report, cfg, how, r);
    }
    return r;
}

// Reads, changes and writes within one session. The whole configuration is written back, so fields
// that fnChange leaves alone keep the values just read.
CONFIG_RESULT ChangeConfig(const OP_TARGET& target,
                           const std::function<void(DEVICE_CONFIG&)>& fnChange,
                           const CONFIG_WRITE& how, CVOpObserver* pObserver) {
    CONFIG_RESULT r;
    COpReport report(r, pObserver);
    CDeviceSession s;
    if (!report.Connect(s, target)) {
        return r;
    }
    report.Observer().StepStart(OS_READ_CONFIG);
    DEVICE_CONFIG cfg = InitialDeviceConfig();
    // Returning here matters: cfg began as InitialDeviceConfig(), and going on after a failed read
    // could write those values over the device's own.
    if (!report.Request(s.m_cmd, s.m_cmd.ReadConfig(cfg), OS_READ_CONFIG,
                        "reading the configuration")) {
        return r;
    }
    fnChange(cfg);
    // With bVerify set, the device is read a second time and compared with the changed cfg, not
    // with what was first read.
    WriteOn(s, report, cfg, how, r);
    return r;
}

CONFIG_RESULT Apply(const OP_TARGET& target, CVOpObserver* pObserver) {
    CONFIG_RESULT r;
    COpReport report(r, pObserver);
    CDeviceSession s;
    if (report.Connect(s, target)) {
        ApplyOn(s, report, r);
    }
    return r;
}

CONFIG_RESULT RestoreDefaults(const OP_TARGET& target, bool bApply, CVOpObserver* pObserver) {
    CONFIG_RESULT r;
    COpReport report(r, pObserver);
    CDeviceSession s;
    if (!report.Connect(s, target)) {
        return r;
    }
    report.Observer().StepStart(OS_DEFAULTS);
    r.bDefaultsRestored = report.Request(s.m_cmd, s.m_cmd.DefaultConfig(), OS_DEFAULTS,
                                         "restoring the default configuration");
    // Applying is tried only after the defaults were restored. If it then fails, bDefaultsRestored
    // stays true and bApplied false, which tells the two failures apart.
    if (r.bDefaultsRestored && bApply) {
        ApplyOn(s, report, r);
    }
    return r;
}

}  // namespace tvcli
