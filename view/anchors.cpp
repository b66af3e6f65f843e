#include "view/anchors.h"

#include <string.h>

#include "feedback/target_info.h"
#include "frame/engine_strings.h"
#include "frame/host.h"
#include "players/slots.h"
#include "view/edict_room.h"
#include "view/game_views.h"

namespace {

const char kAnchorClassName[] = "func_wall";
const char kAnchorModelText[] = "sprites/laserdot.spr";
const char* g_anchorModel = kAnchorModelText;

// Not spawned by the game: these settings are all the anchor gets.
void ConfigureAnchor(edict_t* anchor, edict_t* player) {
  anchor->v.solid = SOLID_NOT;
  anchor->v.movetype = MOVETYPE_NOCLIP;
  anchor->v.rendermode = kRenderGlow;
  anchor->v.renderfx = kRenderFxNoDissipation;
  anchor->v.renderamt = 255.0f;
  g_engfuncs.pfnSetModel(anchor, AnchorModel());
  anchor->v.owner = player;
}

void CreateAnchor(PlayerSlot& slot, edict_t* player) {
  slot.anchor = nullptr;
  // Without an anchor he cannot be watched; without an edict the server ends.
  if (!LevelHasRoomForAnchor(player)) return;
  // Class name 0 is fatal to the engine: no text, no entity this think.
  const string_t className = MakeEngineString(kAnchorClassName);
  slot.anchor = className != 0 ? g_engfuncs.pfnCreateNamedEntity(className) : nullptr;
  if (slot.anchor != nullptr) ConfigureAnchor(slot.anchor, player);
}

}  // namespace

void PrecacheAnchorModel() {
  const string_t modelCopy = g_engfuncs.pfnAllocString(kAnchorModelText);
  g_anchorModel = modelCopy != 0 ? STRING(modelCopy) : kAnchorModelText;
  g_engfuncs.pfnPrecacheModel(g_anchorModel);
}

const char* AnchorModel() {
  // A wrapping string array may have overwritten the engine's copy; the
  // engine looks the path up by its text and keeps none of ours.
  return strcmp(g_anchorModel, kAnchorModelText) == 0 ? g_anchorModel : kAnchorModelText;
}

void OnPlayerPostThinkPost(edict_t* player) {
  const int index = EntityIndexOf(player);
  if (index != 0) {
    if (g_playerSlots[index].connected == 0) InitPlayerSlot(player);
    UpdatePlayerView(player, index);
  }
  SetResult(MRES_HANDLED);
}

void UpdatePlayerView(edict_t* player, int index) {
  PlayerSlot& slot = g_playerSlots[index];
  const bool made = !IsValidEntity(slot.anchor);
  if (made) CreateAnchor(slot, player);
  // A dead player's or an observer's anchor stays where he fell, looking as
  // he looked, until he spawns: the game moves such a player with its camera.
  if (slot.anchor != nullptr && (made || IsPlaying(player))) {
    edict_t* anchor = slot.anchor;
    const entvars_t& pv = player->v;
    anchor->v.angles[0] = pv.v_angle[0];
    anchor->v.angles[1] = pv.v_angle[1];
    anchor->v.angles[2] = pv.v_angle[2];
    const float eyes[3] = {pv.origin[0] + pv.view_ofs[0], pv.origin[1] + pv.view_ofs[1],
                           pv.origin[2] + pv.view_ofs[2]};
    g_engfuncs.pfnSetOrigin(anchor, eyes);
  }
  FollowGameView(player, slot);
  ShowTargetInfo(player, index);
}
