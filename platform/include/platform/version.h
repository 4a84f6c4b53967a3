/*
 * Declares the exported call that returns the library version as text.
 */
#pragma once

#include "platform/export.h"

namespace plat {

PLATFORM_API const char* LibraryVersion();

}  // namespace plat
