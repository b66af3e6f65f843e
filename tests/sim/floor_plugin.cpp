// The floor: hooks the events the kaz plugin hooks and does nothing in them
// but report MRES_IGNORED. Benchmarks measure against it; the simulator's
// tests load it as the plainest well-behaved plugin.
#include <string.h>

#include "sdk/metamod.h"

namespace {

enginefuncs_t g_engine;
meta_globals_t* g_meta;

char g_versionText[] = "1.0";
cvar_t g_version = {"floor_version", g_versionText, FCVAR_SERVER, 0, nullptr};

plugin_info_t g_info = {META_INTERFACE_VERSION,
                        "Floor Plugin",
                        "1.0",
                        "1.1.2024",
                        "kaz_mm tests",
                        "-",
                        "FLOOR",
                        PT_ANYTIME,
                        PT_ANYTIME};

void HookBody() {
  g_meta->mres = MRES_IGNORED;
}
void EntryBody() {}

#include "tests/support/kaz_hook_set.h"

}  // namespace

KAZ_EXPORT void KAZ_ENGINE_CALL GiveFnptrsToDll(enginefuncs_t* engine, globalvars_t*) {
  memcpy(&g_engine, engine, kEngineTableSize * sizeof(void*));
}

KAZ_EXPORT int Meta_Query(const char*, plugin_info_t** info, mutil_funcs_t*) {
  *info = &g_info;
  return 1;
}

KAZ_EXPORT int Meta_Attach(PLUG_LOADTIME, META_FUNCTIONS* functions, meta_globals_t* globals,
                           gamedll_funcs_t*) {
  if (globals == nullptr || functions == nullptr) return 0;
  g_meta = globals;
  memset(functions, 0, sizeof(*functions));
  functions->pfnGetEntityAPI2 = GetEntityApi2;
  functions->pfnGetEntityAPI2_Post = GetEntityApi2Post;
  g_engine.pfnCVarRegister(&g_version);
  return 1;
}

KAZ_EXPORT int Meta_Detach(PLUG_LOADTIME, PL_UNLOAD_REASON) {
  return 1;
}
