// The Win32-style types, values and error codes the stack's interfaces are written in. They are
// the platform's (ydstack/platform/types.h), which the stack stands on.
#pragma once

#include "ydstack/platform/types.h"
