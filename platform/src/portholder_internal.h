// What the serial device needs of the holder scan beyond its public call: a scan of chosen
// processes only, to see whether those found a moment ago still hold the device. Internal to the
// library.
#pragma once

#include <string>
#include <vector>

#include "platform/portholder.h"

namespace plat {

// FindPortHolders over the processes in *pOnly (every process when it is null).
std::vector<PORT_HOLDER> FindPortHoldersAmong(const std::string& strPath,
                                              const std::vector<int>* pOnly);

}  // namespace plat
