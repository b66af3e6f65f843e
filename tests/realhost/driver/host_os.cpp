/*
 * Answers two module queries, through the Win32 API or the dynamic linker, with null for failure
 * and no module reference left behind. The clock is shared by both builds.
 */
#include "tests/realhost/driver/host_os.h"

#include <time.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace rh {

#if defined(_WIN32)

const char* ModuleFileOf(const void* address) {
  // One static buffer serves every call, so a later call overwrites the path an earlier one
  // returned.
  static char path[MAX_PATH];
  HMODULE module = nullptr;
  if (GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module) == 0 ||
      GetModuleFileNameA(module, path, sizeof path) == 0) {
    return nullptr;
  }
  return path;
}

void* SymbolOfLoaded(const char* file, const char* name) {
  HMODULE module = GetModuleHandleA(file);
  return module != nullptr ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
}

#else

const char* ModuleFileOf(const void* address) {
  Dl_info where;
  if (dladdr(address, &where) == 0) return nullptr;
  return where.dli_fname;
}

void* SymbolOfLoaded(const char* file, const char* name) {
  // RTLD_NOLOAD yields a handle only if the file is already resident, but still raises its
  // reference count.
  void* module = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) return nullptr;
  void* symbol = dlsym(module, name);
  dlclose(module);  // the host holds its own reference
  return symbol;
}

#endif

// Counts from an arbitrary start, so only differences between two readings mean anything.
double MonotonicSeconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace rh
