// Every player's view anchor: an invisible entity at his eyes that watchers
// look through.
#pragma once

#include "sdk/engine.h"

// The sprite every anchor carries, precached at every level start. The engine
// keeps the pointer it is given for the rest of the level, so it gets a copy
// in its own memory: a forced unload must not leave it pointing into us.
void PrecacheAnchorModel();
const char* AnchorModel();

void OnPlayerPostThinkPost(edict_t* player);
void UpdatePlayerView(edict_t* player, int index);
