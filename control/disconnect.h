// A leaving player: his watchers get their own view back, his slot is freed.
#pragma once

#include "sdk/engine.h"

void OnClientDisconnectPost(edict_t* leaver);
