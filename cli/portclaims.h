// The serial ports this process's own threads are working with. A thread that looks for a
// device on ports it does not know (after a restart, or the station watching for new units)
// passes over a port another of its threads has claimed: it would only find the port busy, and
// finding out who holds a busy port costs a walk over every process's open files.
#pragma once

namespace tvcli {

// Whether some thread of this process holds a claim on the port.
bool PortClaimed(int nCom);

// A claim on COM nCom for as long as the object lives. TryClaim makes none when another claim
// is there already; Claim always makes one (the port was named).
class CPortClaim {
public:
    CPortClaim() = default;
    ~CPortClaim() { Release(); }
    CPortClaim(const CPortClaim&) = delete;
    CPortClaim& operator=(const CPortClaim&) = delete;

    void Claim(int nCom);
    bool TryClaim(int nCom);
    void Release();
    int Com() const { return m_nCom; }

private:
    int m_nCom = 0;
};

}  // namespace tvcli
