// One function that needs a 16-byte aligned stack, built twice: with the
// plugin's flags, and with them less the incoming-stack assumption, so the
// test can show its stacks really are misaligned.
#include "tests/align/aligned_store.h"

extern "C" __attribute__((noinline)) float PROBE_NAME(float value) {
  return AlignedStackStore(value);
}
