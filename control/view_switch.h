// The step that "kaz" and the jump button share: tell the watcher, then move
// his view to the target's anchor.
#pragma once

#include "sdk/engine.h"

void AnnounceAndSetView(edict_t* player, edict_t* anchor);

// Own view back.
void ResetView(edict_t* player, const char* message);
