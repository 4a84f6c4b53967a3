/*
 * Returns the TVANE_VERSION text that the library was built with.
 */
#include "platform/version.h"

#include "tvane_version.h"

namespace plat {

const char* LibraryVersion() {
    return TVANE_VERSION;
}

}  // namespace plat
