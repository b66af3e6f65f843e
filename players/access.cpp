#include "players/access.h"

#include <string.h>

#include "frame/host.h"
#include "players/slots.h"

namespace {

constexpr int kKeyBufferSize = 256;

bool IsEmpty(const char* text) {
  return text == nullptr || text[0] == '\0';
}

}  // namespace

void OnClientUserInfoChanged(edict_t* player, char* infobuffer) {
  const int index = EntityIndexOf(player);
  if (index == 0) {
    SetResult(MRES_IGNORED);
    return;
  }
  PlayerSlot& slot = g_playerSlots[index];
  if (slot.connected == 0) InitPlayerSlot(player);

  // Every check starts from scratch: no key or no password means open access.
  slot.authorised = 1;
  const char* key = g_engfuncs.pfnCVarGetString("kaz_setinfo");
  if (IsEmpty(key)) {
    SetResult(MRES_IGNORED);
    return;
  }
  char keyBuffer[kKeyBufferSize];
  strncpy(keyBuffer, key, sizeof keyBuffer);
  keyBuffer[sizeof keyBuffer - 1] = '\0';

  const char* password = g_engfuncs.pfnCVarGetString("kaz_password");
  if (IsEmpty(password)) {
    SetResult(MRES_IGNORED);
    return;
  }
  const char* value = g_engfuncs.pfnInfoKeyValue(infobuffer, keyBuffer);
  if (IsEmpty(value)) {
    slot.authorised = 0;
    SetResult(MRES_IGNORED);
    return;
  }
  slot.authorised = strcmp(password, value) == 0 ? 1 : 0;
  SetResult(MRES_HANDLED);
}
