// What each client is sent: anchors and the watched player are hidden.
#pragma once

#include "sdk/engine.h"

int OnAddToFullPackPost(entity_state_t* state, int e, edict_t* ent, edict_t* host, int hostflags,
                        int player, unsigned char* pSet);
