// The game's own views: a game library that sets a player's view itself (at
// a spawn, a death, for a camera) or shows him its spectator view suspends
// his watch, which comes back when the game gives him his own view again.
#pragma once

#include "frame/game_folder.h"
#include "players/slots.h"
#include "sdk/engine.h"

// A spectator's client draws the game's spectator view whatever the view
// entity is.
inline bool IsSpectator(const edict_t* player) {
  return player->v.iuser1 != 0;
}

// Whether his client draws what his view entity sees. Not in the game's
// observer modes or on its spectator side; and alive on Counter-Strike, whose
// dead see its death camera (or a screen faded to black) until their spawn.
// Half-Life's dead see through the view entity as the living do and respawn
// only when they press a button, so a dead watcher there watches at once.
inline bool SeesThroughViewEntity(const edict_t* player) {
  return !IsObserver(player) && (player->v.deadflag == 0 || g_gameFolder != kGameCstrike);
}

// Whether a watch must wait for the game: suspended, or his client shows him
// the game's view.
inline bool WatchYieldsToGame(const edict_t* player, const PlayerSlot& slot) {
  return slot.heldAnchor != nullptr || !SeesThroughViewEntity(player);
}

// The game's pfnSetView, after the engine: the plugin's own calls never come here.
void OnSetViewPost(const edict_t* client, const edict_t* view);

// Before each packet of a client, with the view entity the engine builds it
// from: another plugin's SetView never reaches OnSetViewPost (a plugin's own
// engine calls pass no engine hook), so a view set that way is learnt here.
void OnSetupVisibility(edict_t* view, edict_t* client, unsigned char** pvs, unsigned char** pas);

// At each think: a seen watch is suspended for a spectator; a suspended one
// comes back, silently, once the game shows him his own view and he plays.
void FollowGameView(edict_t* player, PlayerSlot& slot);

// A new watch while the game's view is in force: kept suspended.
void HoldNewWatch(edict_t* player, PlayerSlot& slot, edict_t* anchor, edict_t* target);
