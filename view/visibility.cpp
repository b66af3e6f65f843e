#include "view/visibility.h"

#include "frame/host.h"
#include "players/slots.h"

namespace {

// The answer Metamod hands the engine unless this hook overrides it. The host
// publishes override_ret only while the status is exactly OVERRIDE; after a
// superseding pre hook the answer is in orig_ret.
int AnswerInForce() {
  const void* answer = gpMetaGlobals->status == MRES_OVERRIDE ? gpMetaGlobals->override_ret
                                                              : gpMetaGlobals->orig_ret;
  return answer != nullptr ? *static_cast<const int*>(answer) : 0;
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
KAZ_COLD_PATH int FilterSentEntity(entity_state_t* state, edict_t* ent, edict_t* host) {
  const int client = EntityIndexOf(host);
  const edict_t* viewAnchor = nullptr;
  if (client != 0) {
    viewAnchor = g_playerSlots[client].viewAnchor;
    // The owner test first: it is a load, the validity test an engine call.
    if (viewAnchor != nullptr && viewAnchor->v.owner == ent && IsValidEntity(viewAnchor))
      return LeaveOut();
  } else if (!IsClientBeyondTable(host)) {
    // A host without a slot keeps the game's answer; a client beyond the
    // table goes on below as one who watches nobody, so he gets no anchor.
    return KeepAsDecided();
  }

  // A null entity would match an empty slot; any other match is an anchor.
  if (ent == nullptr) return KeepAsDecided();
  const int highest = HighestPlayerIndex();
  // Unrolled, the scan of 32 slots costs 75 instructions fewer (368 against 443).
#pragma GCC unroll 4
  for (int i = 1; i <= highest; ++i) {
    if (g_playerSlots[i].anchor != ent) continue;
    state->eflags |= EFLAG_SLERP;
    state->modelindex = 0;
    return ent == viewAnchor ? KeepAsDecided() : LeaveOut();
  }
  return KeepAsDecided();
}

}  // namespace

// Runs for every entity of every client's packet: the cheap tests come first.
int OnAddToFullPackPost(entity_state_t* state, int /*e*/, edict_t* ent, edict_t* host,
                        int /*hostflags*/, int /*player*/, unsigned char* /*pSet*/) {
  if (gpGlobals->deathmatch == 0.0f) {
    SetResult(MRES_IGNORED);
    return 1;
  }
  if (AnswerInForce() == 0) return KeepAsDecided();
  return FilterSentEntity(state, ent, host);
}
