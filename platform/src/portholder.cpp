// The wording of who holds a port, the same on every system; finding the holders is each
// system's own (portholder_posix.cpp, portholder_win32.cpp).
#include "platform/portholder.h"

namespace plat {

namespace {

constexpr std::size_t HOLDERS_NAMED = 3;

}  // namespace

std::string PortHolderText(const std::vector<PORT_HOLDER>& aHolders) {
    // A handful is enough to act on; the rest are counted.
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
