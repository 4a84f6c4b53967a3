// Windows opens a COM port exclusively, so CreateFile's ERROR_ACCESS_DENIED already says that the
// port is held; which process holds it is not asked (that takes the handle-enumeration API).
#include "platform/portholder.h"

namespace plat {

namespace {

constexpr std::size_t HOLDERS_NAMED = 3;

}  // namespace

std::vector<PORT_HOLDER> FindPortHolders(const std::string&) {
    return {};
}

// The same wording as on Linux. (Shared text: move it to a portholder.cpp of both systems.)
std::string PortHolderText(const std::vector<PORT_HOLDER>& aHolders) {
    const std::size_t nNamed =
        aHolders.size() > HOLDERS_NAMED + 1 ? HOLDERS_NAMED : aHolders.size();
    std::string str;
    for (std::size_t i = 0; i < nNamed; ++i) {
        if (i > 0) {
            str += i + 1 == aHolders.size() ? " and " : ", ";
        }
        str += aHolders[i].strName + " (pid " + std::to_string(aHolders[i].nPid) + ")";
    }
    if (nNamed < aHolders.size()) {
        str += " and " + std::to_string(aHolders.size() - nNamed) + " more";
    }
    return str.empty() ? str : "held by " + str;
}

}  // namespace plat
