/*
 * Plays the engine's and host's side for a plugin under test, using plain C function tables backed
 * by one live FakeEngine. The constructor fills both tables with error-recording traps and then
 * puts forwarding functions over the slots it supports, so a plugin call lands in a member that
 * counts it, logs its arguments and updates edicts, strings or messages. LoadPlugin must run
 * before hooks are dispatched, because it fetches the hook tables they are called through. Misuse
 * is appended to an error list instead of stopping the run, and most operations then return a
 * harmless value or carry on.
 */
#include "tests/unit/fake_engine.h"

#include <string.h>
#include <sys/mman.h>

#include <cstdint>
#include <utility>

namespace fake {

namespace {

// The constructor sets this and the destructor clears it. With two engines alive, the one built
// last receives the calls.
FakeEngine* g_current = nullptr;

// Dereferences without a test, so a FakeEngine must be alive whenever a table slot is called.
FakeEngine& Current() {
  return *g_current;
}

// 262144 bytes, the size of the near pool and of a far pool alike.
constexpr size_t kPoolSize = 1 << 18;
// Beside the program's own texts, so every 32-bit offset reaches them.
alignas(16) char g_nearPool[kPoolSize];

// Anything but null: the game's object behind a player or a created entity.
char g_gameObject;

// Slots the plugin has no business calling.
template <int Index>
void EngineTrap() {
  // The index is a template argument because a trap gets no parameter that tells which slot it
  // sits in. Each instance is a separate function that knows its own number.
  Current().Error("the plugin called engine slot " + std::to_string(Index));
}
template <int Index>
void HostTrap() {
  Current().Error("the plugin called host utility slot " + std::to_string(Index));
}
// The fold expands to slots[0] = &EngineTrap<0>, slots[1] = &EngineTrap<1> and so on, one
// assignment per index in the sequence.
template <int... Index>
void FillEngineTraps(engine_slot_t* slots, std::integer_sequence<int, Index...>) {
  ((slots[Index] = &EngineTrap<Index>), ...);
}
template <int... Index>
void FillHostTraps(mutil_slot_t* slots, std::integer_sequence<int, Index...>) {
  ((slots[Index] = &HostTrap<Index>), ...);
}

// The table slots are raw function pointers with no room for an object, so each of these functions
// finds the engine through Current() and passes its arguments on unchanged.
int PrecacheModelThunk(const char* path) {
  return Current().PrecacheModel(path);
}
void SetModelThunk(edict_t* e, const char* path) {
  Current().SetModel(e, path);
}
edict_t* CreateNamedEntityThunk(string_t className) {
  return Current().CreateNamedEntity(className);
}
void SetOriginThunk(edict_t* e, const float* origin) {
  Current().SetOrigin(e, origin);
}
void MessageBeginThunk(int dest, int type, const float* origin, edict_t* to) {
  Current().MessageBegin(dest, type, origin, to);
}
void MessageEndThunk() {
  Current().MessageEnd();
}
void WriteByteThunk(int value) {
  Current().WriteByte(value);
}
void WriteShortThunk(int value) {
  Current().WriteShort(value);
}
void WriteStringThunk(const char* text) {
  Current().WriteString(text);
}
void CVarRegisterThunk(cvar_t* variable) {
  Current().CVarRegister(variable);
}
const char* CVarGetStringThunk(const char* name) {
  return Current().CVarGetString(name);
}
int AllocStringThunk(const char* text) {
  return Current().AllocString(text);
}
int EntOffsetOfPEntityThunk(const edict_t* e) {
  return Current().EntOffsetOfPEntity(e);
}
int IndexOfEdictThunk(const edict_t* e) {
  return Current().IndexOfEdict(e);
}
edict_t* PEntityOfEntIndexThunk(int index) {
  return Current().PEntityOfEntIndex(index);
}
const char* CmdArgvThunk(int i) {
  return Current().CmdArgv(i);
}
void SetViewThunk(const edict_t* client, const edict_t* view) {
  Current().SetView(client, view);
}
char* InfoKeyValueThunk(char* infobuffer, const char* key) {
  return Current().InfoKeyValue(infobuffer, key);
}

char* GetInfoKeyBufferThunk(edict_t* e) {
  return Current().GetInfoKeyBuffer(e);
}
int GetUserMsgIDThunk(plugin_info_t* plugin, const char* name, int* size) {
  return Current().GetUserMsgID(plugin, name, size);
}

// A region more than 2 GiB from every text of the program, where the system
// grants one; null where it does not.
char* MapFarPool(size_t size) {
#if KAZ_TARGET_X86_64
  const uintptr_t near = reinterpret_cast<uintptr_t>(g_nearPool);
  // Tries 16 GiB, 64 GiB and 1 TiB above the near pool, in case the address space is taken at one
  // of them.
  for (uintptr_t gap : {uintptr_t{16} << 30, uintptr_t{64} << 30, uintptr_t{1} << 40}) {
    // Clearing the low 16 bits rounds the address down to a 64 KiB boundary. Without MAP_FIXED it
    // is only a wish, and the system may place the region elsewhere.
    void* hint = reinterpret_cast<void*>((near + gap) & ~uintptr_t{0xFFFF});
    void* region = mmap(hint, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) continue;
    const uintptr_t at = reinterpret_cast<uintptr_t>(region);
    // The smaller address is subtracted from the larger, since an unsigned difference the other
    // way round would wrap to a huge distance.
    const uintptr_t distance = at > near ? at - near : near - at;
    // The place actually granted decides, not the hint. Demanding 8 GiB leaves a wide margin over
    // the 2 GiB a signed 32-bit offset can span.
    if (distance > (uintptr_t{8} << 30)) return static_cast<char*>(region);
    // A region that is too close is given back before the next gap is tried, or it would leak.
    munmap(region, size);
  }
#else
  (void)size;
#endif
  return nullptr;
}

}  // namespace

// Returns the first string field and skips the numeric ones.
std::string Message::Text() const {
  for (const Field& field : fields) {
    if (field.kind == Field::kString) return field.text;
  }
  return "";
}

// Edict 0 is the world, 1 to maxClients are the clients, and the rest are spare. With the default
// options that makes 41 edicts, 9 of them in use, and 9 user-info texts of which index 0 stays
// unused. maxEdicts_ is declared before edicts_, so it is already set when it sizes the array.
FakeEngine::FakeEngine(Options options)
    : options_(options),
      userInfo_(static_cast<size_t>(options.maxClients) + 1),
      maxEdicts_(options.maxClients + 1 + options.extraEntities),
      edictsInUse_(options.maxClients + 1),
      edicts_(new edict_t[maxEdicts_]()),
      engineTable_(new enginefuncs_t()),
      pool_(g_nearPool),
      poolSize_(kPoolSize),
      poolUsed_(1),  // offset 0 is the empty text
      poolMapped_(false) {
  g_current = this;
  if (options.farStringPool) {
    char* far = MapFarPool(kPoolSize);
    if (far != nullptr) {
      pool_ = far;
      poolMapped_ = true;
    } else {
      // The near pool stays in place after this error, so the engine remains usable.
      Error("no far string pool on this target");
    }
  }
  // The near pool is static and still holds the texts of an earlier engine. Clearing it also makes
  // byte 0 the empty text that offset 0 stands for, so it has to come before the first AllocText.
  memset(pool_, 0, poolSize_);

  // Starting below 2 seconds matters to CreateNamedEntity, which reuses an edict freed this early
  // without a delay.
  globals_.time = 1.0f;
  globals_.deathmatch = 1.0f;
  globals_.maxClients = options.maxClients;
  globals_.maxEntities = maxEdicts_;
  globals_.pStringBase = pool_;
  for (int i = 0; i < maxEdicts_; ++i) {
    edict_t& e = edicts_[i];
    // Past the world and the client edicts nothing is in use yet.
    e.free = i < edictsInUse_ ? 0 : 1;
    e.v.pContainingEntity = &e;
  }
  edicts_[0].pvPrivateData = &g_gameObject;
  edicts_[0].v.classname = AllocText("worldspawn");
  // CreateNamedEntity returns null for a class outside this set. SetGameKnowsClass adds or removes
  // entries.
  gameClasses_ = {"func_wall", "info_target"};

  engine_slot_t* slots = reinterpret_cast<engine_slot_t*>(engineTable_.get());
  // The traps go in first and the supported slots overwrite theirs below. In the opposite order
  // every supported function would be lost.
  FillEngineTraps(slots, std::make_integer_sequence<int, kEngineTableSize>());
  enginefuncs_t& t = *engineTable_;
  t.pfnPrecacheModel = PrecacheModelThunk;
  t.pfnSetModel = SetModelThunk;
  t.pfnCreateNamedEntity = CreateNamedEntityThunk;
  t.pfnSetOrigin = SetOriginThunk;
  t.pfnMessageBegin = MessageBeginThunk;
  t.pfnMessageEnd = MessageEndThunk;
  t.pfnWriteByte = WriteByteThunk;
  t.pfnWriteShort = WriteShortThunk;
  t.pfnWriteString = WriteStringThunk;
  t.pfnCVarRegister = CVarRegisterThunk;
  t.pfnCVarGetString = CVarGetStringThunk;
  t.pfnAllocString = AllocStringThunk;
  t.pfnEntOffsetOfPEntity = EntOffsetOfPEntityThunk;
  t.pfnIndexOfEdict = IndexOfEdictThunk;
  t.pfnPEntityOfEntIndex = PEntityOfEntIndexThunk;
  t.pfnCmd_Argv = CmdArgvThunk;
  t.pfnSetView = SetViewThunk;
  t.pfnInfoKeyValue = InfoKeyValueThunk;
  t.pfnGetInfoKeyBuffer = GetInfoKeyBufferThunk;

  mutil_slot_t* hostSlots = reinterpret_cast<mutil_slot_t*>(&utilities_);
  FillHostTraps(hostSlots, std::make_integer_sequence<int, 18>());
  utilities_.pfnGetUserMsgID = GetUserMsgIDThunk;
}

FakeEngine::~FakeEngine() {
  if (poolMapped_) munmap(pool_, poolSize_);
  // A later engine may have taken over g_current, and destroying this one must not cut it off.
  if (g_current == this) g_current = nullptr;
}

void FakeEngine::LoadPlugin() {
  // Steps of a Metamod host: hand-over, query, attach, then the table getters.
  GiveFnptrsToDll(EngineTable(), Globals());
  plugin_info_t* info = nullptr;
  if (Meta_Query(META_INTERFACE_VERSION, &info, Utilities()) != 1 || info == nullptr) {
    // A failed query is recorded but attaching is still tried. A failed attach ends the sequence,
    // because the getters used below come from it.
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
  // The getter receives the version by pointer and may change it, so the second call starts from a
  // fresh value.
  version = INTERFACE_VERSION;
  if (functions.pfnGetEntityAPI2_Post == nullptr ||
      functions.pfnGetEntityAPI2_Post(&postHooks_, &version) != 1) {
    Error("no post-hook table");
  }
}

// Also resets prev_mres, so that no result of an earlier hook shows through to the next one.
void FakeEngine::BeforeHook() {
  metaGlobals_.mres = MRES_UNSET;
  metaGlobals_.prev_mres = MRES_UNSET;
}

META_RES FakeEngine::AfterHook() {
  // The host warns of a hook that reports nothing; we fail the test.
  if (metaGlobals_.mres == MRES_UNSET) Error("a hook left no result code");
  return metaGlobals_.mres;
}

// Fills in the host's globals by hand because this hook returns a value, which Dispatch does not
// handle. Without a hook the answer is -1 with MRES_UNSET.
FakeEngine::PackAnswer FakeEngine::AddToFullPack(entity_state_t* state, edict_t* ent, edict_t* host,
                                                 int gameAnswer, META_RES status,
                                                 int overrideAnswer) {
  if (postHooks_.pfnAddToFullPack == nullptr) {
    Error("the plugin hooks no AddToFullPack");
    return {-1, MRES_UNSET};
  }
  BeforeHook();
  metaGlobals_.status = status;
  // Points at this call's own parameter, so the pointer is valid only until the function returns.
  // Both return pointers are set back to null after the hook for that reason.
  metaGlobals_.orig_ret = &gameAnswer;
  // An override value exists only if some earlier hook overrode the game. For any other status the
  // plugin sees null here.
  metaGlobals_.override_ret = status == MRES_OVERRIDE ? &overrideAnswer : nullptr;
  const int e = EdictIndex(ent);
  const int returned = postHooks_.pfnAddToFullPack(state, e, ent, host, 0, 0, nullptr);
  metaGlobals_.orig_ret = nullptr;
  metaGlobals_.override_ret = nullptr;
  return {returned, AfterHook()};
}

void FakeEngine::StartLevel() {
  // A level change frees every entity but the world and the clients.
  for (int i = options_.maxClients + 1; i < maxEdicts_; ++i) {
    edict_t& e = edicts_[i];
    if (e.free) continue;
    memset(&e.v, 0, sizeof e.v);
    // The memset has just wiped this back pointer, and it must lead to the edict even while the
    // edict is free.
    e.v.pContainingEntity = &e;
    e.free = 1;
    e.freetime = globals_.time;
    e.pvPrivateData = nullptr;
    // A changed serial number lets a holder of the old one notice that the edict no longer carries
    // the same entity.
    ++e.serialnumber;
  }
  // Model indices start again at 1, and SetModel reports models precached only in an earlier
  // level.
  precached_.clear();
  // PrecacheModel accepts calls without an error only between these two assignments, that is,
  // while the pre hook of pfnServerActivate runs.
  loading_ = true;
  CallPre(&DLL_FUNCTIONS::pfnServerActivate, edicts_.get(), edictsInUse_, globals_.maxClients);
  loading_ = false;
}

void FakeEngine::EndLevel() {
  // Only runs the hook. Entities stay in place until the next StartLevel frees them.
  CallPost(&DLL_FUNCTIONS::pfnServerDeactivate);
}

void FakeEngine::FreeFlaggedEntities() {
  // Starts at 1, so the world is never freed, while a flagged client edict is. Fields not reset
  // below, such as the class name, keep their old values until the edict is reused.
  for (int i = 1; i < maxEdicts_; ++i) {
    edict_t& e = edicts_[i];
    if (e.free || (e.v.flags & FL_KILLME) == 0) continue;
    ++e.serialnumber;
    e.free = 1;
    e.freetime = globals_.time;
    e.pvPrivateData = nullptr;
    e.v.flags = 0;
    e.v.model = 0;
    e.v.modelindex = 0;
    e.v.origin[0] = e.v.origin[1] = e.v.origin[2] = 0.0f;
  }
}

// Checks the range only, so a free edict is returned as well.
edict_t* FakeEngine::Edict(int index) {
  if (index < 0 || index >= maxEdicts_) {
    Error("no edict " + std::to_string(index));
    return nullptr;
  }
  return &edicts_[index];
}

edict_t* FakeEngine::AddPlayer(int index, const char* name, bool bot) {
  if (!IsClientIndex(index)) {
    Error("no client slot " + std::to_string(index));
    return nullptr;
  }
  edict_t& e = edicts_[index];
  e.pvPrivateData = &g_gameObject;
  e.v.classname = AllocText("player");
  e.v.netname = AllocText(name);
  // Replaces all earlier flags. MessageBegin later reads FL_FAKECLIENT to mark messages sent to
  // bots.
  e.v.flags = FL_CLIENT | (bot ? FL_FAKECLIENT : 0);
  e.v.maxspeed = 320.0f;
  e.v.health = 100.0f;
  return &e;
}

void FakeEngine::SetName(edict_t* player, const char* name) {
  // Stores a new text and leaves the old one in the pool, so an offset the plugin kept still reads
  // the former name.
  player->v.netname = AllocText(name);
}

void FakeEngine::SetUserInfo(const edict_t* player, const char* info) {
  // Only clients have user info; a test may hand any entity's to the game.
  const int index = EdictIndex(player);
  if (!IsClientIndex(index)) return;
  // Assigning may move the text, so a pointer obtained earlier from GetInfoKeyBuffer must not be
  // used afterwards.
  userInfo_[static_cast<size_t>(index)] = info;
}

edict_t* FakeEngine::CreateEntity(const char* className) {
  // Takes the same path as a plugin call, so the entity also shows up in the call counter and in
  // CreatedClasses until ClearRecords.
  return CreateNamedEntity(AllocText(className));
}

// Appends the text with its terminator and never reuses space, so equal texts get separate
// offsets. "worldspawn" takes 11 bytes at offset 1, and the next text starts at 12. A full pool
// yields 0, which reads as the empty text. The argument must not be null.
string_t FakeEngine::AllocText(const char* text) {
  const size_t size = strlen(text) + 1;
  if (poolUsed_ + size > poolSize_) {
    Error("string pool full");
    return 0;
  }
  memcpy(pool_ + poolUsed_, text, size);
  const string_t offset = static_cast<string_t>(poolUsed_);
  poolUsed_ += size;
  return offset;
}

std::string FakeEngine::Text(string_t offset) {
  // With the near pool the offset goes unchecked, because it may rightly lead outside the pool to
  // one of the program's own texts.
  const char* text = globals_.pStringBase + offset;
#if KAZ_TARGET_X86_64
  // A far pool reaches nothing but itself with a 32-bit offset.
  if (poolMapped_ && (offset < 0 || static_cast<size_t>(offset) >= poolSize_)) {
    Error("string offset " + std::to_string(offset) + " reaches no engine text");
    return "";
  }
#endif
  return text;
}

void FakeEngine::SetCommand(std::vector<std::string> args, bool nullWhenMissing) {
  args_ = std::move(args);
  argsNullWhenMissing_ = nullWhenMissing;
}

void FakeEngine::SetGameKnowsClass(const std::string& className, bool known) {
  if (known) {
    gameClasses_.insert(className);
  } else {
    gameClasses_.erase(className);
  }
}

int FakeEngine::TotalCalls() const {
  int total = 0;
  for (int count : counts_) total += count;
  return total;
}

// Forgets calls but not state: edicts, variables, errors, console lines, registered variables and
// the sequence counter all survive. Sequence numbers therefore keep rising across a clear.
void FakeEngine::ClearRecords() {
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

// Compares addresses with the bounds of the array and never reads through the pointer, so callers
// can use it to test null or foreign pointers first.
int FakeEngine::EdictIndex(const edict_t* e) const {
  if (e == nullptr) return -1;
  const edict_t* first = edicts_.get();
  if (e < first || e >= first + maxEdicts_) return -1;
  return static_cast<int>(e - first);
}

// Engine operations -----------------------------------------------------------

int FakeEngine::PrecacheModel(const char* path) {
  ++counts_[static_cast<int>(Call::kPrecacheModel)];
  // Keeps the pointer itself, not a copy of the text, so a test can check where the plugin's
  // string lives.
  precachePointers_.push_back(path);
  // The engine accepts new precaches only while a level loads.
  if (!loading_) Error(std::string("precache outside level start: ") + path);
  // The index is the position plus one, which leaves 0 to mean "not precached". Paths "a", "b",
  // "a" yield 1, 2, 1.
  for (size_t i = 0; i < precached_.size(); ++i) {
    if (precached_[i] == path) return static_cast<int>(i) + 1;
  }
  precached_.push_back(path);
  return static_cast<int>(precached_.size());
}

void FakeEngine::SetModel(edict_t* e, const char* path) {
  ++counts_[static_cast<int>(Call::kSetModel)];
  const int index = EdictIndex(e);
  // The index test comes first, so e->free is read only for a real edict.
  if (index < 0 || e->free) {
    Error("SetModel on no entity");
    return;
  }
  int modelIndex = 0;
  for (size_t i = 0; i < precached_.size(); ++i) {
    if (precached_[i] == path) modelIndex = static_cast<int>(i) + 1;
  }
  // The engine ends the server for a model that was not precached this level.
  if (modelIndex == 0) Error(std::string("model not precached: ") + path);
  // The variables are copied before the model fields change, so the record shows what the plugin
  // had set up beforehand. A model that was not precached is still recorded and set, with model
  // index 0.
  modelCalls_.push_back({e, path, e->v});
  e->v.model = AllocText(path);
  e->v.modelindex = modelIndex;
}

edict_t* FakeEngine::CreateNamedEntity(string_t className) {
  ++counts_[static_cast<int>(Call::kCreateNamedEntity)];
  if (className == 0) {
    Error("CreateNamedEntity with class name 0 is fatal");
    return nullptr;
  }
  // Text reports a bad offset only by recording an error, since "" could also be a genuine text. A
  // grown error list is how the failure is noticed.
  const size_t errorsBefore = errors_.size();
  const std::string name = Text(className);
  if (errors_.size() != errorsBefore) return nullptr;
  // Noted before the class check, so names the game refuses appear in the list too.
  createdClasses_.push_back(name);
  // The game constructs only classes it knows; the engine frees the edict again.
  if (gameClasses_.count(name) == 0) return nullptr;
  edict_t* found = nullptr;
  // Looks for a reusable edict past the clients first. One freed at 10.0 is passed over at 10.3
  // and taken at 10.6, while one freed at 1.0 is taken at once.
  for (int i = options_.maxClients + 1; i < edictsInUse_ && found == nullptr; ++i) {
    edict_t& e = edicts_[i];
    // A freed edict is reused only after half a second, or early in a level.
    if (e.free && (e.freetime < 2.0f || globals_.time - e.freetime > 0.5f)) found = &e;
  }
  if (found == nullptr) {
    if (edictsInUse_ >= maxEdicts_) {
      Error("no free edicts");
      return nullptr;
    }
    // Only when nothing can be reused does the range in use grow by one edict.
    found = &edicts_[edictsInUse_++];
  }
  // The serial number stays as it is here, having already moved on when the edict was freed.
  const int serial = found->serialnumber;
  memset(&found->v, 0, sizeof found->v);
  found->free = 0;
  found->serialnumber = serial;
  found->pvPrivateData = &g_gameObject;
  found->v.pContainingEntity = found;
  found->v.classname = className;
  return found;
}

void FakeEngine::SetOrigin(edict_t* e, const float* origin) {
  ++counts_[static_cast<int>(Call::kSetOrigin)];
  if (EdictIndex(e) < 0 || e->free || origin == nullptr) {
    Error("SetOrigin on no entity");
    return;
  }
  for (int i = 0; i < 3; ++i) e->v.origin[i] = origin[i];
}

// Errors here do not stop the message from opening, so the writes that follow are not reported as
// well. A begin inside an open message discards the fields gathered so far.
void FakeEngine::MessageBegin(int dest, int type, const float* origin, edict_t* to) {
  ++counts_[static_cast<int>(Call::kMessageBegin)];
  if (messageOpen_) Error("MessageBegin inside a message");
  const int index = EdictIndex(to);
  if (dest == MSG_ONE || dest == MSG_ONE_UNRELIABLE) {
    if (!IsClientIndex(index)) Error("MSG_ONE to a non-client");
  }
  // An id of 0 means that no TextMsg is registered, and then only SVC_TEMPENTITY is accepted.
  if (type != SVC_TEMPENTITY && (textMsgId_ == 0 || type != textMsgId_)) {
    Error("message of unknown type " + std::to_string(type));
  }
  messageOpen_ = true;
  // An index above 0 proves that the pointer is a real edict, so it is not dereferenced for a
  // broadcast with a null target.
  const bool bot = index > 0 && (to->v.flags & FL_FAKECLIENT) != 0;
  openMessage_ = Message{dest, type, origin != nullptr, to, bot, {}, 0};
}

void FakeEngine::MessageEnd() {
  ++counts_[static_cast<int>(Call::kMessageEnd)];
  if (!messageOpen_) {
    Error("MessageEnd without a message");
    return;
  }
  messageOpen_ = false;
  // Counts the payload as sent: a byte, a short and the string "abc" make 1 + 2 + 4 = 7, with the
  // string's terminator included.
  size_t bytes = 0;
  for (const Field& field : openMessage_.fields) {
    if (field.kind == Field::kByte) bytes += 1;
    if (field.kind == Field::kShort) bytes += 2;
    if (field.kind == Field::kString) bytes += field.text.size() + 1;
  }
  // Both limits are fatal to a real server.
  if (openMessage_.type != SVC_TEMPENTITY && bytes > kMaxUserMessageBytes) {
    Error("user message of " + std::to_string(bytes) + " bytes");
  }
  if (openMessage_.type == SVC_TEMPENTITY &&
      openMessage_.Text().size() >= static_cast<size_t>(kMaxTextMessageChars)) {
    Error("HUD text of " + std::to_string(openMessage_.Text().size()) + " characters");
  }
  // Numbered when it ends, not when it begins, so a view change made while the message is open
  // sorts before it. A message over a limit is stored all the same.
  openMessage_.sequence = ++sequence_;
  messages_.push_back(openMessage_);
}

void FakeEngine::WriteByte(int value) {
  ++counts_[static_cast<int>(Call::kWriteByte)];
  if (!messageOpen_) Error("WriteByte outside a message");
  if (value < 0 || value > 255) Error("byte out of range: " + std::to_string(value));
  // The value is kept as given, even out of range. A field written outside a message is dropped
  // when the next MessageBegin replaces openMessage_.
  openMessage_.fields.push_back({Field::kByte, value, ""});
}

void FakeEngine::WriteShort(int value) {
  ++counts_[static_cast<int>(Call::kWriteShort)];
  if (!messageOpen_) Error("WriteShort outside a message");
  // Takes the signed and the unsigned 16-bit range together, so both -1 and 65535 pass.
  if (value < -32768 || value > 65535) Error("short out of range: " + std::to_string(value));
  openMessage_.fields.push_back({Field::kShort, value, ""});
}

void FakeEngine::WriteString(const char* text) {
  ++counts_[static_cast<int>(Call::kWriteString)];
  if (!messageOpen_) Error("WriteString outside a message");
  if (text == nullptr) {
    Error("WriteString of null");
    // Returns before the field is stored, because a std::string cannot be built from null.
    return;
  }
  openMessage_.fields.push_back({Field::kString, 0, text});
}

void FakeEngine::CVarRegister(cvar_t* variable) {
  ++counts_[static_cast<int>(Call::kCVarRegister)];
  if (variable == nullptr || variable->name == nullptr || variable->string == nullptr) {
    Error("CVarRegister of an incomplete record");
    return;
  }
  // The host registers a copy of its own and never writes the plugin's record.
  if (variables_.count(variable->name) != 0) {
    // A duplicate gives a console line, not an error, and the existing value stays. A variable
    // preset through SetVariable counts as defined too.
    consoleLines_.push_back(std::string("Can't register variable ") + variable->name +
                            ", already defined");
    return;
  }
  // Copies the record's contents next to its address, so a test can later compare the plugin's
  // record with what it was at registration.
  registered_.push_back(
      {variable, variable->name, variable->string, variable->flags, variable->value});
  variables_[variable->name] = variable->string;
}

const char* FakeEngine::CVarGetString(const char* name) {
  ++counts_[static_cast<int>(Call::kCVarGetString)];
  variableRequests_.push_back(name != nullptr ? name : "(null)");
  if (name == nullptr) return nullptr;
  auto found = variables_.find(name);
  // An unknown name gives null, not "". The pointer leads into the map's own string and holds only
  // until that variable is changed or removed.
  return found != variables_.end() ? found->second.c_str() : nullptr;
}

int FakeEngine::AllocString(const char* text) {
  ++counts_[static_cast<int>(Call::kAllocString)];
  if (text == nullptr) {
    Error("AllocString of null");
    return 0;
  }
  allocatedTexts_.push_back(text);
  // The text is logged above even when failure is switched on, so a test still sees the attempt.
  return allocStringFails_ ? 0 : AllocText(text);
}

int FakeEngine::EntOffsetOfPEntity(const edict_t* e) {
  ++counts_[static_cast<int>(Call::kEntOffsetOfPEntity)];
  const int index = EdictIndex(e);
  // The engine subtracts pointers without a test: garbage for anything else.
  if (index < 0) {
    Error("EntOffsetOfPEntity of a pointer that is no edict");
    return 0;
  }
  // A byte offset from the first edict, not an index: edict 2 gives twice sizeof(edict_t). The
  // world gives 0, the same as the failure case, and only the recorded error tells them apart.
  return index * static_cast<int>(sizeof(edict_t));
}

int FakeEngine::IndexOfEdict(const edict_t* e) {
  ++counts_[static_cast<int>(Call::kIndexOfEdict)];
  // Null answers 0, the world's index, without an error.
  if (e == nullptr) return 0;
  const int index = EdictIndex(e);
  if (index < 0) {
    Error("IndexOfEdict of a pointer that is no edict");
    return 0;
  }
  return index;
}

// Logs the index before checking it, so refused requests are seen too. With 8 clients, an empty
// slot 7 is still returned, but slot 8 without a game object gives null.
edict_t* FakeEngine::PEntityOfEntIndex(int index) {
  ++counts_[static_cast<int>(Call::kPEntityOfEntIndex)];
  entityIndexRequests_.push_back(index);
  if (index < 0 || index >= maxEdicts_) return nullptr;
  edict_t& e = edicts_[index];
  if (e.free) return nullptr;
  // The classic engine's quirk: from maxClients on, an edict without a game
  // object counts as none.
  if (e.pvPrivateData == nullptr && index >= globals_.maxClients) return nullptr;
  return &e;
}

const char* FakeEngine::CmdArgv(int i) {
  ++counts_[static_cast<int>(Call::kCmdArgv)];
  argvRequests_.push_back(i);
  if (i >= 0 && static_cast<size_t>(i) < args_.size()) return args_[i].c_str();
  // SetCommand chooses which of the two answers a missing argument gets, so a plugin can be tested
  // against both.
  return argsNullWhenMissing_ ? nullptr : "";
}

void FakeEngine::SetView(const edict_t* client, const edict_t* view) {
  ++counts_[static_cast<int>(Call::kSetView)];
  const int index = EdictIndex(client);
  // "not a client" ends the server.
  if (!IsClientIndex(index)) {
    Error("SetView for a non-client");
    return;
  }
  if (EdictIndex(view) < 0) {
    Error("SetView to no entity");
    return;
  }
  // Shares its counter with the messages, so the two kinds of event can be put in order.
  views_.push_back({client, view, ++sequence_});
}

char* FakeEngine::InfoKeyValue(char* infobuffer, const char* key) {
  ++counts_[static_cast<int>(Call::kInfoKeyValue)];
  // The result lives in this one buffer, so each call overwrites the answer of the one before.
  infoValue_.clear();
  if (infobuffer == nullptr || key == nullptr) {
    Error("InfoKeyValue without a buffer or key");
    return &infoValue_[0];
  }
  infoKeyRequests_.push_back(key);
  // "\key\value\key\value", the engine's user-info form.
  const std::string info = infobuffer;
  size_t at = 0;
  // Each round starts on the backslash before a key. For "\name\Bob\rate\20000" and key "rate",
  // the first round finds keyEnd 5 and valueEnd 9 and moves on to 9. The second finds keyEnd 14
  // and takes the rest, "20000". The first match wins, and a key without a value ends the search.
  while (at < info.size() && info[at] == '\\') {
    const size_t keyEnd = info.find('\\', at + 1);
    if (keyEnd == std::string::npos) break;
    size_t valueEnd = info.find('\\', keyEnd + 1);
    if (valueEnd == std::string::npos) valueEnd = info.size();
    if (info.compare(at + 1, keyEnd - at - 1, key) == 0) {
      infoValue_ = info.substr(keyEnd + 1, valueEnd - keyEnd - 1);
      break;
    }
    at = valueEnd;
  }
  // For a missing key this points at the terminator of an empty string, so the caller gets "" and
  // not null.
  return &infoValue_[0];
}

char* FakeEngine::GetInfoKeyBuffer(edict_t* e) {
  ++counts_[static_cast<int>(Call::kGetInfoKeyBuffer)];
  const int index = EdictIndex(e);
  if (!IsClientIndex(index)) {
    Error("GetInfoKeyBuffer for a non-client");
    return nullptr;
  }
  // Hands out the stored text itself, not a copy. A client whose info was never set yields an
  // empty text.
  return userInfo_[static_cast<size_t>(index)].data();
}

int FakeEngine::GetUserMsgID(plugin_info_t* plugin, const char* name, int* size) {
  ++counts_[static_cast<int>(Call::kGetUserMsgID)];
  userMsgIdRequests_.push_back({plugin, name != nullptr ? name : "(null)", size});
  // TextMsg is the one message known, and only after SetUserMsgId gave it a nonzero id. Otherwise
  // the answer is 0 and *size is left untouched.
  if (name == nullptr || strcmp(name, "TextMsg") != 0 || textMsgId_ == 0) return 0;
  if (size != nullptr) *size = -1;  // variable length
  return textMsgId_;
}

}  // namespace fake
