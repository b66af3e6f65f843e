/*
 * Fills the tables through which Metamod learns which game and engine calls the plugin hooks. Each
 * filler checks the pointer and the version first, then writes its handlers and returns 1, or
 * returns 0 with nothing hooked. The two game tables share one check and are cleared by it; the
 * engine table is written in place.
 */
#include "frame/hook_tables.h"

#include <string.h>

#include "control/commands.h"
#include "control/cycling.h"
#include "control/disconnect.h"
#include "players/access.h"
#include "players/level.h"
#include "players/slots.h"
#include "view/anchors.h"
#include "view/game_views.h"
#include "view/visibility.h"

namespace {

// On a version mismatch the host learns ours and gets no table.
bool AcceptTable(DLL_FUNCTIONS* table, int* interfaceVersion) {
  if (table == nullptr) return false;
  if (*interfaceVersion != INTERFACE_VERSION) {
    *interfaceVersion = INTERFACE_VERSION;
    return false;
  }
  // A null entry means no hook, so clearing first leaves just the handlers set afterwards.
  memset(table, 0, sizeof *table);
  return true;
}

}  // namespace

// These handlers run before the game's own functions, those of the _Post table after them.
int GetEntityAPI2(DLL_FUNCTIONS* table, int* interfaceVersion) {
  if (!AcceptTable(table, interfaceVersion)) return 0;
  table->pfnClientPutInServer = OnClientPutInServer;
  table->pfnClientCommand = OnClientCommand;
  table->pfnClientUserInfoChanged = OnClientUserInfoChanged;
  table->pfnServerActivate = OnServerActivate;
  table->pfnCmdStart = OnCmdStart;
  table->pfnSetupVisibility = OnSetupVisibility;
  return 1;
}

int GetEntityAPI2_Post(DLL_FUNCTIONS* table, int* interfaceVersion) {
  if (!AcceptTable(table, interfaceVersion)) return 0;
  table->pfnClientDisconnect = OnClientDisconnectPost;
  table->pfnServerDeactivate = OnServerDeactivatePost;
  table->pfnPlayerPostThink = OnPlayerPostThinkPost;
  table->pfnAddToFullPack = OnAddToFullPackPost;
  return 1;
}

int GetEngineFunctions_Post(enginefuncs_t* table, int* interfaceVersion) {
  if (table == nullptr) return 0;
  if (*interfaceVersion != ENGINE_INTERFACE_VERSION) {
    *interfaceVersion = ENGINE_INTERFACE_VERSION;
    return 0;
  }
  // The host's table may be larger than ours: only our slot is written.
  table->pfnSetView = OnSetViewPost;
  return 1;
}
