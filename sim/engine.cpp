/*
 * Plays the server that a plugin calls into, with its entities, strings, models, messages, cvars
 * and client slots. Edict 0 is the world, 1 to maxClients are the players, and allocEdict hands
 * out the rest; info_ runs parallel to that table and owns the private data. Plugin calls check
 * their arguments, report broken rules through fatal or error, and ask rules:: where engines
 * differ. Strings, models and entities belong to one level, which beginLevel opens and endLevel
 * closes. A message goes from messageBegin through the writers to messageEnd, which checks it and
 * calls deliver.
 */
#include "sim/engine.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "sim/engine_rules.h"
#include "sim/loaded_images.h"

namespace sim {

namespace {

// A plugin cannot begin this message itself, since messageBegin accepts just SVC_TEMPENTITY and
// registered user messages. setView builds it directly.
constexpr int kSvcSetView = 5;

}  // namespace

Engine::Engine(const Options& options, Transcript& transcript, ErrorLog& errors)
    : options_(options), transcript_(transcript), errors_(errors) {
  if (options_.maxClients < 1 || options_.maxClients > options_.clientLimit) {
    throw std::invalid_argument(Format("maxClients must be 1..%d", options_.clientLimit));
  }
  // The world and the players take maxClients + 1 edicts, so this leaves at least one for
  // allocEdict: with 4 clients the smallest table is 6.
  if (options_.maxEntities < options_.maxClients + 2) {
    throw std::invalid_argument("maxEntities must leave room beyond the world and the players");
  }
  if (options_.frameTime <= 0) throw std::invalid_argument("frameTime must be positive");
  // The table keeps this size and address for the life of the engine. Clients, views and private
  // bookkeeping hold pointers or indexes into it, so it must not be reallocated.
  edicts_.reset(new edict_t[static_cast<std::size_t>(options_.maxEntities)]());
  info_.resize(static_cast<std::size_t>(options_.maxEntities));
  // One more than maxClients, with slot 0 left unused, so that a client's number is also the index
  // of its edict.
  clients_.resize(static_cast<std::size_t>(options_.maxClients) + 1);
  for (int i = 1; i <= options_.maxClients; ++i) {
    Client& c = clients_[static_cast<std::size_t>(i)];
    c.index_ = i;
    c.edict_ = &edicts_[i];
    c.view_ = c.edict_;
    // Packet building must not allocate per entity.
    c.packet_.reserve(static_cast<std::size_t>(options_.maxEntities));
    c.leftOut_.reserve(static_cast<std::size_t>(options_.maxEntities));
  }
  // This is a high-water mark, not a count of live entities: edicts at or above it have not been
  // used in this level. With 4 clients it starts at 5, which is also the first index allocEdict
  // gives out.
  numEdicts_ = options_.maxClients + 1;
  for (int i = 0; i < numEdicts_; ++i) clearEdict(&edicts_[i]);

  globals_.time = levelStartTime_;
  globals_.frametime = options_.frameTime;
  globals_.maxClients = options_.maxClients;
  globals_.maxEntities = options_.maxEntities;
  // A stringArrayBytes of 0 selects the engine's own size. The wrap size must be set before the
  // first string is stored.
  if (rules::StringArrayWraps(options_.engine)) {
    const std::size_t bytes =
        options_.stringArrayBytes != 0 ? options_.stringArrayBytes : rules::kXash3dStringArrayBytes;
    if (bytes < 2 || bytes > StringPool::kCapacity)
      throw std::invalid_argument(Format("stringArrayBytes must be 2..%zu", StringPool::kCapacity));
    strings_.wrapAt(bytes);
  }
  globals_.pStringBase = strings_.base();
  command_.setEngine(options_.engine);
  table_ = MakeEngineTable();

  auto deathmatch = std::make_unique<cvar_t>();
  deathmatch->name = "deathmatch";
  // The const_cast is harmless because add replaces the literal with a copy that the registry
  // owns. The registry keeps a bare pointer to the record itself, so ownCvars_ has to hold the
  // record; moving the unique_ptr does not move the record.
  deathmatch->string = const_cast<char*>(options_.deathmatch ? "1" : "0");
  deathmatch->flags = FCVAR_SERVER;
  cvars_.add(deathmatch.get());
  ownCvars_.push_back(std::move(deathmatch));
  globals_.deathmatch = options_.deathmatch ? 1.0f : 0.0f;

  if (const char* name = rules::BuildDescriptionCvar(options_.engine); name != nullptr) {
    auto build = std::make_unique<cvar_t>();
    build->name = name;
    build->string = const_cast<char*>("0.21 sim");
    cvars_.add(build.get());
    ownCvars_.push_back(std::move(build));
  }
}

Engine::~Engine() = default;

void Engine::setFrameTime(float seconds) {
  options_.frameTime = seconds;
  globals_.frametime = seconds;
}

// Goes through setCvar so that the cvar, globals_.deathmatch and options_.deathmatch change
// together.
void Engine::setDeathmatch(bool on) {
  setCvar("deathmatch", on ? "1" : "0");
}

bool Engine::setCvar(std::string_view name, const char* value) {
  if (!cvars_.set(name, value)) return false;
  // Compares records, not names: find ignores case, so setting "DeathMatch" reaches the same
  // record and must update the global as well.
  if (cvar_t* dm = cvars_.find("deathmatch"); dm != nullptr && cvars_.find(name) == dm) {
    globals_.deathmatch = dm->value;
    options_.deathmatch = dm->value != 0;
  }
  return true;
}

// Edicts ------------------------------------------------------------------------

edict_t* Engine::edictAt(int index) const {
  // The bound is the table size, not numEdicts_, so an edict that has not been handed out yet also
  // resolves.
  if (index < 0 || index >= options_.maxEntities) return nullptr;
  return &edicts_[index];
}

// Works on integers because ordering pointers into unrelated objects is unspecified in C++. The
// remainder test rejects an address inside the table that is not the start of an edict, such as
// one pointing at a member.
bool Engine::inTable(const edict_t* e) const {
  const auto p = reinterpret_cast<std::uintptr_t>(e);
  const auto first = reinterpret_cast<std::uintptr_t>(edicts_.get());
  const auto end = first + sizeof(edict_t) * static_cast<std::size_t>(options_.maxEntities);
  return p >= first && p < end && (p - first) % sizeof(edict_t) == 0;
}

// Gives -1 after reporting a null or foreign pointer, and callers must stop on that. The world is
// a valid 0 here, so a caller that needs a client has to test the range 1..maxClients itself.
int Engine::checkedIndex(const edict_t* e, const char* caller) {
  if (e == nullptr) {
    fatal(Format("%s: null entity", caller));
    return -1;
  }
  if (!inTable(e)) {
    fatal(
        Format("%s: %p is not an entity of the edict table", caller, static_cast<const void*>(e)));
    return -1;
  }
  return static_cast<int>(e - edicts_.get());
}

bool Engine::isPluginEntity(int index) const {
  return index >= 0 && index < options_.maxEntities &&
         info_[static_cast<std::size_t>(index)].byPlugin;
}

// Resetting the info entry releases the private data, so the raw pointer to it is nulled as well.
// serialnumber stays as it is: viewFault relies on it to notice that an edict was freed and given
// to a new entity.
void Engine::clearEdict(edict_t* e) {
  const auto i = static_cast<std::size_t>(e - edicts_.get());
  std::memset(&e->v, 0, sizeof(e->v));
  e->free = 0;
  e->pvPrivateData = nullptr;
  // The memset has just wiped this back pointer, which game code uses to get from the entvars to
  // the edict.
  e->v.pContainingEntity = e;
  info_[i] = EdictInfo{};
}

// A freed edict is reused only once its old users had half a second to
// notice, except early in a level when nothing can still refer to it.
bool Engine::reusableNow(const edict_t& e) const {
  // An edict freed 1 second into the level is reusable at once. One freed 10 seconds in is held
  // back until more than 10.5 seconds have passed.
  return e.free && (e.freetime < levelStartTime_ + 2.0f || globals_.time - e.freetime > 0.5f);
}

// Counts what allocEdict could give out right now, so both must use the same test. With 900
// edicts, a high-water mark of 40 and 3 reusable ones below it, the answer is 900 - 40 + 3 = 863.
int Engine::givableEdicts() const {
  int count = options_.maxEntities - numEdicts_;
  for (int i = options_.maxClients + 1; i < numEdicts_; ++i)
    count += reusableNow(edicts_[i]) ? 1 : 0;
  return count;
}

// Takes the lowest reusable edict first and raises the high-water mark only if there is none. The
// search starts past the client slots, so a player's edict is not given away. Callers must handle
// null when the table is full.
edict_t* Engine::allocEdict() {
  for (int i = options_.maxClients + 1; i < numEdicts_; ++i) {
    edict_t* e = &edicts_[i];
    if (reusableNow(*e)) {
      clearEdict(e);
      return e;
    }
  }
  if (numEdicts_ >= options_.maxEntities) {
    fatal(rules::NoFreeEdictsError(options_.engine, options_.maxEntities));
    return nullptr;
  }
  edict_t* e = &edicts_[numEdicts_++];
  clearEdict(e);
  return e;
}

// The block is zeroed and belongs to info_; the edict holds just a raw pointer. A second call for
// the same edict destroys the first block, and pointers into it with it.
void* Engine::allocPrivateData(edict_t* e, std::size_t bytes) {
  auto& slotInfo = info_[static_cast<std::size_t>(e - edicts_.get())];
  slotInfo.privateData = std::make_unique<unsigned char[]>(bytes);
  e->pvPrivateData = slotInfo.privateData.get();
  return e->pvPrivateData;
}

// Creates an entity on behalf of the game. It is not marked byPlugin, so neither its creation nor
// its removal appears in the transcript.
edict_t* Engine::spawnGameEntity(const char* className, const char* model, const float* origin) {
  edict_t* e = allocEdict();
  if (e == nullptr) return nullptr;
  e->v.classname = internString(className);
  // The factory supplies the game's side of the entity. If there is none or it refuses the class,
  // the edict is given back, so that a failure does not leave a half-made entity in the table.
  if (!factory_ || !factory_(e, className)) {
    freeEdict(e);
    return nullptr;
  }
  if (model != nullptr && *model != '\0') {
    const int index = precache_.add(model, true);
    e->v.modelindex = index;
    e->v.model = modelString(index);
  }
  if (origin != nullptr) std::copy(origin, origin + 3, e->v.origin);
  return e;
}

edict_t* Engine::createNamedEntity(string_t className) {
  if (className == 0) {
    fatal("CreateNamedEntity: class name 0");
    return nullptr;
  }
  // The name is resolved before an edict is taken, so a bad offset costs no entity.
  const char* name = resolveString(className, "the class name of CreateNamedEntity");
  if (name == nullptr) return nullptr;
  if (!levelRunning_) {
    fatal(Format("CreateNamedEntity(\"%s\") while no level runs", name));
    return nullptr;
  }
  edict_t* e = allocEdict();
  if (e == nullptr) return nullptr;
  // The engine keeps the caller's offset, it does not copy the text.
  e->v.classname = className;
  // An unknown class gives a console line and null, not a fatal error, so the plugin has to check
  // the result.
  if (!factory_ || !factory_(e, name)) {
    console(Format("Can't create entity: %s", name));
    freeEdict(e);
    return nullptr;
  }
  const int index = static_cast<int>(e - edicts_.get());
  // Marked after the factory has succeeded; a refused entity is therefore freed above without a
  // line in the transcript.
  info_[static_cast<std::size_t>(index)].byPlugin = true;
  pluginEntities_.push_back(index);
  return e;
}

// Tries the most telling name first: client, then anchor of a connected owner, then anchor of a
// remembered owner, then class name. Other code parses the result: an "entity " prefix means the
// number is already in it, as in "entity 40 (info_target)".
std::string Engine::describe(const edict_t* e) const {
  if (e == nullptr) return "nothing";
  if (!inTable(e)) return "an invalid entity";
  const int i = static_cast<int>(e - edicts_.get());
  if (i == 0) return "the world";
  if (i <= options_.maxClients) {
    const Client& c = clients_[static_cast<std::size_t>(i)];
    return c.connected_ ? c.name_ : Format("player slot %d", i);
  }
  const EdictInfo& in = info_[static_cast<std::size_t>(i)];
  const edict_t* owner = e->v.owner;
  if (in.byPlugin && owner != nullptr && inTable(owner)) {
    const int o = static_cast<int>(owner - edicts_.get());
    if (o >= 1 && o <= options_.maxClients && clients_[static_cast<std::size_t>(o)].connected_) {
      return clients_[static_cast<std::size_t>(o)].name_ + "'s anchor";
    }
  }
  // The owner may have left or the link may be gone by now. reportEntityChanges stored the name
  // while it could still be read.
  if (in.byPlugin && !in.ownerName.empty()) return in.ownerName + "'s anchor";
  const std::string cls = textOf(e->v.classname);
  return cls.empty() ? Format("entity %d", i) : Format("entity %d (%s)", i, cls.c_str());
}

std::string Engine::describeWithNumber(const edict_t* e) const {
  std::string name = describe(e);
  if (e == nullptr || !inTable(e) || name.rfind("entity ", 0) == 0) return name;
  return Format("%s (entity %d)", name.c_str(), static_cast<int>(e - edicts_.get()));
}

void Engine::freeEdict(edict_t* e) {
  const int i = static_cast<int>(e - edicts_.get());
  auto& slotInfo = info_[static_cast<std::size_t>(i)];
  if (slotInfo.byPlugin) {
    // The description depends on info_ and the owner link, so it must be taken before the entry is
    // reset below.
    const std::string name = describe(e);
    transcript_.add(name.rfind("entity ", 0) == 0
                        ? name + " freed"
                        : Format("%s freed (entity %d)", name.c_str(), i));
    // This changes pluginEntities_, so freeEdict must not be called from a loop over that list.
    // runPhysics walks the edict table instead.
    pluginEntities_.erase(std::remove(pluginEntities_.begin(), pluginEntities_.end(), i),
                          pluginEntities_.end());
  }
  slotInfo = EdictInfo{};
  e->pvPrivateData = nullptr;
  // Marks the end of this entity's identity. A view set on it earlier no longer matches, even
  // after the edict is reused.
  e->serialnumber++;
  e->free = 1;
  e->freetime = globals_.time;
  e->v.flags = 0;
  e->v.model = 0;
  e->v.modelindex = 0;
  e->v.solid = 0;
  std::fill(std::begin(e->v.origin), std::end(e->v.origin), 0.0f);
  std::fill(std::begin(e->v.angles), std::end(e->v.angles), 0.0f);
}

// An entity flagged with FL_KILLME stays usable until this pass frees it, so code that runs
// between the two still sees it.
void Engine::runPhysics() {
  for (int i = options_.maxClients + 1; i < numEdicts_; ++i) {
    edict_t* e = &edicts_[i];
    if (!e->free && (e->v.flags & FL_KILLME) != 0) freeEdict(e);
  }
}

// Compares each plugin entity with what was last reported and writes the difference. An entity
// made and freed between two calls gets a "freed" line but no "created" line.
void Engine::reportEntityChanges() {
  for (int i : pluginEntities_) {
    edict_t* e = &edicts_[i];
    auto& in = info_[static_cast<std::size_t>(i)];
    const std::string name = describe(e);
    const bool numbered = name.rfind("entity ", 0) == 0;
    // Cuts the 9 characters of the suffix: "Ann's anchor" has 12, which leaves "Ann". A plugin's
    // entity whose description carries no number ends in that suffix.
    if (!numbered) in.ownerName = name.substr(0, name.size() - std::string("'s anchor").size());
    auto line = [&](const char* what) {
      transcript_.add(numbered ? name + " " + what
                               : Format("%s %s (entity %d)", name.c_str(), what, i));
    };
    if (!in.createdReported) {
      line("created");
      in.createdReported = true;
      // The place of creation becomes the base for later moves, so being created does not also
      // count as moving.
      std::copy(std::begin(e->v.origin), std::end(e->v.origin), in.reportedOrigin);
    }
    if ((e->v.flags & FL_KILLME) != 0 && !in.killmeReported) {
      line("flagged for removal");
      in.killmeReported = true;
    }
    if (options_.verbose &&
        !std::equal(std::begin(e->v.origin), std::end(e->v.origin), in.reportedOrigin)) {
      std::copy(std::begin(e->v.origin), std::end(e->v.origin), in.reportedOrigin);
      line(Format("moved to (%.2f %.2f %.2f)", e->v.origin[0], e->v.origin[1], e->v.origin[2])
               .c_str());
    }
  }
}

// Strings -----------------------------------------------------------------------

namespace {

// The cast to intptr_t extends the sign before the unsigned addition, so offsets below the base
// work. With base 0x1000 and offset -16 the sum wraps to 0xff0.
const char* PointerOf(const char* base, string_t s) {
  // On i386 the sum wraps as 32-bit arithmetic; on x86_64 the offset is
  // sign-extended and cannot reach beyond 2 GiB of the base.
  return reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(base) +
                                       static_cast<std::uintptr_t>(static_cast<std::intptr_t>(s)));
}

}  // namespace

