// Windows opens a COM port exclusively, so CreateFile's ERROR_ACCESS_DENIED already says that the
// port is held; which process holds it is not asked (that takes the handle-enumeration API).
#include "platform/portholder.h"

namespace plat {

std::vector<PORT_HOLDER> FindPortHolders(const std::string&) {
    return {};
}

}  // namespace plat
