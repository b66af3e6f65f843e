#include "frame/engine_strings.h"

#include <stdint.h>
#include <string.h>

#include "frame/host.h"

#if KAZ_TARGET_I386

// 32-bit offsets reach every address: the engine adds them back modulo 2^32.
string_t MakeEngineString(const char* text) {
  return static_cast<string_t>(static_cast<uint32_t>(
      reinterpret_cast<uintptr_t>(text) - reinterpret_cast<uintptr_t>(gpGlobals->pStringBase)));
}

void ForgetEngineStrings() {}

#else

namespace {

struct EngineStringCopy {
  const char* text;
  string_t offset;
};

// Only a handful of constants ever need a copy.
constexpr int kMaxEngineStringCopies = 4;
EngineStringCopy g_engineStringCopies[kMaxEngineStringCopies];
int g_engineStringCopyCount = 0;

}  // namespace

string_t MakeEngineString(const char* text) {
  const intptr_t distance =
      reinterpret_cast<intptr_t>(text) - reinterpret_cast<intptr_t>(gpGlobals->pStringBase);
  if (distance >= INT32_MIN && distance <= INT32_MAX) return static_cast<string_t>(distance);
  for (int i = 0; i < g_engineStringCopyCount; ++i) {
    EngineStringCopy& copy = g_engineStringCopies[i];
    if (copy.text != text) continue;
    // A wrapping string array overwrites its oldest texts: a copy kept from
    // an earlier call may name another text by now, and is made again.
    if (copy.offset != 0 && strcmp(STRING(copy.offset), text) == 0) return copy.offset;
    copy.offset = g_engfuncs.pfnAllocString(text);
    return copy.offset;
  }
  // 64-bit engines recycle their string pool when it fills: copy once, keep it.
  const string_t offset = g_engfuncs.pfnAllocString(text);
  if (offset != 0 && g_engineStringCopyCount < kMaxEngineStringCopies) {
    g_engineStringCopies[g_engineStringCopyCount++] = {text, offset};
  }
  return offset;
}

void ForgetEngineStrings() {
  g_engineStringCopyCount = 0;
}

#endif
