// The argv-style view over the UTF-8 arguments, shared by both systems' command lines.
#include "platform/cmdline.h"

namespace plat {

void CCommandLine::Index() {
    m_apszArgs.clear();
    for (std::string& str : m_astrArgs) {
        m_apszArgs.push_back(str.data());
    }
    m_apszArgs.push_back(nullptr);
}

}  // namespace plat
