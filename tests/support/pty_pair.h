// A pseudo-terminal declared as a serial port: the test holds the master side (the "device"),
// the code under test opens "\\.\COMn". Needs a settings store the test owns (CSettingsSandbox).
#pragma once

#include <string>

#include "platform/pty.h"

class CPtyPair {
public:
    CPtyPair() = default;
    ~CPtyPair();
    CPtyPair(const CPtyPair&) = delete;
    CPtyPair& operator=(const CPtyPair&) = delete;

    // Opens the pair and declares the slave; false when either fails.
    bool Open(const std::string& strFriendlyName = "Test serial port",
              const std::string& strBus = "USB");
    void Close();  // undeclares and closes

    int Com() const { return m_nCom; }            // 1..99
    int PortIndex() const { return m_nCom - 1; }  // the RS232_PORT value
    plat::CPty& Master() { return m_pty; }
    const std::string& SlavePath() const { return m_pty.SlavePath(); }

    // Reads from the master until nCount bytes came or nTimeOut ms passed.
    std::string ReadMaster(size_t nCount, int nTimeOut);

private:
    plat::CPty m_pty;
    int m_nCom = 0;
};
