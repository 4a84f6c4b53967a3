// Messages the worker threads post to their windows. wParam is 1 when a text of the published
// model changed, else 0; lParam is 0. The receiver reads the model itself.
#pragma once

#include "platform/win32.h"

constexpr UINT WM_PROG_NOTIFY = WM_USER + 0x100;     // 0x500, firmware thread
constexpr UINT WM_CONNECT_NOTIFY = WM_USER + 0x101;  // 0x501, connection thread

static_assert(WM_PROG_NOTIFY == 0x500 && WM_CONNECT_NOTIFY == 0x501);
