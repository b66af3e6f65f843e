#include "control/view_switch.h"

#include "feedback/messages.h"
#include "frame/host.h"
#include "players/slots.h"

namespace {

const char* OwnerName(const edict_t* anchor) {
  return STRING(anchor->v.owner->v.netname);
}

}  // namespace

// The name is a value, never part of the format.
void Announce(edict_t* player, edict_t* anchor) {
  PrintToPlayer(player, HUD_PRINTTALK,
                FormatText("[KAZ] Setting view to '%s'!\n", OwnerName(anchor)));
}

void AnnounceAtSpawn(edict_t* player, edict_t* anchor) {
  PrintToPlayer(player, HUD_PRINTTALK,
                FormatText("[KAZ] Setting view to '%s' when you spawn!\n", OwnerName(anchor)));
}

void AnnounceAndSetView(edict_t* player, edict_t* anchor) {
  Announce(player, anchor);
  g_engfuncs.pfnSetView(player, anchor);
}

void EndWatchWithText(edict_t* player, PlayerSlot& slot, const char* message) {
  const bool gameOwnsView = GameOwnsView(slot);
  const edict_t* gameView = slot.gameView;
  EndWatch(slot);
  if (gameOwnsView) {
    // The game's camera or spectator view stays; only the text is his, and
    // a kaz while a camera holds him still waits for it.
    if (gameView != player) slot.gameView = gameView;
    PrintToPlayer(player, HUD_PRINTTALK, message);
    return;
  }
  ResetView(player, message);
}

void ResetView(edict_t* player, const char* message) {
  PrintToPlayer(player, HUD_PRINTTALK, message);
  g_engfuncs.pfnSetView(player, player);
}