// Running out of space yields offset 0 after the fatal report, so callers can store the result
// without a check of their own.
string_t Engine::internString(std::string_view text) {
  if (auto offset = strings_.alloc(text)) return *offset;
  fatal("the string pool is exhausted");
  return 0;
}

// Text in a loaded image is accepted beside the pool, because a plugin may form an offset by
// subtracting the string base from the address of its own literal. The text in use names the
// purpose for the error message.
const char* Engine::resolveString(string_t s, const char* use) {
  const char* p = PointerOf(strings_.base(), s);
  if (strings_.holds(p) || IsReadableImageText(p)) return p;
  fatal(
      Format("bad string offset %d for %s: it points neither into the string pool nor into "
             "a loaded image",
             s, use));
  return nullptr;
}

// The same lookup as resolveString, but a bad offset is not reported: it serves descriptions,
// which may themselves be part of an error message.
std::string Engine::textOf(string_t s) const {
  const char* p = PointerOf(strings_.base(), s);
  if (strings_.holds(p) || IsReadableImageText(p)) return p;
  return "<bad string>";
}

string_t Engine::allocString(const char* text) {
  if (text == nullptr) {
    fatal("AllocString: null text");
    return 0;
  }
  return internString(text);
}

// Models and origins ------------------------------------------------------------

