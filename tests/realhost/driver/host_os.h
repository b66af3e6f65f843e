// What the real-server test plugins ask of the operating system beyond the C
// library, for the Linux servers and, built with MinGW, the Windows one.
#pragma once

#include "sdk/platform.h"

namespace rh {

// The file of the module that holds `address` (a function of the host's), or
// null.
const char* ModuleFileOf(const void* address);
// An exported symbol of a module already loaded, or null; this neither loads
// the module nor keeps it.
void* SymbolOfLoaded(const char* file, const char* name);
double MonotonicSeconds();

}  // namespace rh

// The entry points Metamod looks up by name.
#define RH_EXPORT KAZ_EXPORT
