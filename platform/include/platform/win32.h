// The Win32 types, values and error codes that the stack and the program were designed on. They
// are part of the library's public interface (ydstack/types.h); the functions behind them live
// in the other platform headers, in namespace plat.
#pragma once

#include "ydstack/types.h"