int Engine::precacheModel(const char* path) {
  if (path == nullptr) {
    fatal("PrecacheModel: null path");
    return 0;
  }
  if (!levelRunning_) {
    fatal(Format("PrecacheModel(\"%s\") while no level runs", path));
    return 0;
  }
  // Where the engine keeps the caller's pointer, reusing that buffer silently renames an earlier
  // entry. The check therefore comes before the list is searched or extended.
  if (const std::string* changed = precache_.changedCallerText()) {
    fatal(
        Format("the text handed to PrecacheModel for '%s' has changed: the engine keeps the "
               "caller's pointer, not a copy",
               changed->c_str()));
    return 0;
  }
  // A path already in the list may be asked for again at any time in the level. Only a new one
  // counts as late, and the engine's rule makes that fatal or a mere warning.
  if (!loading_ && precache_.find(path) == 0) {
    if (rules::LatePrecacheIsFatal(options_.engine)) {
      fatal(Format("PrecacheModel(\"%s\"): precache can only be done while the level loads", path));
      return 0;
    }
    console(Format("Warning: late precache of %s", path));
  }
  const int index = precache_.add(path, !rules::PrecacheKeepsCallersPointer(options_.engine));
  if (index == 0)
    fatal(Format("PrecacheModel: the list of %d models is full", ModelPrecache::kMaxModels));
  return index;
}

