#pragma once

// <windows.h> as the platform files want it: without its min and max
// macros, which break std::min and std::max, and without its rarely used parts.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
