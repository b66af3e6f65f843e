// The last place of a watcher's packet, kept for the anchor he views. HLDS
// takes at most 256 entities into a client's packet, asked in index order
// (players first), and asks about no edict once it is full. Anchors come
// after the map's own entities, so on a crowded map the viewed anchor would
// never reach the watcher: his client would be told to view from an entity
// it never receives.
//
// The count is the engine's: it hands the game the next free entry of the
// packet's state array and moves on only when the final answer, after every
// plugin, sends the entity. So where an entry lies in that array is how many
// entities the packet holds already, whatever other plugins answered.
#pragma once

#include <stdint.h>

#include "sdk/engine.h"
#include "sdk/platform.h"

// How many entities the engine's packet holds at most; 0 when the engine's
// own limit lies beyond what any map of the game can show.
int PacketEntityLimit();

// The watcher whose packet begins, to be measured at its first entity; null
// while none is.
extern const edict_t* g_packetToMeasure KAZ_LIBRARY_LOCAL;

// The packet being built, once measured: its client's index and the address
// of the state entry of its last place (UINTPTR_MAX while none is measured).
// One packet is built at a time.
extern uintptr_t g_measuredPacketClient KAZ_LIBRARY_LOCAL;
extern uintptr_t g_packetLastPlace KAZ_LIBRARY_LOCAL;

// Before each of a client's packets (the game's SetupVisibility), with
// whether he watches now: a watcher's packet is measured from its first
// entity, whether that one is sent or not.
void BeginPacket(const edict_t* client, bool watches);

// The first entity of the packet that BeginPacket announced: its state entry
// is the array's first.
void MeasurePacket(const entity_state_t* state, const edict_t* host);

// Whether the entity must give up its place for the viewed anchor: the
// packet has all but one of the limit and the anchor is still to come (the
// engine asks in index order, so a lower edict is asked first).
inline bool YieldsLastPlace(const entity_state_t* state, const edict_t* ent, uintptr_t client,
                            const edict_t* viewAnchor) {
  return reinterpret_cast<uintptr_t>(state) >= g_packetLastPlace &&
         client == g_measuredPacketClient && ent < viewAnchor;
}
