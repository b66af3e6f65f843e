// The jump button steps a watcher on to the next connected player.
#pragma once

#include "sdk/engine.h"

void OnCmdStart(const edict_t* player, const usercmd_t* cmd, unsigned int randomSeed);
