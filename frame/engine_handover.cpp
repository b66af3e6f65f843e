// The engine's hand-over: the first call any host makes into the library.
#include <string.h>

#include "frame/host.h"

enginefuncs_t g_engfuncs;
globalvars_t* gpGlobals;

// Hosts hand over tables larger than the 144 slots every engine shares;
// copying more would read past the end of an older host's table.
KAZ_EXPORT void KAZ_ENGINE_CALL GiveFnptrsToDll(enginefuncs_t* engine, globalvars_t* globals) {
  memcpy(&g_engfuncs, engine, kEngineTableSize * sizeof(void*));
  gpGlobals = globals;
}
