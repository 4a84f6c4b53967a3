// What the file layer builds on its own back ends, the same on every system.
#include "platform/file.h"

namespace plat {

int WriteFileAtomic(const std::string& strPath, const std::string& strData, std::string* pstrWhy) {
    CAtomicFile file;
    int e = file.Open(strPath, pstrWhy);
    if (e == 0)
        e = file.Write(strData.data(), strData.size(), pstrWhy);
    if (e == 0)
        e = file.Commit(pstrWhy);
    return e;
}

}  // namespace plat
