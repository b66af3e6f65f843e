// A Metamod plugin built with the kaz plugin's own flags whose every hook
// needs a 16-byte aligned stack. Loaded beside kaz_mm, it is entered on the
// same stacks as kaz_mm's hooks, so it fails wherever those flags would let
// plugin code assume more alignment than the host gives.
#include <string.h>

#include "sdk/metamod.h"
#include "tests/align/aligned_store.h"

// Aligned stores done, read by the test.
extern "C" {
__attribute__((visibility("default"))) int g_alignProbeStores = 0;
}

namespace {

enginefuncs_t g_engine;
meta_globals_t* g_meta;

plugin_info_t g_info = {
    META_INTERFACE_VERSION, "Stack Probe", "1.0",     "1.1.2024", "kaz_mm tests", "-",
    "STACKPROBE",           PT_ANYTIME,    PT_ANYTIME};

void Store() {
  if (AlignedStackStore(1.0f) == 1.0f) ++g_alignProbeStores;
}

void HookBody() {
  Store();
  g_meta->mres = MRES_IGNORED;
}
void EntryBody() {
  Store();
}

#include "tests/support/kaz_hook_set.h"

}  // namespace

KAZ_EXPORT void KAZ_ENGINE_CALL GiveFnptrsToDll(enginefuncs_t* engine, globalvars_t*) {
  Store();
  memcpy(&g_engine, engine, kEngineTableSize * sizeof(void*));
}

KAZ_EXPORT int Meta_Query(const char*, plugin_info_t** info, mutil_funcs_t*) {
  Store();
  *info = &g_info;
  return 1;
}

KAZ_EXPORT int Meta_Attach(PLUG_LOADTIME, META_FUNCTIONS* functions, meta_globals_t* globals,
                           gamedll_funcs_t*) {
  Store();
  if (globals == nullptr || functions == nullptr) return 0;
  g_meta = globals;
  memset(functions, 0, sizeof(*functions));
  functions->pfnGetEntityAPI2 = GetEntityApi2;
  functions->pfnGetEntityAPI2_Post = GetEntityApi2Post;
  return 1;
}

KAZ_EXPORT int Meta_Detach(PLUG_LOADTIME, PL_UNLOAD_REASON) {
  Store();
  return 1;
}
