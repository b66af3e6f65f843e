// The shared-password check that grants a player the viewing commands.
#pragma once

#include "sdk/engine.h"

void OnClientUserInfoChanged(edict_t* player, char* infobuffer);
// The slot is set up and the player judged by the user info he has now.
void OnClientPutInServer(edict_t* player);
