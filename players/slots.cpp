/*
 * Sets up, clears and releases the per-player slots, and ends watches either by clearing the
 * handles alone or by also handing the player his own view. The slots live in one global table
 * indexed by entity index, which player entry, level start and level end reset through the
 * functions here. GiveViewsBack must run before the slots are released, since a release wipes the
 * connected flag and the handles it goes by.
 */
#include "players/slots.h"

#include "frame/host.h"

PlayerSlot g_playerSlots[kSlotCount];
const edict_t* g_edictArray = nullptr;

edict_t* PlayerByIndex(int index) {
  if (index < 1 || index > HighestPlayerIndex()) return nullptr;
  return g_engfuncs.pfnPEntityOfEntIndex(index);
}

const edict_t* LearnEdictArray(const edict_t* known) {
  // Stepping back from an edict by its own index gives the array's start: index 5 means five
  // records back.
  g_edictArray = known - g_engfuncs.pfnIndexOfEdict(known);
  return g_edictArray;
}

bool IsClientBeyondTable(const edict_t* e) {
  if (e == nullptr || gpGlobals->maxClients <= kHighestPlayerSlot) return false;
  const int index = g_engfuncs.pfnIndexOfEdict(e);
  return index > kHighestPlayerSlot && index <= gpGlobals->maxClients;
}

void EndWatch(PlayerSlot& slot) {
  slot.viewAnchor = nullptr;
  slot.viewTarget = nullptr;
  slot.heldAnchor = nullptr;
  slot.heldTarget = nullptr;
  slot.gameView = nullptr;
}

void ClearSlot(PlayerSlot& slot, float nextInfoTime) {
  slot.authorised = 0;
  slot.anchor = nullptr;
  EndWatch(slot);
  slot.cycleIndex = 0;
  slot.nextInfoTime = nextInfoTime;
}

void InitPlayerSlot(edict_t* player) {
  const int index = EntityIndexOf(player);
  PlayerSlot& slot = g_playerSlots[index];
  if (slot.connected != 0) {
    SetResult(MRES_IGNORED);
    return;
  }
  ReleaseAnchor(index);
  ClearSlot(slot, gpGlobals->time + 1.0f);
  slot.connected = 1;
  slot.jumpHeld = 0;
  // The game's own handler must always run as well.
  SetResult(MRES_IGNORED);
}

void ReleaseAnchor(int index) {
  PlayerSlot& slot = g_playerSlots[index];
  edict_t* anchor = slot.anchor;
  if (!IsValidEntity(anchor)) return;
  // The engine frees flagged entities itself; we never remove one.
  anchor->v.flags |= FL_KILLME;
  anchor->v.targetname = 0;
  anchor->v.classname = 0;
  slot.anchor = nullptr;
}

void ReleasePlayerSlot(int index) {
  ReleaseAnchor(index);
  PlayerSlot& slot = g_playerSlots[index];
  // ReleaseAnchor returns early on an invalid handle and leaves it in place, so it is dropped
  // here.
  slot.anchor = nullptr;
  EndWatch(slot);
  slot.connected = 0;
  slot.authorised = 0;
}

void GiveViewsBack() {
  const int highest = HighestPlayerIndex();
  for (int index = 1; index <= highest; ++index) {
    PlayerSlot& slot = g_playerSlots[index];
    if (slot.connected == 0 || !Watches(slot)) continue;
    // Asked before EndWatch, which clears the gameView this answer rests on.
    const bool gameOwnsView = GameOwnsView(slot);
    EndWatch(slot);
    if (gameOwnsView) continue;
    // A view change for a slot the engine has no client in ends the server.
    edict_t* watcher = PlayerByIndex(index);
    if (!IsValidEntity(watcher) || (watcher->v.flags & FL_CLIENT) == 0) continue;
    g_engfuncs.pfnSetView(watcher, watcher);
  }
}
