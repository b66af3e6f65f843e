// Engine string offsets for texts of ours that live as long as the library.
#pragma once

#include "sdk/engine.h"

// The offset of `text` from the engine's string base. Where a 32-bit offset
// cannot reach the text (64-bit engines), the engine gets a copy, made once
// per level and then reused while it still reads as `text`.
string_t MakeEngineString(const char* text);

// Engine copies do not outlive a level; called at every level start.
void ForgetEngineStrings();
