// Engine and game table slots that only the real-server test plugins use,
// beyond what the plugin itself declares in sdk/. Reached by index in the
// tables sdk/ declares; the neighbouring slots that sdk/ proves pin the
// numbering, and a wrong number here shows as a failing scene, not a silent one.
#pragma once

#include <stddef.h>

#include "sdk/metamod.h"

namespace rh {

// Engine table.
constexpr int kServerCommand = 39;      // void (const char* text)
constexpr int kServerExecute = 40;      // void ()
constexpr int kStuffCommand = 41;       // void (edict_t* client, const char* format, ...)
constexpr int kWriteChar = 49;          // void (int)
constexpr int kWriteLong = 51;          // void (int)
constexpr int kWriteAngle = 52;         // void (float)
constexpr int kWriteCoord = 53;         // void (float)
constexpr int kWriteEntity = 55;        // void (int)
constexpr int kAlertMessage = 61;       // void (int level, const char* format, ...)
constexpr int kServerPrint = 81;        // void (const char* text)
constexpr int kRunPlayerMove = 104;     // see RunPlayerMoveFn
constexpr int kNumberOfEntities = 105;  // int (): the engine's count of edicts in use
constexpr int kSetClientKeyValue = 109;
constexpr int kGetPlayerUserId = 113;

// Game table.
constexpr int kClientKill = 17;  // void (edict_t* player): the console's "kill"
constexpr int kSetupVisibility =
    37;  // void (edict_t* view, edict_t* client, unsigned char** pvs, unsigned char** pas)

using ServerCommandFn = void (*)(const char* text);
using ServerExecuteFn = void (*)();
using StuffCommandFn = void (*)(edict_t* client, const char* format, ...);
using WriteIntFn = void (*)(int value);
using WriteFloatFn = void (*)(float value);
using RunPlayerMoveFn = void (*)(edict_t* bot, const float* angles, float forward, float side,
                                 float up, unsigned short buttons, unsigned char impulse,
                                 unsigned char msec);
using SetClientKeyValueFn = void (*)(int index, char* infobuffer, const char* key,
                                     const char* value);
using GetPlayerUserIdFn = int (*)(edict_t* e);
using NumberOfEntitiesFn = int (*)();
using ClientKillFn = void (*)(edict_t* player);
using SetupVisibilityFn = void (*)(edict_t* view, edict_t* client, unsigned char** pvs,
                                   unsigned char** pas);

// The slots sdk/ proves around ours.
static_assert(offsetof(enginefuncs_t, pfnMessageBegin) == 46 * sizeof(void*), "engine numbering");
static_assert(offsetof(enginefuncs_t, pfnCVarRegister) == 56 * sizeof(void*), "engine numbering");
static_assert(offsetof(enginefuncs_t, pfnCmd_Args) == 82 * sizeof(void*), "engine numbering");
static_assert(offsetof(enginefuncs_t, pfnCreateFakeClient) == 103 * sizeof(void*), "numbering");
static_assert(offsetof(enginefuncs_t, pfnCVarGetPointer) == 116 * sizeof(void*), "numbering");
static_assert(offsetof(DLL_FUNCTIONS, pfnClientDisconnect) == 16 * sizeof(void*), "numbering");
static_assert(offsetof(DLL_FUNCTIONS, pfnClientPutInServer) == 18 * sizeof(void*), "numbering");
static_assert(offsetof(DLL_FUNCTIONS, pfnAddToFullPack) == 39 * sizeof(void*), "game numbering");

inline void** Slots(enginefuncs_t* table) {
  return reinterpret_cast<void**>(table);
}
inline void** Slots(DLL_FUNCTIONS* table) {
  return reinterpret_cast<void**>(table);
}

// A table getter's first test: on a version mismatch the host learns ours and
// gets no table.
inline bool AcceptTable(const DLL_FUNCTIONS* table, int* version) {
  if (table == nullptr || version == nullptr) return false;
  if (*version != INTERFACE_VERSION) {
    *version = INTERFACE_VERSION;
    return false;
  }
  return true;
}

// entvars_t's takedamage: the float right before deadflag, where the game's
// damage code looks first (0: the entity takes no damage at all).
constexpr size_t kTakeDamageOffset = 364;
static_assert(offsetof(entvars_t, deadflag) == kTakeDamageOffset + sizeof(float),
              "takedamage lies right before deadflag");
inline float& TakeDamage(entvars_t& v) {
  return *reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(&v) + kTakeDamageOffset);
}

template <typename Fn>
Fn EngineSlot(enginefuncs_t* table, int index) {
  return reinterpret_cast<Fn>(Slots(table)[index]);
}

}  // namespace rh
