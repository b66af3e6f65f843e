// The "kaz" and "kaz_back" console commands.
#pragma once

#include "sdk/engine.h"

void OnClientCommand(edict_t* player);
