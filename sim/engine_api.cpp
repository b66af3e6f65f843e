// The engine's function table: C callbacks that find their Engine through the
// current context. Slots the plugin is not expected to call trap loudly.
#include <cstring>
#include <utility>

#include "sim/context.h"
#include "sim/engine.h"

namespace sim {

namespace {

// The context is read again on every call, so a callback acts on whichever engine is current at
// that moment. The pointer is followed without a test: a context with an engine must be in place
// before anyone calls through the table.
Engine& E() {
  return *Current().engine;
}

SIM_CALLBACK int PrecacheModel(const char* path) {
  // Here and in the callbacks below the count comes before the work, so a call is counted even if
  // the engine's method does not return normally.
  E().countCall(slot::PrecacheModel);
  return E().precacheModel(path);
}
SIM_CALLBACK void SetModel(edict_t* e, const char* path) {
  E().countCall(slot::SetModel);
  E().setModel(e, path);
}
SIM_CALLBACK edict_t* CreateNamedEntity(string_t className) {
  E().countCall(slot::CreateNamedEntity);
  return E().createNamedEntity(className);
}
SIM_CALLBACK void SetOrigin(edict_t* e, const float* origin) {
  E().countCall(slot::SetOrigin);
  E().setOrigin(e, origin);
}
SIM_CALLBACK void MessageBegin(int dest, int type, const float* origin, edict_t* to) {
  E().countCall(slot::MessageBegin);
  E().messageBegin(dest, type, origin, to);
}
SIM_CALLBACK void MessageEnd() {
  E().countCall(slot::MessageEnd);
  E().messageEnd();
}
SIM_CALLBACK void WriteByte(int value) {
  E().countCall(slot::WriteByte);
  E().writeByte(value);
}
SIM_CALLBACK void WriteShort(int value) {
  E().countCall(slot::WriteShort);
  E().writeShort(value);
}
SIM_CALLBACK void WriteString(const char* text) {
  E().countCall(slot::WriteString);
  E().writeString(text);
}
SIM_CALLBACK void CVarRegister(cvar_t* variable) {
  E().countCall(slot::CVarRegister);
  E().cvarRegister(variable);
}
SIM_CALLBACK const char* CVarGetString(const char* name) {
  E().countCall(slot::CVarGetString);
  return E().cvarGetString(name);
}
SIM_CALLBACK int AllocString(const char* text) {
  E().countCall(slot::AllocString);
  return E().allocString(text);
}
SIM_CALLBACK int EntOffsetOfPEntity(const edict_t* e) {
  E().countCall(slot::EntOffsetOfPEntity);
  return E().entOffsetOfPEntity(e);
}
SIM_CALLBACK int IndexOfEdict(const edict_t* e) {
  E().countCall(slot::IndexOfEdict);
  return E().indexOfEdict(e);
}
SIM_CALLBACK edict_t* PEntityOfEntIndex(int index) {
  E().countCall(slot::PEntityOfEntIndex);
  return E().pEntityOfEntIndex(index);
}
SIM_CALLBACK int RegUserMsg(const char* name, int size) {
  E().countCall(slot::RegUserMsg);
  return E().regUserMsg(name, size);
}
SIM_CALLBACK const char* CmdArgs() {
  E().countCall(slot::Cmd_Args);
  return E().cmdArgs();
}
SIM_CALLBACK const char* CmdArgv(int i) {
  E().countCall(slot::Cmd_Argv);
  return E().cmdArgv(i);
}
SIM_CALLBACK int CmdArgc() {
  E().countCall(slot::Cmd_Argc);
  return E().cmdArgc();
}
SIM_CALLBACK void SetView(const edict_t* client, const edict_t* view) {
  E().countCall(slot::SetView);
  E().setView(client, view, ViewSetter::Plugin);
}
SIM_CALLBACK edict_t* CreateFakeClient(const char* name) {
  E().countCall(slot::CreateFakeClient);
  return E().createFakeClient(name);
}
SIM_CALLBACK char* GetInfoKeyBuffer(edict_t* e) {
  E().countCall(slot::GetInfoKeyBuffer);
  return E().getInfoKeyBuffer(e);
}
SIM_CALLBACK char* InfoKeyValue(char* buffer, const char* key) {
  E().countCall(slot::InfoKeyValue);
  return E().infoKeyValue(buffer, key);
}
SIM_CALLBACK void GetGameDir(char* folder) {
  E().countCall(slot::GetGameDir);
  E().getGameDir(folder);
}
SIM_CALLBACK cvar_t* CVarGetPointer(const char* name) {
  E().countCall(slot::CVarGetPointer);
  return E().cvarGetPointer(name);
}

// One trap per slot, so the error names the slot that was called. Callers
// pass arguments we ignore (cdecl: the caller cleans up) and may read a
// result, hence the zero.
template <int Slot>
SIM_CALLBACK intptr_t Trap() {
  // Counted like a real callback, so the slot's count shows the call as well as the trap's report.
  // The return below matters only if trap() comes back.
  E().countCall(Slot);
  E().trap(Slot);
  return 0;
}

// The index sequence unfolds into one assignment per slot: slots[0] gets Trap<0>, slots[1] gets
// Trap<1>, and so on up to slots[157]. The cast is needed because a trap's signature is not the
// slot type's.
template <std::size_t... Slots>
void FillTraps(engine_slot_t (&slots)[kHostEngineSlots], std::index_sequence<Slots...>) {
  ((slots[Slots] = reinterpret_cast<engine_slot_t>(&Trap<static_cast<int>(Slots)>)), ...);
}

}  // namespace

// Builds the table in two passes: every slot gets its trap, then the supported ones are replaced.
// The order matters, as filling the traps later would wipe out the real callbacks.
HostEngineTable MakeEngineTable() {
  engine_slot_t slots[kHostEngineSlots];
  FillTraps(slots, std::make_index_sequence<kHostEngineSlots>());
  HostEngineTable table;
  // The copy covers the shared slots and the host's extension in one go. It relies on the size
  // assertion in engine_slots.h, which proves the struct to be exactly kHostEngineSlots pointers
  // with no padding.
  std::memcpy(&table, slots, sizeof(table));
  enginefuncs_t& t = table.shared;
  // Assigning through the named fields lets the compiler check each signature, which the casts in
  // FillTraps() cannot do. A slot not assigned here keeps its trap: slot 1, for instance, lies
  // between PrecacheModel and SetModel and reports itself as 1. A new callback needs its slot
  // constant, its offset assertion and a line here.
  t.pfnPrecacheModel = PrecacheModel;
  t.pfnSetModel = SetModel;
  t.pfnCreateNamedEntity = CreateNamedEntity;
  t.pfnSetOrigin = SetOrigin;
  t.pfnMessageBegin = MessageBegin;
  t.pfnMessageEnd = MessageEnd;
  t.pfnWriteByte = WriteByte;
  t.pfnWriteShort = WriteShort;
  t.pfnWriteString = WriteString;
  t.pfnCVarRegister = CVarRegister;
  t.pfnCVarGetString = CVarGetString;
  t.pfnAllocString = AllocString;
  t.pfnEntOffsetOfPEntity = EntOffsetOfPEntity;
  t.pfnIndexOfEdict = IndexOfEdict;
  t.pfnPEntityOfEntIndex = PEntityOfEntIndex;
  t.pfnRegUserMsg = RegUserMsg;
  t.pfnCmd_Args = CmdArgs;
  t.pfnCmd_Argv = CmdArgv;
  t.pfnCmd_Argc = CmdArgc;
  t.pfnSetView = SetView;
  t.pfnCreateFakeClient = CreateFakeClient;
  t.pfnGetInfoKeyBuffer = GetInfoKeyBuffer;
  t.pfnInfoKeyValue = InfoKeyValue;
  t.pfnGetGameDir = GetGameDir;
  t.pfnCVarGetPointer = CVarGetPointer;
  return table;
}

}  // namespace sim
