// Level start and end: the slot table is reset at both.
#pragma once

#include "sdk/engine.h"

void OnServerActivate(edict_t* edicts, int edictCount, int clientMax);
void OnServerDeactivatePost();
