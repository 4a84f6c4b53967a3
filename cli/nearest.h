// The nearest of a list of names to a mistyped one, for "did you mean" hints.
#pragma once

#include <string>
#include <vector>

namespace tvcli {

// The name closest to str by edit distance (a swap of two neighbours counts one), when it is
// close enough to be a typing slip; empty otherwise.
std::string NearestName(const std::string& str, const std::vector<std::string>& astrNames);

// "; did you mean 'NAME'?" for the nearest name, or empty.
std::string DidYouMean(const std::string& str, const std::vector<std::string>& astrNames);

}  // namespace tvcli
