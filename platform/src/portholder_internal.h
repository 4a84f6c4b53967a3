// What the serial device needs of the holder scan beyond its public call: a scan of chosen
// processes only, to see whether those found a moment ago still hold the device. Internal to the
// library.
#pragma once

#include <string>
#include <vector>

#include "platform/portholder.h"

namespace plat {

// A process's name as it may be shown: a process chooses its own, so every control character
// (C0, DEL, C1) and every byte that is not UTF-8 becomes '?', and a terminal that shows it is
// never steered by it.
std::string PrintableProcessName(const std::string& strName);

// FindPortHolders over the processes in *pOnly (every process when it is null).
std::vector<PORT_HOLDER> FindPortHoldersAmong(const std::string& strPath,
                                              const std::vector<int>* pOnly);

}  // namespace plat
