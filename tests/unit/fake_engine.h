// A small stand-in for the engine and the Metamod host, just large enough to
// run the plugin's own functions. Where the real engine would end the server
// or read garbage, the fake records an error instead; the test fixture fails
// every test that leaves one.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sdk/metamod.h"

// The plugin's exported entry points: no header of the plugin declares them,
// since a host finds them by name.
extern "C" {
void KAZ_ENGINE_CALL GiveFnptrsToDll(enginefuncs_t* engine, globalvars_t* globals);
int Meta_Query(const char* interfaceVersion, plugin_info_t** info, mutil_funcs_t* util);
int Meta_Attach(PLUG_LOADTIME now, META_FUNCTIONS* functions, meta_globals_t* globals,
                gamedll_funcs_t* game);
int Meta_Detach(PLUG_LOADTIME now, PL_UNLOAD_REASON reason);
}

namespace fake {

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

class FakeEngine {
 public:
  struct Options {
    int maxClients = 8;
    int extraEntities = 32;
    // On x86_64: put the string pool more than 2 GiB away from the program's
    // own texts, as 64-bit engines may.
    bool farStringPool = false;
  };

  explicit FakeEngine(Options options);
  FakeEngine() : FakeEngine(Options()) {}
  ~FakeEngine();
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  // What the engine and the host hand the plugin.
  enginefuncs_t* EngineTable() { return engineTable_.get(); }
  globalvars_t* Globals() { return &globals_; }
  mutil_funcs_t* Utilities() { return &utilities_; }
  meta_globals_t* MetaGlobals() { return &metaGlobals_; }

  // The host's start-up sequence, in the host's order; the fake keeps the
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

  // Level start (the game's precaches are allowed only then) and level end.
  void StartLevel();
  void EndLevel();
  // The physics pass: entities flagged FL_KILLME are freed.
  void FreeFlaggedEntities();

  // World.
  edict_t* Edict(int index);
  edict_t* AddPlayer(int index, const char* name, bool bot = false);
  void SetName(edict_t* player, const char* name);
  // The user info the engine holds for a client (empty until set).
  void SetUserInfo(const edict_t* player, const char* info);
  edict_t* CreateEntity(const char* className);
  string_t AllocText(const char* text);
  // A string_t as the engine reads it; records an error for an offset that
  // reaches no text of the engine's.
  std::string Text(string_t offset);
  void SetTime(float time) { globals_.time = time; }
  void SetDeathmatch(float value) { globals_.deathmatch = value; }

  // Answers the plugin gets.
  void SetUserMsgId(int id) { textMsgId_ = id; }
  void SetVariable(const std::string& name, const std::string& text) { variables_[name] = text; }
  void RemoveVariable(const std::string& name) { variables_.erase(name); }
  void SetCommand(std::vector<std::string> args, bool nullWhenMissing = false);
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
  // True for a pointer into the engine's string pool.
  bool InStringPool(const char* p) const { return p >= pool_ && p < pool_ + poolUsed_; }
  const std::vector<std::string>& CreatedClasses() const { return createdClasses_; }
  const std::vector<int>& EntityIndexRequests() const { return entityIndexRequests_; }
  const std::vector<std::string>& VariableRequests() const { return variableRequests_; }
  const std::vector<std::string>& InfoKeyRequests() const { return infoKeyRequests_; }
  const std::vector<int>& ArgvRequests() const { return argvRequests_; }
  const std::vector<UserMsgIdRequest>& UserMsgIdRequests() const { return userMsgIdRequests_; }
  const std::vector<std::string>& Errors() const { return errors_; }
  void ClearErrors() { errors_.clear(); }
  const std::vector<std::string>& ConsoleLines() const { return consoleLines_; }

  // Called by the fake's engine functions.
  void Error(const std::string& what) { errors_.push_back(what); }
  int PrecacheModel(const char* path);
  void SetModel(edict_t* e, const char* path);
  edict_t* CreateNamedEntity(string_t className);
  void SetOrigin(edict_t* e, const float* origin);
  void MessageBegin(int dest, int type, const float* origin, edict_t* to);
  void MessageEnd();
  void WriteByte(int value);
  void WriteShort(int value);
  void WriteString(const char* text);
  void CVarRegister(cvar_t* variable);
  const char* CVarGetString(const char* name);
  int AllocString(const char* text);
  int EntOffsetOfPEntity(const edict_t* e);
  int IndexOfEdict(const edict_t* e);
  edict_t* PEntityOfEntIndex(int index);
  const char* CmdArgv(int i);
  void SetView(const edict_t* client, const edict_t* view);
  char* InfoKeyValue(char* infobuffer, const char* key);
  char* GetInfoKeyBuffer(edict_t* e);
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
  // -1 for a pointer that is not one of the engine's edicts.
  int EdictIndex(const edict_t* e) const;
  bool IsClientIndex(int index) const { return index >= 1 && index <= globals_.maxClients; }

  Options options_;
  // Per client index, the "\\key\\value" text pfnGetInfoKeyBuffer hands out.
  std::vector<std::string> userInfo_;
  int maxEdicts_;
  int edictsInUse_;
  std::unique_ptr<edict_t[]> edicts_;
  std::unique_ptr<enginefuncs_t> engineTable_;
  globalvars_t globals_{};
  mutil_funcs_t utilities_{};
  meta_globals_t metaGlobals_{};
  DLL_FUNCTIONS preHooks_{};
  DLL_FUNCTIONS postHooks_{};

  char* pool_;
  size_t poolSize_;
  size_t poolUsed_;
  bool poolMapped_;

  bool loading_ = false;
  std::vector<std::string> precached_;
  std::vector<const char*> precachePointers_;
  std::vector<std::string> allocatedTexts_;
  std::set<std::string> gameClasses_;
  std::map<std::string, std::string> variables_;
  std::vector<std::string> args_;
  bool argsNullWhenMissing_ = false;
  int textMsgId_ = 0;
  bool allocStringFails_ = false;
  bool messageOpen_ = false;
  Message openMessage_{};
  std::string infoValue_;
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
  std::vector<std::string> errors_;
  std::vector<std::string> consoleLines_;
};

}  // namespace fake
