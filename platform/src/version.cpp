#include "platform/version.h"

namespace plat {

const char* LibraryVersion() { return "1.1.0"; }

}  // namespace plat
