#include "control/view_switch.h"

#include "feedback/messages.h"
#include "frame/host.h"

void AnnounceAndSetView(edict_t* player, edict_t* anchor) {
  // The name is a value, never part of the format.
  const char* name = STRING(anchor->v.owner->v.netname);
  PrintToPlayer(player, HUD_PRINTTALK, FormatText("[KAZ] Setting view to '%s'!\n", name));
  g_engfuncs.pfnSetView(player, anchor);
}

void ResetView(edict_t* player, const char* message) {
  PrintToPlayer(player, HUD_PRINTTALK, message);
  g_engfuncs.pfnSetView(player, player);
}
