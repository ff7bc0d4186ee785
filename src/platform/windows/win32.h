#pragma once

// The Windows headers, in the one order that works: Winsock's before the rest,
// without the parts of windows.h this backend never reads and without its
// min and max macros.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winsock2.h>
