#include "port_holder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// The processes whose parent is nPid, from /proc/<pid>/stat (its fourth field).
std::vector<int> ChildrenOf(int nPid) {
    std::vector<int> a;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream f(e.path() / "stat");
        std::string strLine;
        if (!std::getline(f, strLine)) {
            continue;
        }
        // "pid (comm) state ppid ...": the command name may hold blanks and parentheses.
        const std::size_t nEnd = strLine.rfind(')');
        if (nEnd == std::string::npos) {
            continue;
        }
        std::istringstream in(strLine.substr(nEnd + 1));
        std::string strState;
        int nParent = 0;
        if (in >> strState >> nParent && nParent == nPid) {
            a.push_back(std::atoi(strLine.c_str()));
        }
    }
    return a;
}

}  // namespace

CPortHolder::CPortHolder(const std::string& strDir, const std::string& strDevice) {
    const std::string strPidFile = strDir + "/holder.pid";
    // -o: only flock keeps the descriptor, so that it alone holds the port.
    const std::string strCmd = "sh -c 'exec flock -o " + strDevice +
                               " sleep 120' </dev/null >/dev/null 2>&1 & echo $! > '" + strPidFile +
                               "'";
    if (std::system(strCmd.c_str()) == 0) {
        std::ifstream(strPidFile) >> m_nPid;
    }
}

CPortHolder::~CPortHolder() {
    End();
}

void CPortHolder::End() {
    if (m_nPid <= 0) {
        return;
    }
    std::string strPids;
    for (int nChild : ChildrenOf(m_nPid)) {
        strPids += " " + std::to_string(nChild);
    }
    strPids += " " + std::to_string(m_nPid);
    std::system(("kill" + strPids + " 2>/dev/null").c_str());
    m_nPid = 0;
}
