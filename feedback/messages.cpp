#include "feedback/messages.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "frame/host.h"

int g_textMsgId = 0;
char g_formatBuffer[kFormatBufferSize];

namespace {

// The engine ends the server on a user message over 192 data bytes: the
// destination byte and the text's terminating zero leave 190 for the text.
constexpr size_t kMaxChatChars = kMaxUserMessageBytes - 2;
// What SendHudText writes before the text: type, channel, x, y, effect, two
// colours, fade-in, fade-out, hold (effect 0 sends no effect time).
constexpr size_t kHudHeaderBytes = 1 + 1 + 2 + 2 + 1 + 4 + 4 + 2 + 2 + 2;
// Header, text and its zero must fit the engine's one message buffer.
constexpr size_t kMaxHudChars = kMaxMessageBytes - kHudHeaderBytes - 1;
static_assert(kMaxHudChars == 490, "the HUD text must leave room for its header");
static_assert(kMaxHudChars < kMaxTextMessageChars, "the engine refuses longer HUD texts");

// The client formats every TextMsg text with printf: each '%' goes out as
// "%%", so a name shows as typed and expands nothing. The limit counts the
// bytes sent, and a cut never splits a "%%".
void WriteChatString(const char* text) {
  if (strchr(text, '%') == nullptr && strlen(text) <= kMaxChatChars) {
    g_engfuncs.pfnWriteString(text);
    return;
  }
  char sent[kMaxChatChars + 1];
  size_t length = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    const size_t width = *c == '%' ? 2 : 1;
    if (length + width > kMaxChatChars) break;
    sent[length++] = *c;
    if (*c == '%') sent[length++] = '%';
  }
  sent[length] = '\0';
  g_engfuncs.pfnWriteString(sent);
}

// Writes `text` cut to fit, without touching the caller's text.
void WriteHudString(const char* text) {
  if (strlen(text) <= kMaxHudChars) {
    g_engfuncs.pfnWriteString(text);
    return;
  }
  char cut[kMaxHudChars + 1];
  memcpy(cut, text, kMaxHudChars);
  cut[kMaxHudChars] = '\0';
  g_engfuncs.pfnWriteString(cut);
}

}  // namespace

void PrintToPlayer(edict_t* player, int destination, const char* text) {
  // Looked up until the game has registered it, even for a call that sends nothing.
  if (g_textMsgId == 0) {
    g_textMsgId = gpMetaUtilFuncs->pfnGetUserMsgID(&g_pluginInfo, "TextMsg", nullptr);
    if (g_textMsgId == 0) return;
  }
  if (player == nullptr || (player->v.flags & FL_FAKECLIENT) != 0) return;
  g_engfuncs.pfnMessageBegin(MSG_ONE, g_textMsgId, nullptr, player);
  g_engfuncs.pfnWriteByte(destination);
  WriteChatString(text);
  g_engfuncs.pfnMessageEnd();
}

void SendHudText(edict_t* player, int channel, const char* text) {
  g_engfuncs.pfnMessageBegin(MSG_ONE, SVC_TEMPENTITY, nullptr, player);
  g_engfuncs.pfnWriteByte(TE_TEXTMESSAGE);
  g_engfuncs.pfnWriteByte(channel & 0xFF);
  g_engfuncs.pfnWriteShort(245);  // x: 0.03 of the screen, 1/8192 units
  g_engfuncs.pfnWriteShort(819);  // y: 0.1 of the screen
  g_engfuncs.pfnWriteByte(0);     // fade in and out
  g_engfuncs.pfnWriteByte(255);   // text colour
  g_engfuncs.pfnWriteByte(255);
  g_engfuncs.pfnWriteByte(255);
  g_engfuncs.pfnWriteByte(0);
  g_engfuncs.pfnWriteByte(255);  // effect colour
  g_engfuncs.pfnWriteByte(255);
  g_engfuncs.pfnWriteByte(250);
  g_engfuncs.pfnWriteByte(0);
  g_engfuncs.pfnWriteShort(0);     // fade-in, 1/256 s units
  g_engfuncs.pfnWriteShort(256);   // fade-out 1 s
  g_engfuncs.pfnWriteShort(1280);  // hold 5 s
  WriteHudString(text);
  g_engfuncs.pfnMessageEnd();
}

const char* FormatText(const char* format, ...) {
  va_list values;
  va_start(values, format);
  vsnprintf(g_formatBuffer, sizeof g_formatBuffer, format, values);
  va_end(values);
  g_formatBuffer[sizeof g_formatBuffer - 1] = '\0';
  return g_formatBuffer;
}
