// The table fillers Metamod calls to learn which events we hook.
#pragma once

#include "sdk/metamod.h"

int GetEntityAPI2(DLL_FUNCTIONS* table, int* interfaceVersion);
int GetEntityAPI2_Post(DLL_FUNCTIONS* table, int* interfaceVersion);
// The game's own view changes, after the engine made them.
int GetEngineFunctions_Post(enginefuncs_t* table, int* interfaceVersion);
