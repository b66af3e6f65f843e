// Every player's view anchor: an invisible entity at his eyes that watchers
// look through.
#pragma once

#include "sdk/engine.h"

void OnPlayerPostThinkPost(edict_t* player);
void UpdatePlayerView(edict_t* player, int index);
