#include "view/visibility.h"

#include <stdint.h>
#include <string.h>

#include "frame/host.h"
#include "players/slots.h"
#include "view/packet_room.h"

namespace {

// The answer Metamod hands the engine unless this hook overrides it. The host
// publishes override_ret only while the status is exactly OVERRIDE; after a
// superseding pre hook the answer is in orig_ret.
int AnswerInForce() {
  const void* answer = gpMetaGlobals->status == MRES_OVERRIDE ? gpMetaGlobals->override_ret
                                                              : gpMetaGlobals->orig_ret;
  return answer != nullptr ? *static_cast<const int*>(answer) : 0;
}

// value == 0.0f through its bits (-0.0 is zero too; no NaN is): on i386 the
// float comparison goes through the x87 unit.
bool IsZero(const float& value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof bits);
  return (bits & 0x7fffffffu) == 0;
}

int LeaveOut() {
  SetResult(MRES_OVERRIDE);
  return 0;
}

int KeepAsDecided() {
  SetResult(MRES_IGNORED);
  return 0;
}

// Everything after the two cheap tests. Out of line, the two tests that decide
// most calls cost 15 instructions fewer (138 against 153 through the host).
int LearnArrayAndFilter(entity_state_t* state, edict_t* ent, edict_t* host);
int MeasureAndFilter(entity_state_t* state, edict_t* ent, edict_t* host);

inline int FilterSentEntity(entity_state_t* state, edict_t* ent, edict_t* host) {
  const edict_t* array = g_edictArray;
  if (array == nullptr) return LearnArrayAndFilter(state, ent, host);
  const int highest = HighestPlayerIndex();
  const uintptr_t client = IndexInArray(host, array);
  const edict_t* viewAnchor = nullptr;
  if (client >= 1 && client <= kHighestPlayerSlot && static_cast<int>(client) <= highest) {
    viewAnchor = g_playerSlots[client].viewAnchor;
    if (viewAnchor != nullptr) {
      // The owner test first, the validity test (not the world) after it.
      if (viewAnchor->v.owner == ent && viewAnchor != array) return LeaveOut();
      if (YieldsLastPlace(state, ent, client, viewAnchor)) return LeaveOut();
    }
  } else if (client <= kHighestPlayerSlot || gpGlobals->maxClients <= kHighestPlayerSlot ||
             client > static_cast<uintptr_t>(gpGlobals->maxClients)) {
    // A host without a slot keeps the game's answer; a client beyond the
    // table goes on below as one who watches nobody, so he gets no anchor.
    return KeepAsDecided();
  }

  // A null entity would match an empty slot; any other match is an anchor.
  if (ent == nullptr) return KeepAsDecided();
  // An anchor names its player as owner, and only that player's slot holds
  // it: one look instead of a scan of every slot.
  // Most entities have no owner: that test first spares them the index.
  const edict_t* ownerEdict = ent->v.owner;
  if (ownerEdict == nullptr) return KeepAsDecided();
  const uintptr_t owner = IndexInArray(ownerEdict, array);
  if (owner < 1 || owner > kHighestPlayerSlot || static_cast<int>(owner) > highest ||
      g_playerSlots[owner].anchor != ent)
    return KeepAsDecided();
  state->eflags |= EFLAG_SLERP;
  state->modelindex = 0;
  return ent == viewAnchor ? KeepAsDecided() : LeaveOut();
}

// Once a level at most, and apart: a call in the filter itself would cost it
// the saving of registers on every entity.
KAZ_COLD_PATH int LearnArrayAndFilter(entity_state_t* state, edict_t* ent, edict_t* host) {
  // A null host is no player's.
  if (host == nullptr) return KeepAsDecided();
  LearnEdictArray(host);
  return FilterSentEntity(state, ent, host);
}

// A watcher's packet begins: once a packet at most, and apart, as above.
// Before the answer: the first entity is measured whether it is sent or not.
KAZ_COLD_PATH int MeasureAndFilter(entity_state_t* state, edict_t* ent, edict_t* host) {
  MeasurePacket(state, host);
  if (AnswerInForce() == 0) return KeepAsDecided();
  return FilterSentEntity(state, ent, host);
}

}  // namespace

// Runs for every entity of every client's packet: the cheap tests come first.
int OnAddToFullPackPost(entity_state_t* state, int /*e*/, edict_t* ent, edict_t* host,
                        int /*hostflags*/, int /*player*/, unsigned char* /*pSet*/) {
  if (IsZero(gpGlobals->deathmatch)) {
    SetResult(MRES_IGNORED);
    return 1;
  }
  if (__builtin_expect(g_packetToMeasure != nullptr, 0)) return MeasureAndFilter(state, ent, host);
  if (AnswerInForce() == 0) return KeepAsDecided();
  return FilterSentEntity(state, ent, host);
}