void Engine::setModel(edict_t* e, const char* path) {
  const int i = checkedIndex(e, "SetModel");
  if (i < 0) return;
  if (path == nullptr) {
    fatal("SetModel: null path");
    return;
  }
  // Reported, yet the call goes on and writes to the free edict; setOrigin does the same.
  if (e->free) error(Format("SetModel on entity %d, which is free", i));
  if (const std::string* changed = precache_.changedCallerText()) {
    fatal(
        Format("the text handed to PrecacheModel for '%s' has changed: the engine keeps the "
               "caller's pointer, not a copy",
               changed->c_str()));
    return;
  }
  // Index 0 stands for "not found", so it cannot be a valid model.
  const int index = precache_.find(path);
  if (index == 0) {
    fatal(Format("SetModel: model '%s' not precached", path));
    return;
  }
  e->v.modelindex = index;
  e->v.model = modelString(index);
}

string_t Engine::modelString(int precacheIndex) {
  // Where the string array wraps, every model path set is a new allocation.
  if (strings_.wraps()) return internString(precache_.name(precacheIndex));
  const auto i = static_cast<std::size_t>(precacheIndex);
  // Caches one string per model index, with 0 for not yet stored, so repeated setModel calls do
  // not eat up the pool. The offsets are valid for one level, and beginLevel must clear this cache
  // together with the pool.
  if (modelStrings_.size() <= i) modelStrings_.resize(i + 1, 0);
  if (modelStrings_[i] == 0) modelStrings_[i] = internString(precache_.name(precacheIndex));
  return modelStrings_[i];
}

void Engine::setOrigin(edict_t* e, const float* origin) {
  const int i = checkedIndex(e, "SetOrigin");
  if (i < 0) return;
  if (origin == nullptr) {
    fatal("SetOrigin: null origin");
    return;
  }
  if (e->free) error(Format("SetOrigin on entity %d, which is free", i));
  std::copy(origin, origin + 3, e->v.origin);
}

// Messages ----------------------------------------------------------------------

std::string Engine::messageTypeName(int type) const {
  if (type == SVC_TEMPENTITY) return "svc_temp_entity";
  if (type == kSvcSetView) return "svc_setview";
  if (const UserMessage* m = userMessages_.byId(type)) return m->name;
  return Format("type %d", type);
}

// An invalid begin still leaves the message open but marked broken. The writers then ignore their
// data and messageEnd closes it quietly, so one mistake yields one report instead of one for each
// write.
void Engine::messageBegin(int dest, int type, const float* /*origin*/, edict_t* to) {
  if (message_.open) {
    fatal(Format("MessageBegin: message type %d begun while message type %d is not ended", type,
                 message_.type));
    // The second begin spoils the message that is already open. The next messageEnd discards that
    // message, and later writes do not mix the data of both.
    message_.broken = true;
    return;
  }
  message_ = OpenMessage{};
  message_.open = true;
  message_.dest = dest;
  message_.type = type;
  if (type != SVC_TEMPENTITY && userMessages_.byId(type) == nullptr) {
    fatal(Format("MessageBegin: unknown message type %d", type));
    message_.broken = true;
    return;
  }
  if (dest == MSG_ONE || dest == MSG_ONE_UNRELIABLE) {
    if (to == nullptr) {
      fatal(Format("MessageBegin: destination %d needs a recipient, got none", dest));
      message_.broken = true;
      return;
    }
    const int i = checkedIndex(to, "MessageBegin");
    if (i < 0) {
      message_.broken = true;
      return;
    }
    // checkedIndex accepts the world, so 0 must be refused here along with entities past the
    // client slots.
    if (i < 1 || i > options_.maxClients) {
      if (rules::MessageToNonClientIsFatal(options_.engine)) {
        fatal(Format("MessageBegin: entity %d is not a client", i));
        message_.broken = true;
      } else {
        // Unlike a broken message, a dropped one still collects its bytes; messageEnd throws them
        // away.
        message_.dropped = true;
        transcript_.add(Format("message to entity %d dropped (not a client)", i));
      }
      return;
    }
    // Stricter than either engine, which would drop it: a message to an
    // empty slot is a plugin's mistake.
    if (!clients_[static_cast<std::size_t>(i)].connected_) {
      fatal(Format("MessageBegin: entity %d is not a connected client", i));
      message_.broken = true;
      return;
    }
    message_.to = i;
    message_.toBot = clients_[static_cast<std::size_t>(i)].bot_;
  } else if (dest != 0 && dest != 2) {  // MSG_BROADCAST, MSG_ALL
    fatal(Format("MessageBegin: destination %d is not simulated", dest));
    message_.broken = true;
  }
}

// Lets a writer append only inside an intact message. Writing with none open is fatal, while
// writing to a broken one fails silently because its fault has been reported.
bool Engine::writable(const char* slotName) {
  if (!message_.open) {
    fatal(Format("%s outside a message", slotName));
    return false;
  }
  return !message_.broken;
}

