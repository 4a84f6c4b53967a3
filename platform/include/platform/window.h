// Window handles and posted messages. A window registers a receiver and gets a handle; a worker
// thread posts to the handle. Posting to a window that is gone is a harmless no-op, as on Windows.
#pragma once

#include "ydstack/platform/export.h"
#include "ydstack/platform/win32.h"

struct HWND__;
using HWND = HWND__*;

namespace plat {

// Called on the posting thread; the receiver queues the message for its own thread (the Qt side
// turns it into a queued event). It must not block.
using WindowReceiver = void (*)(void* pUser, UINT nMsg, WPARAM wParam, LPARAM lParam);

PLATFORM_API HWND CreateWindowHandle(WindowReceiver pfnReceiver, void* pUser);
// After it returns the receiver is never called again, and the handle stays invalid for good.
PLATFORM_API void DestroyWindowHandle(HWND hWnd);
PLATFORM_API BOOL IsWindow(HWND hWnd);
// FALSE (and nothing delivered) for a null handle or a window that is gone.
PLATFORM_API BOOL PostMessage(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);

}  // namespace plat
