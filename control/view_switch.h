// The step that "kaz" and the jump button share: tell the watcher, then move
// his view to the target's anchor; and the steps that end a watch.
#pragma once

#include "players/slots.h"
#include "sdk/engine.h"

// The text alone, for a watch that starts suspended.
void Announce(edict_t* player, edict_t* anchor);
// The text for a watch that waits for his spawn.
void AnnounceAtSpawn(edict_t* player, edict_t* anchor);
void AnnounceAndSetView(edict_t* player, edict_t* anchor);

// Own view back.
void ResetView(edict_t* player, const char* message);

// Ends the watch, seen or suspended, with `message`; his own view back
// unless the game set his view since the watch was suspended.
void EndWatchWithText(edict_t* player, PlayerSlot& slot, const char* message);
