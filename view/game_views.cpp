#include "view/game_views.h"

#include "frame/host.h"
#include "view/packet_room.h"

namespace {

void Suspend(PlayerSlot& slot, const edict_t* gameView) {
  slot.heldAnchor = slot.viewAnchor;
  slot.heldTarget = slot.viewTarget;
  slot.viewAnchor = nullptr;
  slot.viewTarget = nullptr;
  slot.gameView = gameView;
}

void Resume(edict_t* player, PlayerSlot& slot) {
  edict_t* anchor = slot.heldAnchor;
  edict_t* target = slot.heldTarget;
  EndWatch(slot);
  // A target's anchor is only freed when he leaves or the level ends, and
  // both end the watch; a stale one is never looked through.
  if (!IsValidEntity(anchor)) return;
  g_engfuncs.pfnSetView(player, anchor);
  slot.viewAnchor = anchor;
  slot.viewTarget = target;
}

// Without a watch, a camera of the game's or another plugin's that holds him:
// a kaz then waits for it.
void NoteViewWithoutWatch(PlayerSlot& slot, const edict_t* player, const edict_t* view) {
  slot.gameView = view != player ? view : nullptr;
}

}  // namespace

void OnSetViewPost(const edict_t* client, const edict_t* view) {
  PlayerSlot* slot = SlotOrIgnored(client);
  if (slot == nullptr) return;
  if (slot->viewAnchor != nullptr) {
    Suspend(*slot, view);
  } else if (slot->heldAnchor != nullptr) {
    slot->gameView = view;
  } else {
    NoteViewWithoutWatch(*slot, client, view);
  }
  SetResult(MRES_IGNORED);
}

void OnSetupVisibility(edict_t* view, edict_t* client, unsigned char** /*pvs*/,
                       unsigned char** /*pas*/) {
  PlayerSlot* slot = SlotOrIgnored(client);
  if (slot == nullptr) {
    BeginPacket(client, false);
    return;
  }
  const edict_t* seen = view != nullptr ? view : client;
  if (slot->viewAnchor != nullptr) {
    // Another plugin's camera: the watch yields to it as to the game's own.
    if (seen != slot->viewAnchor) Suspend(*slot, seen);
  } else if (slot->heldAnchor != nullptr) {
    // Whoever set it last, this is the view he has now: his own again lets
    // the watch come back at his think.
    slot->gameView = seen;
  } else {
    NoteViewWithoutWatch(*slot, client, seen);
  }
  BeginPacket(client, slot->viewAnchor != nullptr);
  SetResult(MRES_IGNORED);
}

void FollowGameView(edict_t* player, PlayerSlot& slot) {
  if (slot.viewAnchor != nullptr) {
    if (!IsSpectator(player)) return;
    // A spectator the game set no view for: the engine would go on building
    // his packets from the anchor's place while his client shows his own.
    g_engfuncs.pfnSetView(player, player);
    Suspend(slot, player);
    return;
  }
  if (slot.heldAnchor == nullptr || !SeesThroughViewEntity(player)) return;
  // A camera of the game's keeps the watch waiting.
  if (slot.gameView != nullptr && slot.gameView != player) return;
  Resume(player, slot);
}

void HoldNewWatch(edict_t* player, PlayerSlot& slot, edict_t* anchor, edict_t* target) {
  if (slot.viewAnchor != nullptr) {
    // The engine looks through an anchor his client does not draw: it would
    // build his packets from there, and outlive its owner's leaving. His own
    // view is the one the game left him (it set none).
    g_engfuncs.pfnSetView(player, player);
    slot.gameView = player;
  } else if (slot.gameView == nullptr) {
    // No watch and no camera: the engine shows his own view. (A suspended
    // watch always knows the view the engine shows.)
    slot.gameView = player;
  }
  slot.viewAnchor = nullptr;
  slot.viewTarget = nullptr;
  slot.heldAnchor = anchor;
  slot.heldTarget = target;
}