void Engine::writeByte(int value) {
  // Keeps the low 8 bits, so 300 is sent as 44.
  if (writable("WriteByte")) message_.data.push_back(static_cast<std::uint8_t>(value & 0xff));
}

// Low byte first: 300 becomes 44, 1 and -2 becomes 0xfe, 0xff. Higher bits are cut off.
void Engine::writeShort(int value) {
  if (!writable("WriteShort")) return;
  message_.data.push_back(static_cast<std::uint8_t>(value & 0xff));
  message_.data.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
}

void Engine::writeString(const char* text) {
  if (!writable("WriteString")) return;
  // Null is sent as an empty string, a lone zero byte.
  if (text != nullptr) message_.data.insert(message_.data.end(), text, text + std::strlen(text));
  message_.data.push_back(0);
}

void Engine::messageEnd() {
  if (!message_.open) {
    fatal("MessageEnd outside a message");
    return;
  }
  // The message is taken out and the state reset before the checks, so that each return below
  // leaves the engine ready for the next messageBegin.
  OpenMessage m = std::move(message_);
  message_ = OpenMessage{};
  if (m.broken || m.dropped) return;
  // A message to a bot is dropped before any size check.
  const std::size_t buffer = rules::MessageBufferBytes(options_.engine);
  if (!m.toBot && buffer != 0 && m.data.size() > buffer) {
    fatal(Format("MessageEnd: the message buffer overflowed: %s of %zu bytes (%zu at most)",
                 messageTypeName(m.type).c_str(), m.data.size(), buffer));
    return;
  }

  Message out;
  out.dest = m.dest;
  out.type = m.type;
  out.typeName = messageTypeName(m.type);
  out.data = std::move(m.data);
  if (const UserMessage* user = userMessages_.byId(m.type)) {
    const std::size_t limit = rules::UserMessageLimit(options_.engine);
    // A registered size of -1 means variable length, and only then does the limit apply. Bots are
    // exempt, since nothing travels to them.
    if (!m.toBot && user->size == -1 && out.data.size() > limit) {
      if (rules::OversizedUserMessageIsFatal(options_.engine)) {
        fatal(Format("MessageEnd: user message %s of %zu bytes exceeds the limit of %zu bytes",
                     user->name.c_str(), out.data.size(), limit));
      } else {
        transcript_.add(Format("user message %s of %zu bytes dropped (over %zu bytes)",
                               user->name.c_str(), out.data.size(), limit));
      }
      return;
    }
    // A fixed-size message must match its registration to the byte. This holds for bots too,
    // unlike the limits above.
    if (user->size != -1 && out.data.size() != static_cast<std::size_t>(user->size)) {
      fatal(Format("MessageEnd: user message %s has %zu bytes but was registered with %d",
                   user->name.c_str(), out.data.size(), user->size));
      return;
    }
    if (user->name == "TextMsg") {
      if (auto text = DecodeTextMsg(out.data)) {
        out.kind = MessageKind::Chat;
        out.chatDestination = text->destination;
        out.text = text->text;
        out.parameterStrings = text->extraStrings;
      } else {
        // The message is still delivered, but not marked as chat, so deliver shows just its type
        // and size.
        error(Format("malformed TextMsg of %zu bytes", out.data.size()));
      }
    }
  } else if (!out.data.empty() && out.data[0] == TE_TEXTMESSAGE) {
    if (auto hud = DecodeHudText(out.data)) {
      out.kind = MessageKind::Hud;
      out.hud = *hud;
      out.text = hud->text;
      // The bound is exclusive: a text of exactly kMaxTextMessageChars characters is already
      // reported.
      if (hud->text.size() >= static_cast<std::size_t>(kMaxTextMessageChars)) {
        error(Format("TE_TEXTMESSAGE text of %zu characters (it must be under %d)",
                     hud->text.size(), kMaxTextMessageChars));
      }
    } else {
      error(Format("malformed TE_TEXTMESSAGE of %zu bytes", out.data.size()));
    }
  }
  // 0 means no single recipient. The broadcast below then gives each connected client its own
  // copy, clients that have not entered the game yet included.
  if (m.to != 0) {
    deliver(clients_[static_cast<std::size_t>(m.to)], std::move(out));
    return;
  }
  for (Client& c : clients_) {
    if (c.connected_) deliver(c, out);
  }
}

// Writes what the client would see and keeps the message in its history. A message to a bot is
// kept as well, marked dropped, so that a scenario can tell it was sent.
void Engine::deliver(Client& c, Message message) {
  std::string what;
  const char* verb = "sees";
  switch (message.kind) {
    case MessageKind::Chat:
      what = DescribeTextMsg({message.chatDestination, message.text, 0});
      break;
    case MessageKind::Hud:
      what = DescribeHudText(message.hud);
      break;
    default:
      verb = "receives";
      what = Format("%s (%zu bytes)", message.typeName.c_str(), message.data.size());
      break;
  }
  if (c.bot_) {
    message.dropped = true;
    transcript_.add(Format("message to %s dropped (a bot): %s", c.name_.c_str(), what.c_str()));
  } else {
    transcript_.add(Format("%s %s %s", c.name_.c_str(), verb, what.c_str()));
    // The game's client library formats a TextMsg text with printf, the
    // parameter strings as its arguments: any other directive reads or
    // writes the client's memory, on every engine.
    if (message.kind == MessageKind::Chat) {
      const std::string directive = ExpandedDirective(message.text, message.parameterStrings);
      if (!directive.empty()) {
        error(
            Format("%s's client would expand \"%s\" in the TextMsg text \"%s\" (printf "
                   "formats it; write %% as %%%%)",
                   c.name_.c_str(), directive.c_str(), OneLine(message.text).c_str()));
      }
    }
  }
  c.messages_.push_back(std::move(message));
}

