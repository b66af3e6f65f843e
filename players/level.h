// Level start and end: the slot table is reset at both.
#pragma once

#include "sdk/engine.h"

// The sprite every anchor carries, precached at every level start. The engine
// keeps the pointer it is given for the rest of the level, so it gets a copy
// in its own memory: a forced unload must not leave it pointing into us.
const char* AnchorModel();

void OnServerActivate(edict_t* edicts, int edictCount, int clientMax);
void OnServerDeactivatePost();
