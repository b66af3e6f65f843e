#include "control/view_switch.h"

#include "feedback/messages.h"
#include "frame/host.h"
#include "players/slots.h"

void Announce(edict_t* player, edict_t* anchor) {
  // The name is a value, never part of the format.
  const char* name = STRING(anchor->v.owner->v.netname);
  PrintToPlayer(player, HUD_PRINTTALK, FormatText("[KAZ] Setting view to '%s'!\n", name));
}

void AnnounceAtSpawn(edict_t* player, edict_t* anchor) {
  const char* name = STRING(anchor->v.owner->v.netname);
  PrintToPlayer(player, HUD_PRINTTALK,
                FormatText("[KAZ] Setting view to '%s' when you spawn!\n", name));
}

void AnnounceAndSetView(edict_t* player, edict_t* anchor) {
  Announce(player, anchor);
  g_engfuncs.pfnSetView(player, anchor);
}

void EndWatchWithText(edict_t* player, PlayerSlot& slot, const char* message) {
  const bool gameOwnsView = GameOwnsView(slot);
  EndWatch(slot);
  if (gameOwnsView) {
    // The game's camera or spectator view stays; only the text is his.
    PrintToPlayer(player, HUD_PRINTTALK, message);
    return;
  }
  ResetView(player, message);
}

void ResetView(edict_t* player, const char* message) {
  PrintToPlayer(player, HUD_PRINTTALK, message);
  g_engfuncs.pfnSetView(player, player);
}
