// A pseudo-terminal for the simulator and the tests: the master side, in raw mode, with the
// slave's path for the serial port to open.
#pragma once

#include <string>

#include "ydstack/platform/export.h"

namespace plat {

class PLATFORM_API CPty {
public:
    CPty();
    ~CPty();  // closes
    CPty(const CPty&) = delete;
    CPty& operator=(const CPty&) = delete;

    // Opens a master in raw mode (no echo, no line editing, no CR/LF mapping). With bHoldSlave
    // the pair keeps a slave descriptor of its own, so that the master reads no error while no
    // one else has the slave open. false on failure (LastErrno()).
    bool Open(bool bHoldSlave = true);
    bool IsOpen() const;
    const std::string& SlavePath() const;  // e.g. /dev/pts/3; empty when closed

    // Non-blocking: bytes read (0 when nothing is waiting), -1 on failure.
    int Read(void* pBuf, int nCount);
    // Non-blocking: bytes written (may be fewer than nCount, 0 when full), -1 on failure.
    int Write(const void* pBuf, int nCount);
    // Writes all of it, waiting up to nTimeOut ms for room; bytes written, -1 on failure.
    int WriteAll(const void* pBuf, int nCount, int nTimeOut);
    // Waits up to nTimeOut ms for input on the master; true when readable.
    bool WaitReadable(int nTimeOut);
    void Close();

    int LastErrno() const;

private:
    int m_nMaster;
    int m_nSlave;
    int m_nErrno;
    std::string m_strSlave;
};

}  // namespace plat
