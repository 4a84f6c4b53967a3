// Windows has no pseudo-terminals: CPty only ever fails there (the simulator serves over TCP).
#include "platform/pty.h"

#include <cerrno>

namespace plat {

CPty::CPty() : m_nMaster(-1), m_nSlave(-1), m_nErrno(0) {}
CPty::~CPty() {
    Close();
}
bool CPty::Open(bool) {
    m_nErrno = ENOSYS;
    return false;
}
bool CPty::IsOpen() const {
    return false;
}
const std::string& CPty::SlavePath() const {
    return m_strSlave;
}
int CPty::Read(void*, int) {
    m_nErrno = ENOSYS;
    return -1;
}
int CPty::Write(const void*, int) {
    m_nErrno = ENOSYS;
    return -1;
}
int CPty::WriteAll(const void*, int, int) {
    m_nErrno = ENOSYS;
    return -1;
}
bool CPty::WaitReadable(int) {
    return false;
}
void CPty::Close() {}
int CPty::LastErrno() const {
    return m_nErrno;
}

}  // namespace plat