int Engine::regUserMsg(const char* name, int size) {
  if (name == nullptr) {
    fatal("RegUserMsg: null name");
    return 0;
  }
  if (std::strlen(name) > UserMessageRegistry::kMaxNameLength) {
    fatal(Format("RegUserMsg: name '%s' is longer than %zu characters", name,
                 UserMessageRegistry::kMaxNameLength));
    return 0;
  }
  if (size > kMaxUserMessageBytes) {
    fatal(Format("RegUserMsg: '%s' of %d bytes exceeds the limit of %d", name, size,
                 kMaxUserMessageBytes));
    return 0;
  }
  // Must be read before add, after which the name is known in either case. Registering a name
  // again thus returns an id without a second transcript line.
  const bool known = userMessages_.byName(name) != nullptr;
  const int id = userMessages_.add(name, size);
  if (id == 0) fatal("RegUserMsg: no user message ids left");
  if (id != 0 && !known) transcript_.add(Format("user message %s registered (id %d)", name, id));
  return id;
}

// Cvars -------------------------------------------------------------------------

void Engine::cvarRegister(cvar_t* variable) {
  if (variable == nullptr || variable->name == nullptr) {
    fatal("CVarRegister: null variable");
    return;
  }
  // A duplicate is refused with a console line alone, so the plugin gets no sign that its record
  // is not the one in use.
  if (cvars_.add(variable) == CvarRegistry::Outcome::Duplicate) {
    console(Format("Can't register variable %s, already defined", variable->name));
    return;
  }
  transcript_.add(Format("cvar %s registered = \"%s\"", variable->name, variable->string));
}

const char* Engine::cvarGetString(const char* name) {
  if (name == nullptr) {
    fatal("CVarGetString: null name");
    return nullptr;
  }
  const cvar_t* v = cvars_.find(name);
  return v != nullptr ? v->string : nullptr;
}

cvar_t* Engine::cvarGetPointer(const char* name) {
  if (name == nullptr) {
    fatal("CVarGetPointer: null name");
    return nullptr;
  }
  return cvars_.find(name);
}

// Entity lookups ----------------------------------------------------------------

int Engine::entOffsetOfPEntity(const edict_t* e) {
  // The offset is in bytes from the start of the table: entity 3 gives 3 * sizeof(edict_t). A bad
  // pointer yields 0, which is also the offset of the world.
  const int i = checkedIndex(e, "EntOffsetOfPEntity");
  return i < 0 ? 0 : i * static_cast<int>(sizeof(edict_t));
}

int Engine::indexOfEdict(const edict_t* e) {
  // Null quietly means the world here, whereas entOffsetOfPEntity reports it as fatal.
  if (e == nullptr) return 0;
  const int i = checkedIndex(e, "IndexOfEdict");
  return i < 0 ? 0 : i;
}

edict_t* Engine::pEntityOfEntIndex(int index) {
  edict_t* e = edictAt(index);
  if (e == nullptr) return nullptr;
  // Both engines test the free flag first, client slots included.
  if (e->free) return nullptr;
  if (index >= 1 && index <= options_.maxClients) {
    // A client slot gives its edict, game data or not, but for the rule of
    // the last slot.
    if (index == options_.maxClients && !clients_[static_cast<std::size_t>(index)].connected_ &&
        rules::NullForUnusedLastClientSlot(options_.engine))
      return nullptr;
    return e;
  }
  // Past the client slots an edict counts only with game data. That includes the world, which has
  // its block from beginLevel until endLevel.
  if (e->pvPrivateData == nullptr) return nullptr;
  return e;
}

// Views, clients, user info -----------------------------------------------------

void Engine::setView(const edict_t* client, const edict_t* view, ViewSetter by) {
  const int ci = checkedIndex(client, "SetView");
  if (ci < 0) return;
  // The index may be 0 for the world, so both ends of the client range are tested.
  if (ci < 1 || ci > options_.maxClients) {
    if (rules::SetViewOnNonClientIsFatal(options_.engine)) {
      fatal(Format("SetView: entity %d is not a client", ci));
    } else {
      console("PF_SetView: not a client");
      error(Format("SetView: entity %d is not a client (ignored)", ci));
    }
    return;
  }
  if (view == nullptr) {
    fatal("SetView: null view entity");
    return;
  }
  const int vi = checkedIndex(view, "SetView");
  if (vi < 0) return;
  Client& c = clients_[static_cast<std::size_t>(ci)];
  if (!c.everConnected_ && rules::SetViewOnNeverConnectedSlotIsFatal(options_.engine)) {
    fatal(Format("SetView: client slot %d never connected: it has no message buffer", ci));
    return;
  }
  // Returns before anything is stored, so with such an engine a bot keeps its old view and the
  // observer is not told.
  if (c.bot_ && !rules::StoresViewOfBots(options_.engine)) return;
  edict_t* before = c.view_;
  c.view_ = const_cast<edict_t*>(view);
  // The pointer alone cannot show that the edict was reused. The level number and serial number
  // record which entity was meant, and viewFault compares them later.
  c.viewLevel_ = levelNumber_;
  c.viewSerial_ = view->serialnumber;
  c.viewFaultReported_ = false;
  if (viewObserver_) viewObserver_(c, view, by);
  if (c.bot_) return;  // stored, but nothing is sent to a bot
  if (c.connected_) {
    Message m;
    m.kind = MessageKind::SetView;
    m.dest = MSG_ONE;
    m.type = kSvcSetView;
    m.typeName = messageTypeName(kSvcSetView);
    m.viewEntity = vi;
    // The entity number goes out as two bytes, low one first: 300 becomes 44, 1.
    m.data = {static_cast<std::uint8_t>(vi & 0xff), static_cast<std::uint8_t>(vi >> 8)};
    c.messages_.push_back(std::move(m));
  }
  // Setting the same view again still sends a message, but the transcript mentions only a change.
  if (before != c.view_) announceView(c);
}

void Engine::announceView(Client& c) {
  c.viewMissing_ = false;
  if (!c.connected_) return;
  if (c.view_ == c.edict_) {
    transcript_.add(c.name_ + " now has the normal view");
  } else {
    transcript_.add(c.name_ + " now views through " + describeWithNumber(c.view_));
  }
}

// A view entity works only while it is in the client's current packet. Otherwise the client has
// nothing to look from and falls back to its own player.
edict_t* Engine::seenFrom(const Client& c) const {
  if (c.view_ == nullptr || c.view_ == c.edict_) return c.edict_;
  const int vi = static_cast<int>(c.view_ - edicts_.get());
  for (const PacketEntry& p : c.packet_) {
    if (p.number == vi) return c.view_;
  }
  return c.edict_;
}

