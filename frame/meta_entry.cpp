// The Metamod entry points and the plugin information record.
#include <stdlib.h>
#include <string.h>

#include "frame/console_variables.h"
#include "frame/engine_kind.h"
#include "frame/game_folder.h"
#include "frame/hook_tables.h"
#include "frame/host.h"
#include "frame/version.h"
#include "players/slots.h"

plugin_info_t g_pluginInfo = {
    "5:7",                // replaced by the host's own text at query time
    KAZ_PLUGIN_NAME,      // name
    KAZ_VERSION_TEXT,     // version
    "24.8.2003",          // date
    "kaz_mm developers",  // author
    "",                   // url: the project has no page of its own yet
    "KAZ",                // log tag
    PT_CHANGELEVEL,       // loadable
    PT_CHANGELEVEL,       // unloadable
};

meta_globals_t* gpMetaGlobals;
mutil_funcs_t* gpMetaUtilFuncs;

namespace {

// The library's one heap allocation, kept for its whole life.
char* CopyText(const char* text) {
  const size_t size = strlen(text) + 1;
  char* copy = static_cast<char*>(malloc(size));
  if (copy != nullptr) memcpy(copy, text, size);
  return copy;
}

}  // namespace

KAZ_EXPORT int Meta_Query(const char* interfaceVersion, plugin_info_t** info, mutil_funcs_t* util) {
  char* ownVersion = CopyText(interfaceVersion);
  if (ownVersion != nullptr) g_pluginInfo.ifvers = ownVersion;
  *info = &g_pluginInfo;
  gpMetaUtilFuncs = util;
  return 1;
}

KAZ_EXPORT int Meta_Attach(PLUG_LOADTIME /*now*/, META_FUNCTIONS* functions,
                           meta_globals_t* globals, gamedll_funcs_t* /*game*/) {
  if (globals == nullptr) return 0;
  gpMetaGlobals = globals;
  if (functions == nullptr) return 0;
  memset(functions, 0, sizeof *functions);
  functions->pfnGetEntityAPI2 = GetEntityAPI2;
  functions->pfnGetEntityAPI2_Post = GetEntityAPI2_Post;
  functions->pfnGetEngineFunctions_Post = GetEngineFunctions_Post;
  RegisterConsoleVariables();
  LearnGameFolder();
  LearnEngineKind();
  g_edictArray = nullptr;
  for (PlayerSlot& slot : g_playerSlots) {
    slot.connected = 0;
    slot.authorised = 0;
    slot.anchor = nullptr;
    slot.viewAnchor = nullptr;
    slot.heldAnchor = nullptr;
  }
  return 1;
}

KAZ_EXPORT int Meta_Detach(PLUG_LOADTIME /*now*/, PL_UNLOAD_REASON /*reason*/) {
  GiveViewsBack();
  for (int index = 0; index < kSlotCount; ++index) {
    ReleaseAnchor(index);
    g_playerSlots[index].anchor = nullptr;
    EndWatch(g_playerSlots[index]);
  }
  g_edictArray = nullptr;
  return 1;
}
