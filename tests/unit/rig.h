// The simulated engine, reached the way the plugin's own functions need it:
// the plugin gets the engine's table with a recording step in front of the
// slots it uses, so tests see every call and its arguments while every answer
// and every fatal error comes from sim::Engine (and, for console variables,
// from sim::MetamodHost). Hook dispatch and the user message id lookup, which
// the host does only for plugins it loaded itself, are the small part kept here.
#pragma once

#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sdk/metamod.h"
#include "sim/engine.h"
#include "sim/engine_kind.h"
#include "sim/game.h"
#include "sim/metamod_host.h"
#include "sim/transcript.h"

// The plugin's exported entry points: no header of the plugin declares them,
// since a host finds them by name.
extern "C" {
void KAZ_ENGINE_CALL GiveFnptrsToDll(enginefuncs_t* engine, globalvars_t* globals);
int Meta_Query(const char* interfaceVersion, plugin_info_t** info, mutil_funcs_t* util);
int Meta_Attach(PLUG_LOADTIME now, META_FUNCTIONS* functions, meta_globals_t* globals,
                gamedll_funcs_t* game);
int Meta_Detach(PLUG_LOADTIME now, PL_UNLOAD_REASON reason);
}

namespace unit {

// The engine and host operations the plugin may call, one counter each.
enum class Call {
  kPrecacheModel,
  kSetModel,
  kCreateNamedEntity,
  kSetOrigin,
  kMessageBegin,
  kMessageEnd,
  kWriteByte,
  kWriteShort,
  kWriteString,
  kCVarRegister,
  kCVarGetString,
  kAllocString,
  kEntOffsetOfPEntity,
  kIndexOfEdict,
  kPEntityOfEntIndex,
  kCmdArgv,
  kSetView,
  kInfoKeyValue,
  kGetInfoKeyBuffer,
  kGetUserMsgID,
  kCount,
};

struct Field {
  enum Kind { kByte, kShort, kString };
  Kind kind;
  int value;         // byte and short
  std::string text;  // string
};

struct Message {
  int dest;
  int type;
  bool hasOrigin;
  const edict_t* to;
  bool toBot;
  std::vector<Field> fields;
  int sequence;  // order among messages and view changes

  // The message's one string field, or "" if it has none.
  std::string Text() const;
};

struct ViewChange {
  const edict_t* client;
  const edict_t* view;
  int sequence;  // order among messages and view changes
};

struct RegisteredVariable {
  cvar_t* record;  // the address the plugin handed over
  std::string name;
  std::string defaultText;
  int flags;
  float value;
};

// What an entity looked like when the plugin set its model.
struct SetModelCall {
  edict_t* entity;
  std::string path;
  entvars_t varsAtCall;
};

struct UserMsgIdRequest {
  plugin_info_t* plugin;
  std::string name;
  int* size;
};

class Rig {
 public:
  struct Options {
    int maxClients = 8;
    int extraEntities = 32;
    // The engine whose rules apply: KAZ_UNIT_ENGINE ("hlds", "xash3d"), as
    // ctest runs the suite once per engine; HLDS when unset.
    sim::EngineKind engine = EngineFromEnvironment();
  };
  static sim::EngineKind EngineFromEnvironment();

  explicit Rig(Options options);
  Rig() : Rig(Options()) {}
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  sim::Engine& Sim() { return engine_; }
  sim::MetamodHost& Host() { return host_; }

  // What the engine and the host hand the plugin.
  enginefuncs_t* EngineTable() { return &table_.shared; }
  globalvars_t* Globals() { return &engine_.globals(); }
  mutil_funcs_t* Utilities() { return &utilities_; }
  meta_globals_t* MetaGlobals() { return &metaGlobals_; }

  // The host's start-up sequence, in the host's order; the rig keeps the
  // two hook tables it obtained.
  void LoadPlugin();
  const DLL_FUNCTIONS& PreHooks() const { return preHooks_; }
  const DLL_FUNCTIONS& PostHooks() const { return postHooks_; }

  // Runs a hook as the host dispatches it: the result code starts unset, and
  // a hook that leaves it unset is an error.
  template <typename... Params, typename... Args>
  META_RES CallPre(void (*DLL_FUNCTIONS::*slot)(Params...), Args... args) {
    return Dispatch(preHooks_.*slot, args...);
  }
  template <typename... Params, typename... Args>
  META_RES CallPost(void (*DLL_FUNCTIONS::*slot)(Params...), Args... args) {
    return Dispatch(postHooks_.*slot, args...);
  }

  struct PackAnswer {
    int returned;
    META_RES mres;
  };
  // The post hook of pfnAddToFullPack after the game answered `gameAnswer`;
  // `status` is the highest code reported so far for this event.
  PackAnswer AddToFullPack(entity_state_t* state, edict_t* ent, edict_t* host, int gameAnswer,
                           META_RES status = MRES_IGNORED, int overrideAnswer = 0);

  // The engine ends a running level and starts the next; the plugin sees
  // ServerActivate while the level loads.
  void StartLevel();
  // The physics pass: entities flagged FL_KILLME are freed.
  void FreeFlaggedEntities() { engine_.runPhysics(); }

  // The game registers "TextMsg" (PluginTest does so before loading).
  void RegisterTextMsg();
  // 0 until the game registered it.
  int TextMsgId() const;

