// The HUD line about the watched player, every 0.7 seconds.
#pragma once

#include "sdk/engine.h"

void ShowTargetInfo(edict_t* player, int index);
