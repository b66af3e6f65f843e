// The plugin's three console variables.
#pragma once

#include "sdk/engine.h"

// Ended by a record whose name is null. The engine keeps the records'
// addresses, so they live in static storage.
extern cvar_t g_cvarTable[];

void RegisterConsoleVariables();
