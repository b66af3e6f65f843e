#include "players/level.h"

#include <string.h>

#include "frame/engine_strings.h"
#include "frame/host.h"
#include "players/slots.h"

namespace {

const char kAnchorModelText[] = "sprites/laserdot.spr";
const char* g_anchorModel = kAnchorModelText;

}  // namespace

const char* AnchorModel() {
  // A wrapping string array may have overwritten the engine's copy; the
  // engine looks the path up by its text and keeps none of ours.
  return strcmp(g_anchorModel, kAnchorModelText) == 0 ? g_anchorModel : kAnchorModelText;
}

void OnServerActivate(edict_t* /*edicts*/, int /*edictCount*/, int /*clientMax*/) {
  const string_t modelCopy = g_engfuncs.pfnAllocString(kAnchorModelText);
  g_anchorModel = modelCopy != 0 ? STRING(modelCopy) : kAnchorModelText;
  g_engfuncs.pfnPrecacheModel(g_anchorModel);
  ForgetEngineStrings();
  const float firstInfoTime = gpGlobals->time + 1.0f;
  // The engine freed the last level's entities: handles are forgotten, not released.
  for (PlayerSlot& slot : g_playerSlots) {
    slot.connected = 0;
    slot.authorised = 0;
    slot.anchor = nullptr;
    slot.viewAnchor = nullptr;
    slot.viewTarget = nullptr;
    slot.cycleIndex = 0;
    slot.nextInfoTime = firstInfoTime;
  }
  SetResult(MRES_HANDLED);
}

void OnServerDeactivatePost() {
  GiveViewsBack();
  for (int index = 0; index < kSlotCount; ++index) {
    ReleasePlayerSlot(index);
    g_playerSlots[index].jumpHeld = 0;
  }
  SetResult(MRES_HANDLED);
}
