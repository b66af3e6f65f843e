// Counting guards around a loaded plugin: every hook in its two tables is
// replaced by a guard that marks the plugin running, and every engine and
// host function it can call by a guard that marks the engine running, so the
// heap counter tells the plugin's own allocations from the simulation's.
#pragma once

#include <cstddef>
#include <set>

#include "sim/server.h"
#include "tests/alloc/heap_counter.h"

namespace alloc {

template <typename Table, typename Field>
int SlotOf(Field Table::*field) {
  static const Table probe{};
  return static_cast<int>(
      (reinterpret_cast<const char*>(&(probe.*field)) - reinterpret_cast<const char*>(&probe)) /
      static_cast<std::ptrdiff_t>(sizeof(void*)));
}

template <auto Field, int Phase>
struct HookGuard;

template <typename R, typename... A, R (*DLL_FUNCTIONS::*Field)(A...), int Phase>
struct HookGuard<Field, Phase> {
  static inline R (*original)(A...) = nullptr;
  static R Call(A... args) {
    PluginScope scope(Phase, SlotOf(Field));
    return original(args...);
  }
};

template <auto Field>
struct EngineGuard;

template <typename Table, typename R, typename... A, R (*Table::*Field)(A...)>
struct EngineGuard<Field> {
  static inline R (*original)(A...) = nullptr;
  SIM_CALLBACK static R Call(A... args) {
    EngineScope scope;
    return original(args...);
  }
};

// Puts the guard in place of a non-null entry; `guards` collects every guard
// function so that a test can tell whether a table holds anything unguarded.
template <auto Field, int Phase>
void GuardHook(DLL_FUNCTIONS& table, std::set<const void*>& guards) {
  using G = HookGuard<Field, Phase>;
  guards.insert(reinterpret_cast<const void*>(&G::Call));
  if (table.*Field == nullptr || table.*Field == &G::Call) return;
  G::original = table.*Field;
  table.*Field = &G::Call;
}

template <auto Field, typename Table>
void GuardEngine(Table& table) {
  using G = EngineGuard<Field>;
  if (table.*Field == &G::Call) return;
  G::original = table.*Field;
  table.*Field = &G::Call;
}

// Before the plugin is loaded: it copies the engine table it is handed.
inline void GuardEngineTable(sim::Server& s) {
  // The engine builds its table once and hands copies out; the guards go
  // into the original so that every copy carries them.
  auto& t = const_cast<sim::HostEngineTable&>(s.engine().table()).shared;
  GuardEngine<&enginefuncs_t::pfnPrecacheModel>(t);
  GuardEngine<&enginefuncs_t::pfnSetModel>(t);
  GuardEngine<&enginefuncs_t::pfnCreateNamedEntity>(t);
  GuardEngine<&enginefuncs_t::pfnSetOrigin>(t);
  GuardEngine<&enginefuncs_t::pfnMessageBegin>(t);
  GuardEngine<&enginefuncs_t::pfnMessageEnd>(t);
  GuardEngine<&enginefuncs_t::pfnWriteByte>(t);
  GuardEngine<&enginefuncs_t::pfnWriteShort>(t);
  GuardEngine<&enginefuncs_t::pfnWriteString>(t);
  GuardEngine<&enginefuncs_t::pfnCVarRegister>(t);
  GuardEngine<&enginefuncs_t::pfnCVarGetString>(t);
  GuardEngine<&enginefuncs_t::pfnAllocString>(t);
  GuardEngine<&enginefuncs_t::pfnEntOffsetOfPEntity>(t);
  GuardEngine<&enginefuncs_t::pfnIndexOfEdict>(t);
  GuardEngine<&enginefuncs_t::pfnPEntityOfEntIndex>(t);
  GuardEngine<&enginefuncs_t::pfnRegUserMsg>(t);
  GuardEngine<&enginefuncs_t::pfnCmd_Args>(t);
  GuardEngine<&enginefuncs_t::pfnCmd_Argv>(t);
  GuardEngine<&enginefuncs_t::pfnCmd_Argc>(t);
  GuardEngine<&enginefuncs_t::pfnSetView>(t);
  GuardEngine<&enginefuncs_t::pfnCreateFakeClient>(t);
  GuardEngine<&enginefuncs_t::pfnGetInfoKeyBuffer>(t);
  GuardEngine<&enginefuncs_t::pfnInfoKeyValue>(t);
  GuardEngine<&enginefuncs_t::pfnCVarGetPointer>(t);
  GuardEngine<&mutil_funcs_t::pfnGetUserMsgID>(s.host().utilFuncs());
}

template <int Phase>
void GuardTable(DLL_FUNCTIONS& t, std::set<const void*>& guards) {
  GuardHook<&DLL_FUNCTIONS::pfnGameInit, Phase>(t, guards);
  GuardHook<&DLL_FUNCTIONS::pfnSpawn, Phase>(t, guards);
  GuardHook<&DLL_FUNCTIONS::pfnClientConnect, Phase>(t, guards);
  GuardHook<&DLL_FUNCTIONS::pfnClientDisconnect, Phase>(t, guards);
  GuardHook<&DLL_FUNCTIONS::pfnClientPutInServer, Phase>(t, guards);
  GuardHook<&DLL_FUNCTIONS::pfnClientCommand, Phase>(t, guards);
  GuardHook<&DLL_FUNCTIONS::pfnClientUserInfoChanged, Phase>(t, guards);
  GuardHook<&DLL_FUNCTIONS::pfnServerActivate, Phase>(t, guards);
  GuardHook<&DLL_FUNCTIONS::pfnServerDeactivate, Phase>(t, guards);
  GuardHook<&DLL_FUNCTIONS::pfnPlayerPreThink, Phase>(t, guards);
  GuardHook<&DLL_FUNCTIONS::pfnPlayerPostThink, Phase>(t, guards);
  GuardHook<&DLL_FUNCTIONS::pfnStartFrame, Phase>(t, guards);
  GuardHook<&DLL_FUNCTIONS::pfnSetupVisibility, Phase>(t, guards);
  GuardHook<&DLL_FUNCTIONS::pfnAddToFullPack, Phase>(t, guards);
  GuardHook<&DLL_FUNCTIONS::pfnCmdStart, Phase>(t, guards);
  GuardHook<&DLL_FUNCTIONS::pfnCmdEnd, Phase>(t, guards);
}

// After attach: the host reads a plugin's hook tables at every dispatch.
// Returns the game slots of each phase that hold a hook but no guard.
inline std::set<int> GuardHookTables(sim::Plugin& plugin) {
  std::set<const void*> guards;
  DLL_FUNCTIONS* tables[2] = {const_cast<DLL_FUNCTIONS*>(&plugin.preTable()),
                              const_cast<DLL_FUNCTIONS*>(&plugin.postTable())};
  GuardTable<0>(*tables[0], guards);
  GuardTable<1>(*tables[1], guards);
  std::set<int> unguarded;
  for (int phase = 0; phase < 2; ++phase) {
    const auto* slots = reinterpret_cast<const game_slot_t*>(tables[phase]);
    for (int slot = 0; slot < kGameTableSize; ++slot) {
      const auto entry = reinterpret_cast<const void*>(slots[slot]);
      if (entry != nullptr && guards.count(entry) == 0) unguarded.insert(phase * 100 + slot);
    }
  }
  return unguarded;
}

}  // namespace alloc
