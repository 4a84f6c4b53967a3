#pragma once

#include "ydstack/platform/export.h"

namespace plat {

PLATFORM_API const char* LibraryVersion();

}  // namespace plat
