// One export macro for everything the library offers; the rest stays hidden.
#pragma once

// Not formatted: the nesting shows in the indentation.
// clang-format off
#if defined(_WIN32)
#  if defined(YDSTACK_BUILD)
#    define YDSTACK_API __declspec(dllexport)
#  else
#    define YDSTACK_API __declspec(dllimport)
#  endif
#else
#  define YDSTACK_API __attribute__((visibility("default")))
#endif
// clang-format on
