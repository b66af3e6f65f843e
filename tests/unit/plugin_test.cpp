/*
 * Returns the plugin's globals to their load-time values around each test and drives the plugin
 * through hooks dispatched by a simulated engine. Copies taken during static initialization supply
 * the values that are not zero. Set-up resets the globals, builds an engine, loads the plugin and
 * starts a level, in that order; the helpers then act as a client by calling the hook for each
 * event. Tear-down turns recorded errors into test failures.
 */
#include "tests/unit/plugin_test.h"

#include <stdlib.h>
#include <string.h>

#include "feedback/messages.h"
#include "frame/console_variables.h"
#include "frame/engine_kind.h"
#include "frame/engine_strings.h"
#include "frame/host.h"
#include "view/edict_room.h"
#include "view/packet_room.h"

namespace {

// Taken before any test runs: the record's built-in text.
const char* const kBuiltInInterfaceVersion = g_pluginInfo.ifvers;

// The variable records as the library has them; the engine writes its own
// text pointer and its list link into a record it registers.
struct VariableRecords {
  cvar_t records[4] = {};
  // Copies up to the entry with a null name, which is not copied itself; the table may hold at
  // most four named entries.
  VariableRecords() {
    for (int i = 0; g_cvarTable[i].name != nullptr; ++i) records[i] = g_cvarTable[i];
  }
};
const VariableRecords kBuiltInVariables;

}  // namespace

bool SameSlots(const PlayerSlot* a, const PlayerSlot* b, int count) {
  for (int i = 0; i < count; ++i) {
    const PlayerSlot& x = a[i];
    const PlayerSlot& y = b[i];
    if (x.connected != y.connected || x.authorised != y.authorised || x.jumpHeld != y.jumpHeld ||
        x.anchor != y.anchor || x.viewAnchor != y.viewAnchor || x.viewTarget != y.viewTarget ||
        x.nextInfoTime != y.nextInfoTime || x.cycleIndex != y.cycleIndex) {
      return false;
    }
  }
  return true;
}

void ResetPluginState() {
  memset(g_playerSlots, 0, sizeof g_playerSlots);
  g_edictArray = nullptr;
  g_textMsgId = 0;
  memset(g_formatBuffer, 0, sizeof g_formatBuffer);
  memset(&g_engfuncs, 0, sizeof g_engfuncs);
  gpGlobals = nullptr;
  gpMetaGlobals = nullptr;
  gpMetaUtilFuncs = nullptr;
  // Meta_Query's copy is the library's to keep; an unload would drop it.
  if (g_pluginInfo.ifvers != kBuiltInInterfaceVersion) {
    free(const_cast<char*>(g_pluginInfo.ifvers));
    g_pluginInfo.ifvers = kBuiltInInterfaceVersion;
  }
  ForgetEngineStrings();
  ForgetAnchorRefusal();
  g_engineKind = kEngineHlds;
  BeginPacket(nullptr, false);
  for (int i = 0; g_cvarTable[i].name != nullptr; ++i) {
    g_cvarTable[i] = kBuiltInVariables.records[i];
  }
}

void EngineTest::SetUp() {
  ResetPluginState();
  engine.reset();
  engine = std::make_unique<unit::Rig>(EngineOptions());
}

void EngineTest::TearDown() {
  // Errors live in the rig, so they are read before it is destroyed.
  for (const std::string& error : engine->Errors()) ADD_FAILURE() << "engine: " << error;
  engine.reset();
  // Runs after the engine is gone, so no global keeps pointing into it for the next test.
  ResetPluginState();
}

void PluginTest::SetUp() {
  EngineTest::SetUp();
  if (TextMsgAtLoad()) engine->RegisterTextMsg();
  // Stays 0 when TextMsgAtLoad is false, since nothing is registered yet.
  textMsgId = engine->TextMsgId();
  engine->LoadPlugin();
  engine->StartLevel();
  // Drops the calls made by loading and level start, so tests count only their own.
  engine->ClearRecords();
}

edict_t* PluginTest::Join(int index, const char* name, bool bot) {
  edict_t* player = engine->AddPlayer(index, name, bot);
  engine->CallPre(&DLL_FUNCTIONS::pfnClientPutInServer, player);
  // The name in this text does not rename him: the engine keeps the one given to AddPlayer.
  UserInfo(player, "\\name\\x");
  Think(player);
  return player;
}

META_RES PluginTest::Command(edict_t* player, const std::vector<std::string>& args) {
  engine->SetCommand(args);
  return engine->CallPre(&DLL_FUNCTIONS::pfnClientCommand, player);
}

META_RES PluginTest::Think(edict_t* player) {
  return engine->CallPost(&DLL_FUNCTIONS::pfnPlayerPostThink, player);
}

META_RES PluginTest::Jump(edict_t* player, bool pressed) {
  usercmd_t cmd{};
  cmd.buttons = pressed ? IN_JUMP : 0;
  return engine->CallPre(&DLL_FUNCTIONS::pfnCmdStart, static_cast<const edict_t*>(player),
                         static_cast<const usercmd_t*>(&cmd), 0u);
}

META_RES PluginTest::UserInfo(edict_t* player, const char* info) {
  engine->SetUserInfo(player, info);
  // The hook takes writable text, so it gets a copy with its terminator: the 7 characters Join
  // passes need 8 bytes.
  std::vector<char> buffer(info, info + strlen(info) + 1);
  return engine->CallPre(&DLL_FUNCTIONS::pfnClientUserInfoChanged, player, buffer.data());
}
