// The per-player slot table that every subsystem reads and writes, and the
// only operations through which entity handles become slot indices.
#pragma once

#include <stdint.h>

#include "frame/host.h"
#include "sdk/engine.h"

struct PlayerSlot {
  int connected;
  int authorised;
  int jumpHeld;
  edict_t* anchor;
  // The anchor the engine shows him now and its owner: null while no watch
  // is seen, so the packet filter and the HUD know nothing else.
  edict_t* viewAnchor;
  edict_t* viewTarget;
  float nextInfoTime;
  int cycleIndex;
  // A watch the game's own view has suspended (its camera, its spectator
  // modes, the player's own view at a spawn), to come back at a think.
  edict_t* heldAnchor;
  edict_t* heldTarget;
  // With a suspended watch: the view the engine shows him, the game's since
  // the plugin's own last SetView, or his own that the plugin gave back (an
  // anchor his client does not draw is never left to the engine). Without a
  // watch: the camera (the game's or another plugin's) that holds him, or
  // null while he has his own view.
  const edict_t* gameView;
};

// Entity indices 0..32; slot 0 belongs to no player.
constexpr int kSlotCount = 33;
constexpr int kHighestPlayerSlot = kSlotCount - 1;

extern PlayerSlot g_playerSlots[kSlotCount];

// The highest player index to scan: maxClients, but never past the table, so a
// server configured for more than 32 players cannot reach outside it.
// Inline: every hook derives an index first, most of them many times a frame.
inline int HighestPlayerIndex() {
  const int maxClients = gpGlobals->maxClients;
  return maxClients < kHighestPlayerSlot ? maxClients : kHighestPlayerSlot;
}

inline bool IsValidEntity(const edict_t* e) {
  if (e == nullptr) return false;
  return g_engfuncs.pfnEntOffsetOfPEntity(e) != 0;
}

inline int EntityIndexOf(const edict_t* e) {
  if (e == nullptr) return 0;
  const int index = g_engfuncs.pfnIndexOfEdict(e);
  if (index < 1 || index > HighestPlayerIndex()) return 0;
  return index;
}

// The opening of a hook on a player's event: the player's slot, or null when
// the entity is no player of the table, and the event is then left alone
// (MRES_IGNORED).
inline PlayerSlot* SlotOrIgnored(const edict_t* e) {
  const int index = EntityIndexOf(e);
  if (index != 0) return &g_playerSlots[index];
  SetResult(MRES_IGNORED);
  return nullptr;
}

edict_t* PlayerByIndex(int index);

// The level's edict array, or null while it is not known (before the first
// level start, between levels, after an attach in mid-level). Both engines
// keep every edict of a level in one array, hand its start to ServerActivate
// and count an edict's index as its distance from that start; on HLDS the
// array is made anew at each level.
extern const edict_t* g_edictArray;

// The array, learnt from an edict's index (once a level at most).
const edict_t* LearnEdictArray(const edict_t* known);

// pfnIndexOfEdict without the call. A null or foreign pointer gives an index
// far beyond any table: the array never lies within 33 edicts of the top of
// the address space, where the stack is.
inline uintptr_t IndexInArray(const edict_t* e, const edict_t* array) {
  return (reinterpret_cast<uintptr_t>(e) - reinterpret_cast<uintptr_t>(array)) / sizeof(edict_t);
}

// A client the engine has beyond the table's 32 players (only an engine with
// more slots than any real one has): he owns no slot and watches nobody.
bool IsClientBeyondTable(const edict_t* e);

// A slot as a player's entry or a new level leaves it: not authorised, no
// anchor, watching nobody, the jump cycle from the start and the target info
// due at `nextInfoTime`. Handles are forgotten here, not released.
void ClearSlot(PlayerSlot& slot, float nextInfoTime);

// A slot not yet connected is set up afresh (not yet authorised).
void InitPlayerSlot(edict_t* player);
void ReleaseAnchor(int index);

// The player is gone (left, or the level ended): his anchor is released and
// the slot no longer connected, authorised or watching. jumpHeld,
// nextInfoTime and cycleIndex stay for the slot's next set-up.
void ReleasePlayerSlot(int index);

// Every watcher gets his own view back and watches nobody. Some engines keep a
// view entity until they are told otherwise, across a level change and a
// drop, so no watcher may be left on an anchor when the anchors go. A view
// the game set since (a suspended watch) is left as the game set it.
void GiveViewsBack();

// On the game's spectator side: in an observer mode (iuser1), unassigned or
// on Counter-Strike's Spectator team (FL_SPECTATOR).
inline bool IsObserver(const edict_t* player) {
  return player->v.iuser1 != 0 || (player->v.flags & FL_SPECTATOR) != 0;
}

// An HLTV proxy in a player slot: no player of ours (it never moves, so it
// never gets an anchor), so never a target of a lookup or of jump cycling.
inline bool IsProxy(const edict_t* client) {
  return (client->v.flags & FL_PROXY) != 0;
}

// Alive and in the game: not dying or dead (deadflag, which also covers
// Counter-Strike's fade to black, where iuser1 stays 0 while he dies) and no
// observer. Health is no test: the game's observers have 1.
inline bool IsPlaying(const edict_t* player) {
  return player->v.deadflag == 0 && !IsObserver(player);
}

// A watch seen or suspended.
inline bool Watches(const PlayerSlot& slot) {
  return slot.viewAnchor != nullptr || slot.heldAnchor != nullptr;
}

// The watched player, seen or suspended.
inline const edict_t* WatchedTarget(const PlayerSlot& slot) {
  return slot.viewAnchor != nullptr ? slot.viewTarget : slot.heldTarget;
}

// A suspended watch whose view the game has set since, or a camera that holds
// a player who watches nobody: when the watch ends (or kaz_back comes), the
// game's view stays as the game set it.
inline bool GameOwnsView(const PlayerSlot& slot) {
  return slot.viewAnchor == nullptr && slot.gameView != nullptr;
}

// Forgets the watch, seen or suspended; the caller decides about the view.
void EndWatch(PlayerSlot& slot);
