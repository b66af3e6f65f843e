// Work that needs a 16-byte aligned stack: an SSE aligned store to a local.
// On a stack the compiler wrongly believes aligned, movaps faults.
#pragma once

#include <xmmintrin.h>

__attribute__((always_inline)) inline float AlignedStackStore(float value) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, _mm_set1_ps(value));
  // Keeps the store: the compiler may not fold it away.
  asm volatile("" : : "r"(lanes) : "memory");
  return lanes[3];
}