// Returns an empty text if the view is sound. It looks first for an edict that is free or beyond
// the high-water mark, then for one that now holds another entity.
std::string Engine::viewFault(const Client& c) const {
  if (c.view_ == nullptr || c.view_ == c.edict_) return {};
  const int vi = static_cast<int>(c.view_ - edicts_.get());
  if (c.view_->free || vi >= numEdicts_) {
    return Format(
        "%s's view entity, entity %d, is a freed edict: the client's visible set is "
        "built from it",
        c.name_.c_str(), vi);
  }
  // Both comparisons are needed. Within a level freeEdict raises the serial, say from 2 to 3;
  // across levels beginLevel resets it to 0, so an old serial could match again by chance.
  if (c.viewLevel_ != levelNumber_ || c.view_->serialnumber != c.viewSerial_) {
    return Format(
        "%s's view entity, entity %d, is no longer the entity it was set to: it is now "
        "%s, and the client's visible set is built from it",
        c.name_.c_str(), vi, describe(c.view_).c_str());
  }
  return {};
}

void Engine::runPlayerMove(edict_t* fakeClient) {
  const int i = checkedIndex(fakeClient, "RunPlayerMove");
  if (i < 0) return;
  if (i < 1 || i > options_.maxClients || !clients_[static_cast<std::size_t>(i)].bot_) {
    fatal(Format("RunPlayerMove: entity %d is not a bot", i));
    return;
  }
  if (runUserCommand_) runUserCommand_(clients_[static_cast<std::size_t>(i)]);
}

// Turns a wanted name into the one the engine would use: special characters replaced, empty made
// "unnamed", then duplicates numbered, the last two in that order so that two nameless clients
// also differ. Passing self keeps a client from clashing with its own current name.
std::string Engine::engineName(const std::string& wanted, bool /*bot*/, const Client* self) const {
  std::string name;
  for (const char c : wanted) {
    const char* fullWidth =
        rules::ReplacesNameSpecials(options_.engine) ? rules::FullWidthNameForm(c) : nullptr;
    name += fullWidth != nullptr ? std::string(fullWidth) : std::string(1, c);
  }
  if (name.empty()) name = "unnamed";
  auto taken = [&](const std::string& n) {
    for (const Client& other : clients_) {
      if (&other != self && other.connected_ && other.name_ == n) return true;
    }
    return false;
  };
  if (!rules::RenamesDuplicateNames(options_.engine) || !taken(name)) return name;
  // The number goes before the original name each time, so a third "Ann" becomes "(2)Ann", not
  // "(1)(1)Ann". The loop ends because the client slots are finite.
  for (int k = 1;; ++k) {
    std::string candidate = Format("(%d)%s", k, name.c_str());
    if (!taken(candidate)) return candidate;
  }
}

Client& Engine::client(int index) {
  if (index < 1 || index > options_.maxClients) throw std::out_of_range("no such client slot");
  return clients_[static_cast<std::size_t>(index)];
}

const Client& Engine::client(int index) const {
  if (index < 1 || index > options_.maxClients) throw std::out_of_range("no such client slot");
  return clients_[static_cast<std::size_t>(index)];
}

Client* Engine::findClient(std::string_view name) {
  for (Client& c : clients_) {
    // A dropped client leaves its name in the slot, hence the test for connected_.
    if (c.connected_ && c.name_ == name) return &c;
  }
  return nullptr;
}

// Rebuilds the edict from the client record. beginLevel needs this for each connected client,
// because the netname offset died with the old string pool.
void Engine::setPlayerEntity(Client& c) {
  clearEdict(c.edict_);
  c.edict_->v.netname = internString(c.name_);
  c.edict_->v.flags = FL_CLIENT | (c.bot_ ? FL_FAKECLIENT : 0) | (c.proxy_ ? FL_PROXY : 0);
}

// Takes the lowest free slot and returns null if there is none. The user info is built completely
// before the slot is touched, so an invalid pair throws without leaving a half-connected client.
Client* Engine::connectClient(const std::string& name, const InfoPairs& info, bool bot) {
  Client* slot = nullptr;
  for (int i = 1; i <= options_.maxClients && slot == nullptr; ++i) {
    if (!clients_[static_cast<std::size_t>(i)].connected_)
      slot = &clients_[static_cast<std::size_t>(i)];
  }
  if (slot == nullptr) return nullptr;
  std::string text;
  SetInfoValue(text, "name", name.empty() ? "unnamed" : name, true);
  for (const auto& [key, value] : info) {
    const InfoChange change = SetInfoValue(text, key, value);
    if (change != InfoChange::Set && change != InfoChange::Removed) {
      throw std::invalid_argument(
          Format("user info %s=%s %s", key.c_str(), value.c_str(), DescribeInfoChange(change)));
    }
  }
  Client& c = *slot;
  // The pairs may have replaced the name, so it is read back from the info text. The engine's form
  // is then stored there again, which keeps the text and name_ equal.
  const std::string given = engineName(InfoValue(text, "name"), bot, &c);
  SetInfoValue(text, "name", given, true);
  c.name_ = given;
  c.bot_ = bot;
  c.proxy_ = false;
  c.gameBot_ = false;
  c.connected_ = true;
  // Not taken back by dropClient: setView uses it to tell a slot that has been used from one that
  // never was.
  c.everConnected_ = true;
  c.inGame_ = false;
  c.buttons_ = 0;
  c.messages_.clear();
  c.packet_.clear();
  c.leftOut_.clear();
  c.showNextPacket_ = false;
  c.viewMissing_ = false;
  c.packetFull_ = false;
  c.info_.fill('\0');
  std::memcpy(c.info_.data(), text.c_str(), text.size());
  setPlayerEntity(c);
  if (!rules::KeepsViewEntityAcrossLevelsAndDrops(options_.engine)) c.view_ = c.edict_;
  c.lateInfoAt_ = 0.0f;
  return &c;
}

void Engine::enterGame(Client& c) {
  c.inGame_ = true;
}

