// Finding the player a "kaz" argument names: a name fragment, or "#" and an
// entity index.
#pragma once

#include "sdk/engine.h"

edict_t* FindTargetPlayer(const char* text);
edict_t* FindTargetAnchor(const char* text);
