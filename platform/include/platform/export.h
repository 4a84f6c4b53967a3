// The portability layer's export macro. Its objects are compiled into libydstack.so, so they are
// exported (or, on Windows, imported) with the library; the rest stays hidden.
#pragma once

#if defined(_WIN32)
#if defined(PLATFORM_BUILD)
#define PLATFORM_API __declspec(dllexport)
#else
#define PLATFORM_API __declspec(dllimport)
#endif
#else
#define PLATFORM_API __attribute__((visibility("default")))
#endif
