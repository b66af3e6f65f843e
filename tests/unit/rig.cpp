/*
 * Builds a simulated engine, game and host, and puts counting callbacks in front of the engine
 * functions the plugin uses. A plugin call lands in a free callback, which finds the current rig
 * through a global pointer, records the call and its arguments, and then passes it to the engine,
 * or to the host for variable registration. In the other direction the rig loads the plugin, keeps
 * its hook tables and dispatches events into them with the result code reset. Tests read the
 * records afterwards, and the errors of engine and rig come out as one list.
 */
#include "tests/unit/rig.h"

#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "sim/context.h"
#include "sim/user_info.h"

namespace unit {

namespace {

// The engine table holds plain function pointers that carry no context, so the callbacks reach
// their rig through this. The constructor sets it and the destructor clears it; a callback that
// runs with no rig alive would dereference null.
Rig* g_rig = nullptr;

Rig& R() {
  return *g_rig;
}

// The engine's own slot behind each recording step.
const enginefuncs_t& Engine() {
  // This must be the engine's own table, not the rig's copy: the copy holds the callbacks below,
  // and they would call themselves without end.
  return R().Sim().table().shared;
}

// The callbacks share one pattern: count, keep the arguments, then forward. Recording comes first,
// so a call is on record whatever the engine then makes of it.
SIM_CALLBACK int PrecacheModel(const char* path) {
  R().Record(Call::kPrecacheModel);
  R().RecordPrecache(path);
  return Engine().pfnPrecacheModel(path);
}
SIM_CALLBACK void SetModel(edict_t* e, const char* path) {
  R().Record(Call::kSetModel);
  // Copies the entity's variables as the plugin left them, so it has to run before the engine acts
  // on the model.
  R().RecordSetModel(e, path);
  Engine().pfnSetModel(e, path);
}
SIM_CALLBACK edict_t* CreateNamedEntity(string_t className) {
  R().Record(Call::kCreateNamedEntity);
  R().RecordCreate(className);
  return Engine().pfnCreateNamedEntity(className);
}
SIM_CALLBACK void SetOrigin(edict_t* e, const float* origin) {
  R().Record(Call::kSetOrigin);
  Engine().pfnSetOrigin(e, origin);
}
SIM_CALLBACK void MessageBegin(int dest, int type, const float* origin, edict_t* to) {
  R().Record(Call::kMessageBegin);
  R().RecordMessageBegin(dest, type, origin, to);
  Engine().pfnMessageBegin(dest, type, origin, to);
}
SIM_CALLBACK void MessageEnd() {
  R().Record(Call::kMessageEnd);
  R().RecordMessageEnd();
  Engine().pfnMessageEnd();
}
SIM_CALLBACK void WriteByte(int value) {
  R().Record(Call::kWriteByte);
  R().RecordField({Field::kByte, value, ""});
  Engine().pfnWriteByte(value);
}
SIM_CALLBACK void WriteShort(int value) {
  R().Record(Call::kWriteShort);
  R().RecordField({Field::kShort, value, ""});
  Engine().pfnWriteShort(value);
}
SIM_CALLBACK void WriteString(const char* text) {
  R().Record(Call::kWriteString);
  // A null text is recorded as an empty one because std::string cannot be built from null; the
  // engine still receives the null itself.
  R().RecordField({Field::kString, 0, text != nullptr ? text : ""});
  Engine().pfnWriteString(text);
}
SIM_CALLBACK void CVarRegister(cvar_t* variable) {
  R().Record(Call::kCVarRegister);
  R().RecordCvar(variable);
  // The host registers a copy of its own and never writes the plugin's record.
  R().Host().cvarRegister(variable);
}
SIM_CALLBACK const char* CVarGetString(const char* name) {
  R().Record(Call::kCVarGetString);
  R().RecordVariableRequest(name);
  return Engine().pfnCVarGetString(name);
}
SIM_CALLBACK int AllocString(const char* text) {
  R().Record(Call::kAllocString);
  // A simulated failure answers 0 without reaching the engine, yet the text is already listed as
  // requested.
  if (!R().RecordAlloc(text)) return 0;
  return Engine().pfnAllocString(text);
}
SIM_CALLBACK int EntOffsetOfPEntity(const edict_t* e) {
  R().Record(Call::kEntOffsetOfPEntity);
  return Engine().pfnEntOffsetOfPEntity(e);
}
SIM_CALLBACK int IndexOfEdict(const edict_t* e) {
  R().Record(Call::kIndexOfEdict);
  return Engine().pfnIndexOfEdict(e);
}
SIM_CALLBACK edict_t* PEntityOfEntIndex(int index) {
  R().Record(Call::kPEntityOfEntIndex);
  R().RecordIndexRequest(index);
  return Engine().pfnPEntityOfEntIndex(index);
}
SIM_CALLBACK const char* CmdArgv(int i) {
  R().Record(Call::kCmdArgv);
  if (!R().RecordArgv(i)) return nullptr;
  return Engine().pfnCmd_Argv(i);
}
SIM_CALLBACK void SetView(const edict_t* client, const edict_t* view) {
  R().Record(Call::kSetView);
  R().RecordView(client, view);
  Engine().pfnSetView(client, view);
}
SIM_CALLBACK char* InfoKeyValue(char* infobuffer, const char* key) {
  R().Record(Call::kInfoKeyValue);
  R().RecordInfoKey(key);
  return Engine().pfnInfoKeyValue(infobuffer, key);
}
SIM_CALLBACK char* GetInfoKeyBuffer(edict_t* e) {
  R().Record(Call::kGetInfoKeyBuffer);
  return Engine().pfnGetInfoKeyBuffer(e);
}
SIM_CALLBACK int GetUserMsgIDThunk(plugin_info_t* plugin, const char* name, int* size) {
  R().Record(Call::kGetUserMsgID);
  return R().GetUserMsgID(plugin, name, size);
}

// Host utilities the plugin has no business calling.
template <int Index>
SIM_CALLBACK void HostTrap() {
  // The slot number is a template argument, since a bare function pointer has no other way to say
  // which slot was called.
  R().Error("the plugin called host utility slot " + std::to_string(Index));
}
template <int... Index>
void FillHostTraps(mutil_slot_t* slots, std::integer_sequence<int, Index...>) {
  ((slots[Index] = &HostTrap<Index>), ...);
}

sim::Options SimOptions(const Rig::Options& options) {
  sim::Options o;
  o.maxClients = options.maxClients;
  // Index 0 is the world and the clients follow it: with the defaults 8 + 1 + 32 gives 41 edicts,
  // and the entities of a level start at 9.
  o.maxEntities = options.maxClients + 1 + options.extraEntities;
  // Only ever raises the limit: a rig for 1000 clients gets at least 1000, a small one keeps the
  // simulator's default.
  o.clientLimit = std::max(o.clientLimit, options.maxClients);
  o.engine = options.engine;
  return o;
}

}  // namespace

sim::EngineKind Rig::EngineFromEnvironment() {
  const char* word = getenv("KAZ_UNIT_ENGINE");
  if (word == nullptr) return sim::EngineKind::Hlds;
  const std::optional<sim::EngineKind> kind = sim::ParseEngine(word);
  // An unknown word throws instead of falling back to HLDS, so a mistyped setting cannot pass as a
  // run on another engine.
  if (!kind) throw std::invalid_argument(std::string("KAZ_UNIT_ENGINE: no engine ") + word);
  return *kind;
}

std::string Message::Text() const {
  for (const Field& field : fields) {
    if (field.kind == Field::kString) return field.text;
  }
  return "";
}

// The transcript and the error log are declared before the engine in the class, so they are
// already constructed when the engine, game and host receive them.
Rig::Rig(Options options)
    : engine_(SimOptions(options), transcript_, errors_),
      game_(engine_, transcript_),
      host_(engine_, game_, transcript_, errors_) {
  g_rig = this;
  sim::Current().engine = &engine_;
  sim::Current().game = &game_;
  sim::Current().host = &host_;
  // The set of unknown classes is looked up at each construction, so SetGameKnowsClass takes
  // effect for the next entity without rebuilding anything.
  engine_.setEntityFactory([this](edict_t* e, const char* className) {
    return unknownClasses_.count(className) == 0 && game_.construct(e, className);
  });

  // Starts from a copy of the engine's table. A slot not replaced below keeps the engine's own
  // function, and calls through it are not counted.
  table_ = engine_.table();
  enginefuncs_t& t = table_.shared;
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
  // The qualification matters here and on the next line: inside the class the bare name would find
  // the Rig member, not the callback.
  t.pfnIndexOfEdict = unit::IndexOfEdict;
  t.pfnPEntityOfEntIndex = unit::PEntityOfEntIndex;
  t.pfnCmd_Argv = CmdArgv;
  t.pfnSetView = SetView;
  t.pfnInfoKeyValue = InfoKeyValue;
  t.pfnGetInfoKeyBuffer = unit::GetInfoKeyBuffer;

  mutil_slot_t* hostSlots = reinterpret_cast<mutil_slot_t*>(&utilities_);
  // The traps fill the whole table first and the one real entry is set after them; the other way
  // round it would be overwritten.
  FillHostTraps(hostSlots, std::make_integer_sequence<int, sim::kMutilSlots>());
  utilities_.pfnGetUserMsgID = GetUserMsgIDThunk;
}

Rig::~Rig() {
  // A rig that is no longer the current one leaves the global pointer and the simulator's context
  // to its successor.
  if (g_rig != this) return;
  g_rig = nullptr;
  sim::Current() = sim::Context{};
}

void Rig::LoadPlugin() {
  // Steps of a Metamod host: hand-over, query, attach, then the table getters.
  GiveFnptrsToDll(EngineTable(), Globals());
  plugin_info_t* info = nullptr;
  if (Meta_Query(META_INTERFACE_VERSION, &info, Utilities()) != 1 || info == nullptr) {
    // A failed query is recorded but does not stop the sequence; a failed attach returns, as the
    // function table it should have filled cannot be relied on.
    Error("Meta_Query failed");
  }
  META_FUNCTIONS functions{};
  gamedll_funcs_t game{};
  if (Meta_Attach(PT_CHANGELEVEL, &functions, MetaGlobals(), &game) != 1) {
    Error("Meta_Attach failed");
    return;
  }
  int version = INTERFACE_VERSION;
  if (functions.pfnGetEntityAPI2 == nullptr ||
      functions.pfnGetEntityAPI2(&preHooks_, &version) != 1) {
    Error("no pre-hook table");
  }
  // The version is passed by address, so it is set again in case the first getter wrote to it.
  version = INTERFACE_VERSION;
  if (functions.pfnGetEntityAPI2_Post == nullptr ||
      functions.pfnGetEntityAPI2_Post(&postHooks_, &version) != 1) {
    Error("no post-hook table");
  }
}

void Rig::BeforeHook() {
  metaGlobals_.mres = MRES_UNSET;
  metaGlobals_.prev_mres = MRES_UNSET;
}

META_RES Rig::AfterHook() {
  // The host warns of a hook that reports nothing; we fail the test.
  if (metaGlobals_.mres == MRES_UNSET) Error("a hook left no result code");
  return metaGlobals_.mres;
}

// Does by hand what Dispatch does for the other hooks, because this one returns a value and reads
// the game's answer through the host's globals. Without a post hook the answer is -1 with an unset
// result code, and an error is recorded.
Rig::PackAnswer Rig::AddToFullPack(entity_state_t* state, edict_t* ent, edict_t* host,
                                   int gameAnswer, META_RES status, int overrideAnswer) {
  if (postHooks_.pfnAddToFullPack == nullptr) {
    Error("the plugin hooks no AddToFullPack");
    return {-1, MRES_UNSET};
  }
  BeforeHook();
  metaGlobals_.status = status;
  metaGlobals_.orig_ret = &gameAnswer;
  // An overriding answer exists only when an earlier plugin reported MRES_OVERRIDE; with any other
  // status the pointer is null.
  metaGlobals_.override_ret = status == MRES_OVERRIDE ? &overrideAnswer : nullptr;
  // Pointer subtraction is only defined inside the edict array, so null or an entity from
  // elsewhere gets -1 instead.
  const int e = InEdictTable(ent) ? static_cast<int>(ent - engine_.edicts()) : -1;
  const int returned = postHooks_.pfnAddToFullPack(state, e, ent, host, 0, 0, nullptr);
  // Both pointers lead to this call's parameters and would dangle after the return.
  metaGlobals_.orig_ret = nullptr;
  metaGlobals_.override_ret = nullptr;
  return {returned, AfterHook()};
}

void Rig::StartLevel() {
  // Of the level change, the rig itself dispatches only ServerActivate below; a test that wants
  // ServerDeactivate calls that hook on its own.
  if (engine_.levelRunning()) engine_.endLevel();
  engine_.beginLevel("unit");
  game_.prepareLevel();
  CallPre(&DLL_FUNCTIONS::pfnServerActivate, engine_.edicts(), engine_.edictCount(),
          engine_.maxClients());
}

void Rig::RegisterTextMsg() {
  engine_.regUserMsg("TextMsg", -1);
}

int Rig::TextMsgId() const {
  const sim::UserMessage* m = const_cast<sim::Engine&>(engine_).userMessages().byName("TextMsg");
  return m != nullptr ? m->id : 0;
}

edict_t* Rig::Edict(int index) {
  edict_t* e = engine_.edictAt(index);
  if (e == nullptr) Error("no edict " + std::to_string(index));
  return e;
}

void Rig::SetUserInfo(const edict_t* player, const char* info) {
  const int index = engine_.indexOfEdict(player);
  if (index < 1 || index > engine_.maxClients()) return;
  sim::Client& c = engine_.client(index);
  if (!c.connected()) return;
  const sim::InfoPairs wanted = sim::ParseInfo(info);
  // Old keys are emptied first, so keys absent from the new info do not survive. With a=1 and b=2
  // held and b=3 wanted, both are emptied and then b becomes 3.
  for (const auto& [key, value] : sim::ParseInfo(c.userInfo())) {
    if (key != "name") engine_.changeUserInfo(c, key, "");
  }
  for (const auto& [key, value] : wanted) {
    if (key != "name") engine_.changeUserInfo(c, key, value);
  }
}

edict_t* Rig::AddPlayer(int index, const char* name, bool bot) {
  if (index < 1 || index > engine_.maxClients()) {
    Error("no client slot " + std::to_string(index));
    return nullptr;
  }
  sim::Client& wanted = engine_.client(index);
  if (wanted.connected()) engine_.dropClient(wanted);
  // The engine takes the first free slot: clients in the free slots below
  // stand in line and leave again. Each has a name of its own, so that the
  // engine has no reason to rename the player who was asked for.
  std::vector<sim::Client*> before;
  // For index 3 with slot 1 taken, one filler goes into slot 2 and the player then lands in 3.
  for (int i = 1; i < index; ++i) {
    if (engine_.client(i).connected()) continue;
    sim::Client* filler = engine_.connectClient("in line " + std::to_string(i), {}, false);
    // A refused filler ends the queue early; the index check below then notices if the player
    // landed in the wrong slot.
    if (filler == nullptr) break;
    before.push_back(filler);
  }
  sim::Client* c = engine_.connectClient(name, {}, bot);
  // The fillers leave only after the player is connected, otherwise he would take one of their
  // slots.
  for (sim::Client* other : before) engine_.dropClient(*other);
  if (c != nullptr && c->index() != index) {
    engine_.dropClient(*c);
    c = nullptr;
  }
  if (c == nullptr) {
    Error("client slot " + std::to_string(index) + " not reached");
    return nullptr;
  }
  game_.clientPutInServer(c->edict());
  engine_.enterGame(*c);
  return c->edict();
}

edict_t* Rig::CreateEntity(const char* className) {
  return engine_.spawnGameEntity(className, nullptr, nullptr);
}

std::string Rig::Text(string_t offset) {
  const char* text = engine_.resolveString(offset, "a test's read");
  return text != nullptr ? text : "";
}

void Rig::SetDeathmatch(float value) {
  engine_.setCvar("deathmatch", sim::Format("%g", value).c_str());
}

bool Rig::InStringPool(const char* p) const {
  return const_cast<sim::Engine&>(engine_).strings().holds(p);
}

void Rig::SetVariable(const std::string& name, const std::string& text) {
  // An existing variable just takes the new text; the rest builds a record for a new one.
  if (engine_.setCvar(name, text.c_str())) return;
  ownTexts_.push_back(name);
  // The engine keeps the record's address, and the record points at the stored texts. Appending to
  // a deque does not move its elements, so these pointers hold for the rig's lifetime.
  cvar_t& record = ownVariables_.emplace_back();
  record.name = ownTexts_.back().c_str();
  ownTexts_.push_back(text);
  record.string = const_cast<char*>(ownTexts_.back().c_str());
  engine_.cvars().add(&record);
}

void Rig::RemoveVariable(const std::string& name) {
  // Matches without regard to case. The rig's own record and texts stay in their deques; only the
  // engine's entry goes.
  engine_.cvars().forget(
      [&](const cvar_t* record) { return strcasecmp(record->name, name.c_str()) == 0; });
}

void Rig::SetCommand(const std::vector<std::string>& args, bool nullWhenMissing) {
  // The line as the client sends it: each argument quoted, so the engine's
  // split gives the same words back.
  std::string line;
  // The words kaz and bob become "kaz" "bob", so an argument with a space in it stays one
  // argument.
  for (const std::string& arg : args) line += (line.empty() ? "\"" : " \"") + arg + "\"";
  engine_.command().begin(line);
  argsNullWhenMissing_ = nullWhenMissing;
}

void Rig::SetGameKnowsClass(const std::string& className, bool known) {
  if (known) {
    unknownClasses_.erase(className);
  } else {
    unknownClasses_.insert(className);
  }
}

int Rig::TotalCalls() const {
  int total = 0;
  for (int count : counts_) total += count;
  return total;
}

// Registered variables, recorded errors and the sequence counter are kept: registration happens
// during loading, errors must still fail the test at its end, and numbers keep rising across a
// clear.
void Rig::ClearRecords() {
  for (int& count : counts_) count = 0;
  messages_.clear();
  views_.clear();
  modelCalls_.clear();
  createdClasses_.clear();
  entityIndexRequests_.clear();
  variableRequests_.clear();
  infoKeyRequests_.clear();
  argvRequests_.clear();
  userMsgIdRequests_.clear();
  precachePointers_.clear();
  allocatedTexts_.clear();
}

std::vector<std::string> Rig::Errors() const {
  std::vector<std::string> all;
  for (const sim::Error& e : errors_.all()) all.push_back((e.fatal ? "fatal: " : "") + e.text);
  all.insert(all.end(), hostErrors_.begin(), hostErrors_.end());
  return all;
}

// Records --------------------------------------------------------------------

bool Rig::InEdictTable(const edict_t* e) const {
  const edict_t* first = engine_.edicts();
  return e != nullptr && e >= first && e < first + engine_.maxEntities();
}

void Rig::RecordSetModel(edict_t* e, const char* path) {
  // An entity outside the table is not recorded, as copying its variables would read through a
  // foreign pointer.
  if (!InEdictTable(e) || path == nullptr) return;
  modelCalls_.push_back({e, path, e->v});
}

void Rig::RecordCreate(string_t className) {
  if (className != 0) createdClasses_.push_back(engine_.textOf(className));
}

void Rig::RecordMessageBegin(int dest, int type, const float* origin, edict_t* to) {
  messageOpen_ = true;
  // Whether the receiver is a bot is settled now, since his flags may have changed by the time a
  // test looks.
  const bool bot = InEdictTable(to) && (to->v.flags & FL_FAKECLIENT) != 0;
  openMessage_ = Message{dest, type, origin != nullptr, to, bot, {}, 0};
}

void Rig::RecordMessageEnd() {
  if (!messageOpen_) return;
  messageOpen_ = false;
  // Numbered when the message ends, from the counter that view changes share. A view set between
  // begin and end therefore gets the lower number.
  openMessage_.sequence = ++sequence_;
  messages_.push_back(openMessage_);
}

void Rig::RecordCvar(const cvar_t* variable) {
  if (variable == nullptr || variable->name == nullptr) return;
  // Keeps the record's address but copies its contents, so later writes to the record do not alter
  // what was registered.
  registered_.push_back({const_cast<cvar_t*>(variable), variable->name,
                         variable->string != nullptr ? variable->string : "", variable->flags,
                         variable->value});
}

void Rig::RecordVariableRequest(const char* name) {
  variableRequests_.push_back(name != nullptr ? name : "(null)");
}

bool Rig::RecordAlloc(const char* text) {
  if (text != nullptr) allocatedTexts_.push_back(text);
  return !allocStringFails_;
}

bool Rig::RecordArgv(int i) {
  argvRequests_.push_back(i);
  // With two arguments, index 2 is the first to answer null, and only if the test asked for that
  // behaviour.
  return !(argsNullWhenMissing_ && i >= engine_.cmdArgc());
}

void Rig::RecordView(const edict_t* client, const edict_t* view) {
  views_.push_back({client, view, ++sequence_});
}

void Rig::RecordInfoKey(const char* key) {
  if (key != nullptr) infoKeyRequests_.push_back(key);
}

int Rig::GetUserMsgID(plugin_info_t* plugin, const char* name, int* size) {
  userMsgIdRequests_.push_back({plugin, name != nullptr ? name : "(null)", size});
  if (name == nullptr) return 0;
  const sim::UserMessage* m = engine_.userMessages().byName(name);
  // An unknown name answers 0 and leaves the caller's size untouched; the request is on record
  // either way.
  if (m == nullptr) return 0;
  if (size != nullptr) *size = m->size;
  return m->id;
}

}  // namespace unit
