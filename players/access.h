// The shared-password check that grants a player the viewing commands.
#pragma once

#include "sdk/engine.h"

void OnClientUserInfoChanged(edict_t* player, char* infobuffer);