  // World.
  edict_t* Edict(int index);
  // A client in slot `index`, connected and put in the server by the engine
  // and the game; the plugin has seen nothing of him.
  edict_t* AddPlayer(int index, const char* name, bool bot = false);
  // The game sets a player's name itself: the engine's limits on names do
  // not apply.
  void SetName(edict_t* player, const char* name) { player->v.netname = AllocText(name); }
  // The user info the engine holds for a connected client, as a whole but
  // for his name, which stays the engine's (AddPlayer, SetName); ignored for
  // anything else, as a test may hand any entity's info to the game.
  void SetUserInfo(const edict_t* player, const char* info);
  // An entity of the level's own, spawned by the game.
  edict_t* CreateEntity(const char* className);
  string_t AllocText(const char* text) { return engine_.internString(text); }
  // A string_t as the engine reads it; an offset that reaches no text of the
  // engine's is the engine's error.
  std::string Text(string_t offset);
  void SetTime(float time) { engine_.globals().time = time; }
  void SetDeathmatch(float value);
  // The engine's own answers, asked by a test (not recorded).
  int IndexOfEdict(const edict_t* e) { return engine_.indexOfEdict(e); }
  edict_t* PEntityOfEntIndex(int index) { return engine_.pEntityOfEntIndex(index); }
  // True for a pointer into the engine's string pool.
  bool InStringPool(const char* p) const;

  // Console variables as another part of the server set them.
  void SetVariable(const std::string& name, const std::string& text);
  void RemoveVariable(const std::string& name);
  // The line the client typed, as arguments; `nullWhenMissing` stands for an
  // engine whose pfnCmd_Argv answers null past the last argument.
  void SetCommand(const std::vector<std::string>& args, bool nullWhenMissing = false);
  // pfnAllocString answers 0, as when the pool is exhausted.
  void SetAllocStringFails(bool fails) { allocStringFails_ = fails; }
  void SetGameKnowsClass(const std::string& className, bool known);

  // What the plugin did.
  int Count(Call call) const { return counts_[static_cast<int>(call)]; }
  int TotalCalls() const;
  void ClearRecords();
  const std::vector<Message>& Messages() const { return messages_; }
  const std::vector<ViewChange>& Views() const { return views_; }
  const std::vector<RegisteredVariable>& Registered() const { return registered_; }
  const std::vector<SetModelCall>& ModelCalls() const { return modelCalls_; }
  // The pointers precache calls were given, and the texts pfnAllocString copied.
  const std::vector<const char*>& PrecachePointers() const { return precachePointers_; }
  const std::vector<std::string>& AllocatedTexts() const { return allocatedTexts_; }
  const std::vector<std::string>& CreatedClasses() const { return createdClasses_; }
  const std::vector<int>& EntityIndexRequests() const { return entityIndexRequests_; }
  const std::vector<std::string>& VariableRequests() const { return variableRequests_; }
  const std::vector<std::string>& InfoKeyRequests() const { return infoKeyRequests_; }
  const std::vector<int>& ArgvRequests() const { return argvRequests_; }
  const std::vector<UserMsgIdRequest>& UserMsgIdRequests() const { return userMsgIdRequests_; }
  // The engine's errors (fatal ones marked) and the host's.
  std::vector<std::string> Errors() const;

  // The recording step of each slot (rig.cpp).
  void Error(const std::string& what) { hostErrors_.push_back(what); }
  void Record(Call call) { ++counts_[static_cast<int>(call)]; }
  bool InEdictTable(const edict_t* e) const;
  void RecordPrecache(const char* path) { precachePointers_.push_back(path); }
  void RecordSetModel(edict_t* e, const char* path);
  void RecordCreate(string_t className);
  void RecordMessageBegin(int dest, int type, const float* origin, edict_t* to);
  void RecordField(Field field) { openMessage_.fields.push_back(std::move(field)); }
  void RecordMessageEnd();
  void RecordCvar(const cvar_t* variable);
  void RecordVariableRequest(const char* name);
  bool RecordAlloc(const char* text);  // false when the rig makes it fail
  void RecordIndexRequest(int index) { entityIndexRequests_.push_back(index); }
  bool RecordArgv(int i);  // false when the rig answers null
  void RecordView(const edict_t* client, const edict_t* view);
  void RecordInfoKey(const char* key);
  int GetUserMsgID(plugin_info_t* plugin, const char* name, int* size);

 private:
  template <typename... Params, typename... Args>
  META_RES Dispatch(void (*hook)(Params...), Args... args) {
    if (hook == nullptr) {
      Error("the plugin hooks no such event");
      return MRES_UNSET;
    }
    BeforeHook();
    hook(args...);
    return AfterHook();
  }
  void BeforeHook();
  META_RES AfterHook();

  sim::Transcript transcript_;
  sim::ErrorLog errors_{transcript_};
  sim::Engine engine_;
  sim::Game game_;
  sim::MetamodHost host_;
  sim::HostEngineTable table_{};
  mutil_funcs_t utilities_{};
  meta_globals_t metaGlobals_{};
  DLL_FUNCTIONS preHooks_{};
  DLL_FUNCTIONS postHooks_{};

  std::set<std::string> unknownClasses_;
  std::deque<cvar_t> ownVariables_;
  std::deque<std::string> ownTexts_;
  bool argsNullWhenMissing_ = false;
  bool allocStringFails_ = false;
  bool messageOpen_ = false;
  Message openMessage_{};
  int sequence_ = 0;

  int counts_[static_cast<int>(Call::kCount)] = {};
  std::vector<Message> messages_;
  std::vector<ViewChange> views_;
  std::vector<RegisteredVariable> registered_;
  std::vector<SetModelCall> modelCalls_;
  std::vector<std::string> createdClasses_;
  std::vector<int> entityIndexRequests_;
  std::vector<std::string> variableRequests_;
  std::vector<std::string> infoKeyRequests_;
  std::vector<int> argvRequests_;
  std::vector<UserMsgIdRequest> userMsgIdRequests_;
  std::vector<const char*> precachePointers_;
  std::vector<std::string> allocatedTexts_;
  std::vector<std::string> hostErrors_;
};

}  // namespace unit
