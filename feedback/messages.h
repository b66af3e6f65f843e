// The only ways the plugin speaks to a player: chat text, HUD text, and the
// shared formatting buffer for texts that carry a value.
#pragma once

#include "sdk/engine.h"

constexpr int kFormatBufferSize = 1024;

extern int g_textMsgId;
extern char g_formatBuffer[kFormatBufferSize];

// `text` is shown as it is: no '%' in it is a directive to the client.
void PrintToPlayer(edict_t* player, int destination, const char* text);
void SendHudText(edict_t* player, int channel, const char* text);
const char* FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