// Empties the edict without marking it free or raising its serial number, since client edicts are
// not recycled by allocEdict. The message history stays readable until the next client takes the
// slot.
void Engine::dropClient(Client& c) {
  const std::size_t i = static_cast<std::size_t>(c.index_);
  clearEdict(c.edict_);
  info_[i] = EdictInfo{};
  if (!rules::KeepsViewEntityAcrossLevelsAndDrops(options_.engine)) c.view_ = c.edict_;
  c.connected_ = false;
  c.lateInfoAt_ = 0.0f;
  c.inGame_ = false;
  c.buttons_ = 0;
}

InfoChange Engine::changeUserInfo(Client& c, const std::string& key, const std::string& value) {
  // Works on a copy, so a refused change leaves the client's info as it was.
  std::string text = c.info_.data();
  const std::string newValue =
      key == "name" ? engineName(value.empty() ? "unnamed" : value, c.bot_, &c) : value;
  const InfoChange change = SetInfoValue(text, key, newValue);
  if (change != InfoChange::Set && change != InfoChange::Removed) return change;
  c.info_.fill('\0');
  std::memcpy(c.info_.data(), text.c_str(), text.size());
  if (key == "name") {
    c.name_ = newValue;
    c.edict_->v.netname = internString(newValue);
  }
  return change;
}

edict_t* Engine::createFakeClient(const char* name) {
  if (name == nullptr) {
    fatal("CreateFakeClient: null name");
    return nullptr;
  }
  // The new bot is connected but not yet in the game. With a full server the plugin gets null and
  // no error.
  Client* c = connectClient(name, {}, true);
  if (c == nullptr) return nullptr;
  transcript_.add(
      Format("%s (a bot) is created by a plugin (entity %d)", c->name_.c_str(), c->index_));
  return c->edict_;
}

char* Engine::getInfoKeyBuffer(edict_t* e) {
  if (e == nullptr) return serverInfo_.data();
  const int i = checkedIndex(e, "GetInfoKeyBuffer");
  // Covers the world and also a bad pointer that has just been reported; both get the server's
  // info.
  if (i <= 0) return serverInfo_.data();
  // Entities that are no client have an empty, engine-owned buffer.
  if (i > options_.maxClients) {
    noInfo_[0] = '\0';
    return noInfo_;
  }
  return clients_[static_cast<std::size_t>(i)].info_.data();
}

char* Engine::infoKeyValue(const char* buffer, const char* key) {
  if (buffer == nullptr || key == nullptr) {
    fatal("InfoKeyValue: null buffer or key");
    return nullptr;
  }
  // The engine answers from four rotating buffers: a value is only good
  // until four more lookups.
  char* out = infoValues_[infoValueTurn_];
  infoValueTurn_ = (infoValueTurn_ + 1) % 4;
  const std::string value = InfoValue(buffer, key);
  // A longer value is cut to leave room for the terminator.
  const std::size_t n = std::min(value.size(), sizeof(infoValues_[0]) - 1);
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return out;
}

void Engine::getGameDir(char* folder) {
  if (folder == nullptr) {
    fatal("GetGameDir: null buffer");
    return;
  }
  // The game folder's name alone, as both engines give it (seen on the kit:
  // "cstrike" on ReHLDS, "valve" on Xash3D), copied without a bound.
  const char* name = GameName(options_.game);
  std::memcpy(folder, name, std::strlen(name) + 1);
}

void Engine::trap(int slot) {
  fatal(Format("engine slot %d called but not provided", slot));
}

// Levels ------------------------------------------------------------------------

void Engine::beginLevel(const std::string& name) {
  // Starts a level on clean state. The pool is emptied first, and offsets kept from the old level
  // die with it, so the model cache goes too and the world, the map name and the players are
  // interned afresh.
  levelName_ = name;
  levelRunning_ = true;
  loading_ = true;
  ++levelNumber_;
  strings_.forgetAll();
  precache_.clear();
  modelStrings_.clear();
  globals_.time = levelStartTime_;
  globals_.mapname = internString(name);
  // A level starts from a wiped edict table; only the clients carry over.
  for (int i = options_.maxClients + 1; i < numEdicts_; ++i) {
    // Overwrites the edicts without freeEdict, so no "freed" lines appear and the serial numbers
    // return to 0.
    edicts_[i] = edict_t{};
    info_[static_cast<std::size_t>(i)] = EdictInfo{};
  }
  pluginEntities_.clear();
  numEdicts_ = options_.maxClients + 1;

  edict_t* world = &edicts_[0];
  clearEdict(world);
  world->v.classname = internString("worldspawn");
  const std::string map = "maps/" + name + ".bsp";
  world->v.modelindex = precache_.add(map.c_str(), true);
  world->v.model = modelString(world->v.modelindex);
  allocPrivateData(world, 16);

  for (int i = 1; i <= options_.maxClients; ++i) {
    Client& c = clients_[static_cast<std::size_t>(i)];
    c.inGame_ = false;
    if (!c.connected_) {
      clearEdict(c.edict_);
      continue;
    }
    setPlayerEntity(c);
    // Here the view may go on pointing at an edict that was just wiped. That is the engine
    // behaviour to be simulated, and viewFault detects it.
    if (rules::KeepsViewEntityAcrossLevelsAndDrops(options_.engine)) continue;
    const bool changed = c.view_ != c.edict_;
    c.view_ = c.edict_;
    if (changed) announceView(c);
  }
}

// Uses freeEdict, unlike beginLevel, so that plugin entities still alive get their "freed" line.
void Engine::endLevel() {
  for (int i = options_.maxClients + 1; i < numEdicts_; ++i) {
    if (!edicts_[i].free) freeEdict(&edicts_[i]);
  }
  // Players keep their connection but lose their game objects until the
  // next level puts them in the server again.
  for (int i = 1; i <= options_.maxClients; ++i) {
    Client& c = clients_[static_cast<std::size_t>(i)];
    // The owner and the edict's raw pointer are cleared as a pair; otherwise the edict would point
    // at released memory until the next level.
    info_[static_cast<std::size_t>(i)].privateData.reset();
    c.edict_->pvPrivateData = nullptr;
    c.inGame_ = false;
  }
  info_[0].privateData.reset();
  edicts_[0].pvPrivateData = nullptr;
  // Nothing reads the level's precache list once it has ended.
  precache_.clear();
  modelStrings_.clear();
  levelRunning_ = false;
  loading_ = false;
}

}  // namespace sim
