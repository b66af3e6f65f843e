// Slot numbers of the engine table and the larger table a Metamod host hands
// each plugin. Numbers from the platform facts; proven against sdk/engine.h.
#pragma once

#include <cstddef>

#include "sdk/engine.h"
#include "sdk/metamod.h"

namespace sim {

// Metamod-P and -R hand plugins 158 slots; only the first 144 are shared by
// every engine, the rest are the host's extension.
constexpr int kHostEngineSlots = 158;
constexpr int kMutilSlots = 18;
constexpr int kNewDllSlots = 5;
constexpr int kNewDllVersion = 1;
constexpr int kMutilGetUserMsgId = 8;

namespace slot {
enum : int {
  PrecacheModel = 0,
  SetModel = 2,
  CreateNamedEntity = 23,
  SetOrigin = 28,
  MessageBegin = 46,
  MessageEnd = 47,
  WriteByte = 48,
  WriteShort = 50,
  WriteString = 54,
  CVarRegister = 56,
  CVarGetString = 58,
  AllocString = 67,
  EntOffsetOfPEntity = 70,
  IndexOfEdict = 71,
  PEntityOfEntIndex = 72,
  RegUserMsg = 75,
  Cmd_Args = 82,
  Cmd_Argv = 83,
  Cmd_Argc = 84,
  SetView = 92,
  GetGameDir = 99,
  CreateFakeClient = 103,
  GetInfoKeyBuffer = 106,
  InfoKeyValue = 107,
  CVarGetPointer = 116,
};
}  // namespace slot

// Game-table slots the simulated server dispatches.
namespace game_slot {
enum : int {
  GameInit = 0,
  Spawn = 1,
  ClientConnect = 15,
  ClientDisconnect = 16,
  ClientPutInServer = 18,
  ClientCommand = 19,
  ClientUserInfoChanged = 20,
  ServerActivate = 21,
  ServerDeactivate = 22,
  PlayerPreThink = 23,
  PlayerPostThink = 24,
  StartFrame = 25,
  SetupVisibility = 37,
  AddToFullPack = 39,
  CmdStart = 43,
  CmdEnd = 44,
};
}  // namespace game_slot

#define SIM_ENGINE_SLOT(field, index) \
  static_assert(offsetof(enginefuncs_t, field) == (index) * sizeof(void*), #field)
SIM_ENGINE_SLOT(pfnPrecacheModel, slot::PrecacheModel);
SIM_ENGINE_SLOT(pfnSetModel, slot::SetModel);
SIM_ENGINE_SLOT(pfnCreateNamedEntity, slot::CreateNamedEntity);
SIM_ENGINE_SLOT(pfnSetOrigin, slot::SetOrigin);
SIM_ENGINE_SLOT(pfnMessageBegin, slot::MessageBegin);
SIM_ENGINE_SLOT(pfnMessageEnd, slot::MessageEnd);
SIM_ENGINE_SLOT(pfnWriteByte, slot::WriteByte);
SIM_ENGINE_SLOT(pfnWriteShort, slot::WriteShort);
SIM_ENGINE_SLOT(pfnWriteString, slot::WriteString);
SIM_ENGINE_SLOT(pfnCVarRegister, slot::CVarRegister);
SIM_ENGINE_SLOT(pfnCVarGetString, slot::CVarGetString);
SIM_ENGINE_SLOT(pfnAllocString, slot::AllocString);
SIM_ENGINE_SLOT(pfnEntOffsetOfPEntity, slot::EntOffsetOfPEntity);
SIM_ENGINE_SLOT(pfnIndexOfEdict, slot::IndexOfEdict);
SIM_ENGINE_SLOT(pfnPEntityOfEntIndex, slot::PEntityOfEntIndex);
SIM_ENGINE_SLOT(pfnRegUserMsg, slot::RegUserMsg);
SIM_ENGINE_SLOT(pfnCmd_Args, slot::Cmd_Args);
SIM_ENGINE_SLOT(pfnCmd_Argv, slot::Cmd_Argv);
SIM_ENGINE_SLOT(pfnCmd_Argc, slot::Cmd_Argc);
SIM_ENGINE_SLOT(pfnSetView, slot::SetView);
SIM_ENGINE_SLOT(pfnGetGameDir, slot::GetGameDir);
SIM_ENGINE_SLOT(pfnCreateFakeClient, slot::CreateFakeClient);
SIM_ENGINE_SLOT(pfnGetInfoKeyBuffer, slot::GetInfoKeyBuffer);
SIM_ENGINE_SLOT(pfnInfoKeyValue, slot::InfoKeyValue);
SIM_ENGINE_SLOT(pfnCVarGetPointer, slot::CVarGetPointer);
#undef SIM_ENGINE_SLOT

static_assert(offsetof(mutil_funcs_t, pfnGetUserMsgID) == kMutilGetUserMsgId * sizeof(void*),
              "mutil GetUserMsgID slot");

// The table as a host hands it out: the shared slots, then the extension.
struct HostEngineTable {
  enginefuncs_t shared;
  engine_slot_t extension[kHostEngineSlots - kEngineTableSize];
};
static_assert(sizeof(HostEngineTable) == kHostEngineSlots * sizeof(void*), "host table size");

// The plugin may call in with only 4-byte stack alignment on i386, as it is
// entered by the real engine; our callbacks must not assume more.
#if KAZ_TARGET_I386
#define SIM_CALLBACK __attribute__((force_align_arg_pointer))
#else
#define SIM_CALLBACK
#endif

}  // namespace sim
