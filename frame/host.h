// The host pointers every part of the plugin works through, and the few
// helpers that read them.
#pragma once

#include "sdk/metamod.h"

extern enginefuncs_t g_engfuncs;
extern globalvars_t* gpGlobals;
extern meta_globals_t* gpMetaGlobals;
extern mutil_funcs_t* gpMetaUtilFuncs;
extern plugin_info_t g_pluginInfo;

inline void SetResult(META_RES result) {
  gpMetaGlobals->mres = result;
}

inline const char* STRING(string_t offset) {
  return gpGlobals->pStringBase + offset;
}
