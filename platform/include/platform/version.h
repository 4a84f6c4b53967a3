#pragma once

#include "ydstack/export.h"

namespace plat {

YDSTACK_API const char* LibraryVersion();

}  // namespace plat
