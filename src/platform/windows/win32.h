#pragma once

// The Windows headers, without the parts of windows.h this backend never reads
// (the old Winsock among them, which would clash with winsock2.h) and without
// its min and max macros.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winsock2.h>
