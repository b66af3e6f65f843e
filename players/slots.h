// The per-player slot table that every subsystem reads and writes, and the
// only operations through which entity handles become slot indices.
#pragma once

#include "sdk/engine.h"

struct PlayerSlot {
  int connected;
  int authorised;
  int jumpHeld;
  edict_t* anchor;
  edict_t* viewAnchor;
  edict_t* viewTarget;
  float nextInfoTime;
  int cycleIndex;
};

// Entity indices 0..32; slot 0 belongs to no player.
constexpr int kSlotCount = 33;
constexpr int kHighestPlayerSlot = kSlotCount - 1;

extern PlayerSlot g_playerSlots[kSlotCount];

// The highest player index to scan: maxClients, but never past the table, so a
// server configured for more than 32 players cannot reach outside it.
int HighestPlayerIndex();

bool IsValidEntity(const edict_t* e);
int EntityIndexOf(const edict_t* e);
edict_t* PlayerByIndex(int index);

// Also the pre hook of pfnClientPutInServer.
void InitPlayerSlot(edict_t* player);
void ReleaseAnchor(int index);

// The player is gone (left, or the level ended): his anchor is released and
// the slot no longer connected, authorised or watching. jumpHeld,
// nextInfoTime and cycleIndex stay for the slot's next set-up.
void ReleasePlayerSlot(int index);
