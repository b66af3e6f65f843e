#include "control/cycling.h"

#include "control/view_switch.h"
#include "frame/host.h"
#include "players/slots.h"
#include "view/game_views.h"

namespace {

// Moves cycleIndex on to the next connected player (a proxy is none), wrapping
// to 1. The watcher's own slot is connected, so a round always stops; the
// bound only guards against a table that says otherwise.
bool StepToNextConnected(PlayerSlot& slot, edict_t** stop) {
  const int highest = HighestPlayerIndex();
  for (int steps = 0; steps < highest; ++steps) {
    if (++slot.cycleIndex > highest) slot.cycleIndex = 1;
    edict_t* candidate = PlayerByIndex(slot.cycleIndex);
    if (g_playerSlots[EntityIndexOf(candidate)].connected != 0 && !IsProxy(candidate)) {
      *stop = candidate;
      return true;
    }
  }
  return false;
}

// A fresh press by an authorised player.
void OnFreshPress(edict_t* player, PlayerSlot& slot) {
  // The game's spectator modes take the press for themselves.
  if (WatchYieldsToGame(player, slot)) {
    SetResult(MRES_IGNORED);
    return;
  }
  if (slot.viewAnchor == nullptr) {
    SetResult(MRES_HANDLED);
    return;
  }
  edict_t* target = nullptr;
  if (!StepToNextConnected(slot, &target)) {
    SetResult(MRES_HANDLED);
    return;
  }
  edict_t* anchor = g_playerSlots[slot.cycleIndex].anchor;
  if (!IsValidEntity(anchor)) {
    SetResult(MRES_HANDLED);
    return;
  }
  AnnounceAndSetView(player, anchor);
  slot.viewTarget = target;
  slot.viewAnchor = anchor;
  SetResult(MRES_HANDLED);
}

}  // namespace

void OnCmdStart(const edict_t* constPlayer, const usercmd_t* cmd, unsigned int /*randomSeed*/) {
  // The engine hands a const edict; the engine calls below take it mutable.
  edict_t* player = const_cast<edict_t*>(constPlayer);
  PlayerSlot* slot = SlotOrIgnored(player);
  if (slot == nullptr) return;
  if (slot->connected == 0) InitPlayerSlot(player);

  const int pressed = (cmd->buttons & IN_JUMP) != 0 ? 1 : 0;
  const int wasHeld = slot->jumpHeld;
  slot->jumpHeld = pressed;
  if (wasHeld != 0 || pressed == 0 || slot->authorised == 0) {
    SetResult(MRES_IGNORED);
    return;
  }
  OnFreshPress(player, *slot);
}
