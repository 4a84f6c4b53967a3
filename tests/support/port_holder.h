// Another program holding a serial port with a lock, as a second window or tvane does: flock(1)
// on the device, which keeps the lock while its command (a sleep) runs. Both end, by their
// process ids, when the object goes.
#pragma once

#include <string>

class CPortHolder {
public:
    // strDir: a private folder for the holder's process id file.
    CPortHolder(const std::string& strDir, const std::string& strDevice);
    ~CPortHolder();
    CPortHolder(const CPortHolder&) = delete;
    CPortHolder& operator=(const CPortHolder&) = delete;

    // The holder's process id (flock's), 0 when it did not start.
    int Pid() const { return m_nPid; }
    // Lets go of the port.
    void End();

private:
    int m_nPid = 0;
};
