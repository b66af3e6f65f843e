#include "control/commands.h"

#include "control/lookup.h"
#include "control/view_switch.h"
#include "feedback/messages.h"
#include "frame/ascii_text.h"
#include "frame/host.h"
#include "players/slots.h"
#include "view/game_views.h"

namespace {

void Watch(edict_t* player, PlayerSlot& slot, const char* argument) {
  edict_t* anchor = FindTargetAnchor(argument);
  if (!IsValidEntity(anchor)) return;
  edict_t* target = FindTargetPlayer(argument);
  slot.cycleIndex = EntityIndexOf(target);
  // The game shows him its own view (dead on Counter-Strike, an observer, not
  // in the game): it stays until he spawns, and he is told so.
  if (!SeesThroughViewEntity(player)) {
    AnnounceAtSpawn(player, anchor);
    HoldNewWatch(player, slot, anchor, target);
    return;
  }
  // A camera of the game's or another plugin's, or a spawn not yet
  // followed: back at a think.
  if (slot.heldAnchor != nullptr || slot.gameView != nullptr) {
    Announce(player, anchor);
    HoldNewWatch(player, slot, anchor, target);
    return;
  }
  AnnounceAndSetView(player, anchor);
  slot.viewAnchor = anchor;
  slot.viewTarget = target;
}

}  // namespace

void OnClientCommand(edict_t* player) {
  PlayerSlot* slot = SlotOrIgnored(player);
  if (slot == nullptr) return;
  // A watcher whose access was withdrawn may still end his watch: kaz_back
  // only gives him his own view back.
  if (slot->authorised == 0 && !Watches(*slot)) {
    SetResult(MRES_IGNORED);
    return;
  }
  const char* command = g_engfuncs.pfnCmd_Argv(0);
  if (command == nullptr) {
    SetResult(MRES_IGNORED);
    return;
  }
  if (EqualsIgnoringAsciiCase(command, "kaz_back")) {
    EndWatchWithText(player, *slot, "[KAZ] Reset to normal!\n");
    // The game sees kaz_back too.
    SetResult(MRES_IGNORED);
    return;
  }
  if (slot->authorised == 0 || !EqualsIgnoringAsciiCase(command, "kaz")) {
    SetResult(MRES_IGNORED);
    return;
  }
  const char* argument = g_engfuncs.pfnCmd_Argv(1);
  if (argument == nullptr || argument[0] == '\0') {
    PrintToPlayer(player, HUD_PRINTTALK, "[KAZ] usage: kaz <part_of_username>|#playerid\n");
    PrintToPlayer(player, HUD_PRINTTALK, "[KAZ] usage: kaz_back\n");
  } else {
    Watch(player, *slot, argument);
  }
  SetResult(MRES_SUPERCEDE);
}
