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

}  // namespace

// Runs for every entity of every client's packet: the cheap tests come first.
int OnAddToFullPackPost(entity_state_t* state, int /*e*/, edict_t* ent, edict_t* host,
                        int /*hostflags*/, int /*player*/, unsigned char* /*pSet*/) {
  if (gpGlobals->deathmatch == 0.0f) {
    SetResult(MRES_IGNORED);
    return 1;
  }
  if (AnswerInForce() == 0) return KeepAsDecided();
  const int client = EntityIndexOf(host);
  if (client == 0) return KeepAsDecided();

  const edict_t* viewAnchor = g_playerSlots[client].viewAnchor;
  if (IsValidEntity(viewAnchor) && viewAnchor->v.owner == ent) return LeaveOut();

  const int highest = HighestPlayerIndex();
  for (int i = 1; i <= highest; ++i) {
    const edict_t* anchor = g_playerSlots[i].anchor;
    if (anchor == nullptr || anchor != ent) continue;
    state->eflags |= EFLAG_SLERP;
    state->modelindex = 0;
    return ent == viewAnchor ? KeepAsDecided() : LeaveOut();
  }
  return KeepAsDecided();
}
