// What the settings store needs of the file service beyond its public calls: a whole file read
// together with the stamp of the very version that was read. Internal to the library.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace plat {

// ReadWholeFile, and *pStat the fstat of the file read; all zero when the file changed while it
// was read (its contents then belong to no one version).
int ReadWholeFileStat(const std::string& strPath, std::size_t nMax, std::string* pstrData,
                      std::string* pstrWhy, struct stat* pStat);

}  // namespace plat
