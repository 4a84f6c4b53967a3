// CSimulator: a simulated T-Vane that tests start in-process and tvane-sim runs as a program.
// It serves the device's CliSer commands over a pseudo-terminal (declared in the settings store
// as a USB serial port) or a loopback TCP port, and answers the production test text on a
// second loopback port. Every accessor is thread-safe.
//
//   sim::SIM_OPTIONS opt;                     // pseudo-terminal, free COM number, free test port
//   sim::CSimulator s(opt);
//   if (s.Start() != 0) { ... s.GetLastError() ... }
//   int nCom = s.GetComNumber();              // open "COM<nCom>" (RS232_PORT nCom - 1)
//   s.Model().SetNak(0x12, 5);                // refuse the default-config request with code 5
//   s.Stop();                                 // also done by the destructor
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "devicemodel.h"
#include "faultphl.h"
#include "options.h"

namespace sim {

class CSimulator {
public:
    explicit CSimulator(const SIM_OPTIONS& opt = SIM_OPTIONS());
    CSimulator(const CSimulator&) = delete;
    CSimulator& operator=(const CSimulator&) = delete;
    ~CSimulator();

    // Opens the port (and the test port) and starts serving. 0 on success; otherwise nothing
    // runs and GetLastError() says why. Calling it on a running simulator does nothing.
    int Start();
    // Ends serving, closes the ports and removes the declared port. Safe to call twice.
    void Stop();
    bool IsRunning() const;
    std::string GetLastError() const;

    // Where the device is served. COM number (1..99) and device path of the pseudo-terminal,
    // 0 and empty for the TCP transport; TCP port, 0 for the pseudo-terminal.
    int GetComNumber() const;
    std::string GetDevicePath() const;
    int GetTcpPort() const;
    // The production test port on 127.0.0.1; 0 when there is none.
    int GetTestPort() const;

    // Makes the port go away for nMs (as a USB device does during a reset) and come back:
    // a new pseudo-terminal declared under the lowest free COM number (normally the same one),
    // or the TCP listener closed and opened again on the same port.
    void Disconnect(int nMs);
    // True while the port can be opened (not between a reset and its return).
    bool IsPresent() const;
    // Waits up to nTimeOutMs for the port to be present (bPresent) or away; true if it is.
    bool WaitPresent(bool bPresent, int nTimeOutMs) const;
    // How many times the port has come up since Start (1 after Start).
    int GetAppearCount() const;

    // The device, and the line faults; both may be changed while the simulator runs.
    CDeviceModel& Model() { return m_model; }
    void SetFaults(const SIM_FAULTS& faults) { m_faults.Set(faults); }
    SIM_FAULTS GetFaults() const { return m_faults.Get(); }

    // The test port's reply; may be changed while running.
    void SetTestReply(const std::string& str);
    // Number of test texts answered.
    int GetTestCount() const;

private:
    struct IMPL;

    void Serve(std::stop_token st);
    void ServeTest(std::stop_token st);
    void SetPresent(bool b);
    // With m_mutex held: opens a new pseudo-terminal and declares it as a USB serial port. On
    // failure nothing stays open and strWhy says why.
    bool OpenPtyLocked(std::string& strWhy);
    // With m_mutex held: undeclares the pseudo-terminal, forgets its COM number and path, and
    // closes it.
    void ClosePtyLocked();

    SIM_OPTIONS m_opt;
    CDeviceModel m_model;
    CFaultControl m_faults;
    std::unique_ptr<IMPL> m_pImpl;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    bool m_bRunning = false;
    bool m_bPresent = false;
    int m_nAppear = 0;
    int m_nCom = 0;
    std::string m_strPath;
    int m_nTcpPort = 0;
    int m_nTestPort = 0;
    std::string m_strTestReply;
    int m_nTestCount = 0;
    std::string m_strError;
    std::atomic<int> m_nDisconnectMs{-1};

    std::jthread m_serve;
    std::jthread m_test;
};

}  // namespace sim
