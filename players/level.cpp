#include "players/level.h"

#include "frame/engine_strings.h"
#include "frame/host.h"
#include "players/slots.h"
#include "view/anchors.h"
#include "view/edict_room.h"

void OnServerActivate(edict_t* edicts, int /*edictCount*/, int /*clientMax*/) {
  g_edictArray = edicts;
  PrecacheAnchorModel();
  ForgetAnchorRefusal();
  ForgetEngineStrings();
  const float firstInfoTime = gpGlobals->time + 1.0f;
  // The engine freed the last level's entities: handles are forgotten, not released.
  for (PlayerSlot& slot : g_playerSlots) {
    ClearSlot(slot, firstInfoTime);
    slot.connected = 0;
  }
  SetResult(MRES_HANDLED);
}

void OnServerDeactivatePost() {
  GiveViewsBack();
  // The next level may have its edicts elsewhere.
  g_edictArray = nullptr;
  for (int index = 0; index < kSlotCount; ++index) {
    ReleasePlayerSlot(index);
    g_playerSlots[index].jumpHeld = 0;
  }
  SetResult(MRES_HANDLED);
}
