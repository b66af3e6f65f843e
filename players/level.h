// Level start and end: the slot table is reset at both.
#pragma once

#include "sdk/engine.h"

// The sprite every anchor carries; precached at every level start.
extern const char kAnchorModel[];

void OnServerActivate(edict_t* edicts, int edictCount, int clientMax);
void OnServerDeactivatePost();
