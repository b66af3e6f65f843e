#include "control/disconnect.h"

#include "control/view_switch.h"
#include "frame/host.h"
#include "players/slots.h"

void OnClientDisconnectPost(edict_t* leaver) {
  const int leaverIndex = EntityIndexOf(leaver);
  // A null leaver would match every slot that watches nobody.
  const int highest = leaver != nullptr ? HighestPlayerIndex() : 0;
  for (int i = 1; i <= highest; ++i) {
    if (i == leaverIndex) continue;
    PlayerSlot& slot = g_playerSlots[i];
    if (!Watches(slot) || WatchedTarget(slot) != leaver) continue;
    edict_t* watcher = PlayerByIndex(i);
    if (!IsValidEntity(watcher)) continue;
    EndWatchWithText(watcher, slot, "[KAZ] Reset to normal! (Target disconnected from server)\n");
  }
  ReleasePlayerSlot(leaverIndex);
  // The engine ends the server on a view change for anything but a client.
  if (leaverIndex != 0) g_engfuncs.pfnSetView(leaver, leaver);
  SetResult(MRES_IGNORED);
}
