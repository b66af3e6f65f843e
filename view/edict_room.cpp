#include "view/edict_room.h"

#include "frame/host.h"
#include "players/slots.h"

namespace {

constexpr float kRetryAfterRefusal = 1.0f;

// gpGlobals->time before which the level is taken to be full.
float g_refusedUntil = 0.0f;

// An edict the engine can still give out: freed, or never used this level
// (both engines zero the whole array when they make it, and set an edict's
// pContainingEntity when they first give it out).
bool CanBeGivenOut(const edict_t& e) {
  return e.free != 0 || e.v.pContainingEntity == nullptr;
}

}  // namespace

int AnchorEdictMargin() {
  return gpGlobals->maxEntities / 10;
}

bool LevelHasRoomForAnchor(const edict_t* player) {
  const float now = gpGlobals->time;
  if (now < g_refusedUntil) return false;
  const edict_t* array = g_edictArray != nullptr ? g_edictArray : LearnEdictArray(player);
  const int margin = AnchorEdictMargin();
  const int firstGiven = gpGlobals->maxClients + 1;
  // From the top: on a level with room the unused edicts are there, and the
  // look stops after the margin.
  int available = 0;
  for (int index = gpGlobals->maxEntities - 1; index >= firstGiven; --index) {
    if (!CanBeGivenOut(array[index])) continue;
    if (++available > margin) return true;
  }
  g_refusedUntil = now + kRetryAfterRefusal;
  return false;
}

void ForgetAnchorRefusal() {
  g_refusedUntil = 0.0f;
}
