// The Win32 types, values and error codes that the stack and the program were designed on. They
// are part of the library's public interface (ydstack/platform/types.h, which ydstack/types.h
// brings to the stack's users); the functions behind them live in the other platform headers, in
// namespace plat.
#pragma once

#include "ydstack/platform/types.h"
