// Shared by the soak tests: the scale of the long runs, and a meter of the
// heap that the C library (or the sanitizer's allocator) has handed out.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAZ_SOAK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KAZ_SOAK_ASAN 1
#endif

#include <malloc.h>

#if defined(KAZ_SOAK_ASAN)
// The sanitizer's allocator statistics (GCC ships no header for them).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace soak {

// KAZ_SOAK_SCALE overrides the build's default factor.
inline double Scale() {
  if (const char* text = std::getenv("KAZ_SOAK_SCALE")) {
    const double scale = std::atof(text);
    if (scale > 0) return scale;
  }
  return KAZ_SOAK_DEFAULT_SCALE;
}

inline int Scaled(int full) {
  const int n = static_cast<int>(std::lround(full * Scale()));
  return n < 1 ? 1 : n;
}

// Bytes in use on the heap the plugin allocates from.
inline std::size_t HeapInUse() {
#if defined(KAZ_SOAK_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// What one allocation of `bytes` adds to HeapInUse once the allocator's
// caches are used up: the sanitizer counts the bytes asked for, the C library
// a whole chunk, its usable size and one size word.
inline std::size_t HeapCost(std::size_t bytes) {
  void* p = std::malloc(bytes);
#if defined(KAZ_SOAK_ASAN)
  const std::size_t cost = bytes;
#else
  const std::size_t cost = malloc_usable_size(p) + sizeof(std::size_t);
#endif
  std::free(p);
  return cost;
}

}  // namespace soak
