#include "players/access.h"

#include <string.h>

#include "frame/host.h"
#include "players/slots.h"

namespace {

constexpr int kKeyBufferSize = 256;

bool IsEmpty(const char* text) {
  return text == nullptr || text[0] == '\0';
}

// The verdict on one user info, from scratch: no key or no password means
// open access.
META_RES JudgeAccess(PlayerSlot& slot, char* infobuffer) {
  slot.authorised = 1;
  const char* key = g_engfuncs.pfnCVarGetString("kaz_setinfo");
  if (IsEmpty(key)) return MRES_IGNORED;
  char keyBuffer[kKeyBufferSize];
  strncpy(keyBuffer, key, sizeof keyBuffer);
  keyBuffer[sizeof keyBuffer - 1] = '\0';

  const char* password = g_engfuncs.pfnCVarGetString("kaz_password");
  if (IsEmpty(password)) return MRES_IGNORED;
  const char* value =
      infobuffer != nullptr ? g_engfuncs.pfnInfoKeyValue(infobuffer, keyBuffer) : nullptr;
  if (IsEmpty(value)) {
    slot.authorised = 0;
    return MRES_IGNORED;
  }
  slot.authorised = strcmp(password, value) == 0 ? 1 : 0;
  return MRES_HANDLED;
}

}  // namespace

void OnClientUserInfoChanged(edict_t* player, char* infobuffer) {
  PlayerSlot* slot = SlotOrIgnored(player);
  if (slot == nullptr) return;
  // Before he enters, the verdict waits for his entry, which takes it from the
  // user info he has then: a client may leave before entering with no call
  // at all, and must leave no slot behind.
  if (slot->connected == 0) {
    SetResult(MRES_IGNORED);
    return;
  }
  SetResult(JudgeAccess(*slot, infobuffer));
}

void OnClientPutInServer(edict_t* player) {
  InitPlayerSlot(player);
  const int index = EntityIndexOf(player);
  // Not every engine hands the user info over again when a level changes:
  // the verdict follows the one the engine holds now.
  if (index != 0) JudgeAccess(g_playerSlots[index], g_engfuncs.pfnGetInfoKeyBuffer(player));
  // The game's own handler must always run as well.
  SetResult(MRES_IGNORED);
}
