// Whether the level can spare an edict for one more anchor. Both engines end
// the whole server when an entity is created with every edict in use, so the
// plugin never takes the edicts the game may still need.
#pragma once

#include "sdk/engine.h"

// The part of the server's edicts that anchors never take: a tenth of
// gpGlobals->maxEntities. A map that runs at all leaves the game far more
// than that for what comes and goes in play (weapons dropped and picked up,
// grenades, gibs), and typical maps use about half the edicts, so the
// plugin gives up anchors only on a map that nearly fills the server.
int AnchorEdictMargin();

// True while more than the margin would stay free after one more entity.
// `player` names the level's edict array when the plugin has not learnt it.
// After a refusal the next answer is no, without a look, for a second: a
// full level costs no scan per think.
bool LevelHasRoomForAnchor(const edict_t* player);

// A new level: the last refusal no longer holds.
void ForgetAnchorRefusal();
