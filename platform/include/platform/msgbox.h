// Modal message boxes through one hook.
//
// Without a window the default hook writes the caption and text to standard error and answers
// at once (IDCANCEL for a box with a Cancel button, IDOK otherwise), so that no script blocks.
// A program installs its own hook; it may be called from any thread and must return the answer
// (the Qt program runs the box on its window thread and makes the worker wait).
#pragma once

#include <string>

#include "ydstack/platform/export.h"
#include "ydstack/platform/win32.h"

namespace plat {

// Texts are UTF-8.
using MessageBoxHook = int (*)(void* pUser, const std::string& text, const std::string& caption,
                               UINT nType);

// Installs a hook (null restores the console default); returns the previous one.
PLATFORM_API MessageBoxHook SetMessageBoxHook(MessageBoxHook pHook, void* pUser);

// MessageBoxA: single-byte (Windows-1252) texts. hWnd is the owner window or null.
PLATFORM_API int MessageBoxA(void* hWnd, const char* pszText, const char* pszCaption, UINT nType);

// MessageBoxW: wide texts.
PLATFORM_API int MessageBoxW(void* hWnd, const wchar_t* pszText, const wchar_t* pszCaption,
                             UINT nType);

}  // namespace plat
