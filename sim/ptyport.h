// The simulator's serial side: a pseudo-terminal declared in the settings store as a USB serial
// port, and the device end of it as a physical layer. Only where the system has pseudo-terminals
// (ptyport.cpp); elsewhere (ptyport_none.cpp) opening fails and the simulator serves over TCP.
#pragma once

#include <memory>
#include <string>

#include "ydstack/layers.h"

namespace sim {

class CPtyPort {
public:
    CPtyPort();
    ~CPtyPort();  // closes
    CPtyPort(const CPtyPort&) = delete;
    CPtyPort& operator=(const CPtyPort&) = delete;

    // False where the system offers no pseudo-terminals.
    static bool Available();

    // Opens a new pseudo-terminal and declares it as a USB serial port with the given friendly
    // name. On failure nothing stays open or declared and strWhy says why.
    bool Open(const std::string& strFriendlyName, std::string& strWhy);
    // Undeclares the port and closes the pseudo-terminal; safe when closed.
    void Close();

    // COM number (1..99) and slave path; 0 and empty when closed.
    int ComNumber() const;
    const std::string& Path() const;

    // A physical layer on the device end, for as long as the port stays open; null when closed.
    std::unique_ptr<CVPhysicalLayer> MakeLayer();

private:
    struct IMPL;
    std::unique_ptr<IMPL> m_pImpl;
    int m_nCom = 0;
    std::string m_strPath;
};

}  // namespace sim
