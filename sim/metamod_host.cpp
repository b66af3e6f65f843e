/*
 * Loads plugin libraries into a simulated Metamod server, attaches and detaches them, and gives
 * each one the tables and callbacks it talks to. A load opens the library, places it in the
 * ordered plugin list, queries it and then collects its hook tables; only a plugin that gets
 * through all of that is marked attached, and only attached plugins have their hooks run. Around
 * every hook call, one shared globals record is filled beforehand and read back afterwards, so
 * hooks must run one at a time with nothing between the call and the reading. Failures go to the
 * transcript or the error log, and a load that fails takes its plugin off the list again.
 */
#include "sim/metamod_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

// GCC and clang name an AddressSanitizer build differently.
#if defined(__SANITIZE_ADDRESS__)
#define SIM_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIM_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(SIM_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

#include "sim/context.h"
#include "sim/engine.h"
#include "sim/engine_rules.h"
#include "sim/game.h"

namespace sim {

namespace {

// The callbacks below are plain C function pointers without a context argument, so they reach the
// host through the current simulation context.
MetamodHost& H() {
  return *Current().host;
}

// Takes the engine's own entry in a plugin's table, so it has to count the call for the engine
// itself before handing it to the host.
SIM_CALLBACK void HostCVarRegister(cvar_t* variable) {
  Current().engine->countCall(slot::CVarRegister);
  H().cvarRegister(variable);
}

SIM_CALLBACK int HostRegUserMsg(const char* name, int size) {
  Current().engine->countCall(slot::RegUserMsg);
  return H().regUserMsg(name, size);
}

SIM_CALLBACK int GetUserMsgId(plugin_info_t* plugin, const char* name, int* size) {
  H().countUtilCall(kMutilGetUserMsgId);
  return H().getUserMsgId(plugin, name, size);
}

// One function is instantiated for each slot, because the slot number has no other way into a
// callback that carries no state. The 0 is returned only so that the caller gets a defined value
// after the fatal error.
template <int Slot>
SIM_CALLBACK intptr_t UtilTrap() {
  H().countUtilCall(Slot);
  H().utilTrap(Slot);
  return 0;
}

// The fold expression writes one trap into each array element: slot 0 gets UtilTrap<0>, slot 1
// gets UtilTrap<1>, and so on up to the last.
template <std::size_t... Slots>
void FillUtilTraps(mutil_slot_t (&slots)[kMutilSlots], std::index_sequence<Slots...>) {
  ((slots[Slots] = reinterpret_cast<mutil_slot_t>(&UtilTrap<static_cast<int>(Slots)>)), ...);
}

// Equal texts accept; otherwise a plugin built for a newer minor or another
// major version of the interface is refused.
bool InterfaceAccepted(const char* plugin, const char* host, std::string& why) {
  // Must come before the strcmp, which may not be given a null pointer.
  if (plugin == nullptr) {
    why = "it states no interface version";
    return false;
  }
  if (std::strcmp(plugin, host) == 0) return true;
  int pluginMajor = 0, pluginMinor = 0, hostMajor = 0, hostMinor = 0;
  if (std::sscanf(plugin, "%d:%d", &pluginMajor, &pluginMinor) != 2 ||
      std::sscanf(host, "%d:%d", &hostMajor, &hostMinor) != 2) {
    why = Format("its interface version \"%s\" cannot be read", plugin);
    return false;
  }
  // With a host at 5:10, a plugin stating 5:7 is accepted, 5:13 is refused for its newer minor,
  // and 4:10 is refused for its major.
  if (pluginMajor != hostMajor || pluginMinor > hostMinor) {
    why = Format("its interface version %s does not fit the host's %s", plugin, host);
    return false;
  }
  return true;
}

// Takes an int and not a META_RES, because a plugin can leave any number in the globals and the
// message still needs a word for it.
const char* MresName(int mres) {
  switch (mres) {
    case MRES_UNSET:
      return "MRES_UNSET";
    case MRES_IGNORED:
      return "MRES_IGNORED";
    case MRES_HANDLED:
      return "MRES_HANDLED";
    case MRES_OVERRIDE:
      return "MRES_OVERRIDE";
    case MRES_SUPERCEDE:
      return "MRES_SUPERCEDE";
    default:
      return "an invalid code";
  }
}

// The engine hooks' interface version.
constexpr int kEngineInterfaceVersion = ENGINE_INTERFACE_VERSION;

}  // namespace

// The header only forward-declares Game, so its dispatch template cannot call a member of it and
// comes through this function instead.
DLL_FUNCTIONS& GameTableOf(Game& game) {
  return game.table();
}

// Defined here for the same reason: Engine is an incomplete type where the templates are written.
// The rule functions that follow likewise keep engine_rules.h out of the header.
HostKind HostKindOf(const Engine& engine) {
  return engine.options().host;
}

bool KeepsOverride(HostKind host, Phase phase, META_RES mres) {
  return rules::KeepsOverrideValue(host, phase == Phase::Pre, mres);
}

bool EngineTakesOverride(HostKind host, META_RES status) {
  return rules::EngineGetsOverride(host, status);
}

bool CarriesPrevMres(HostKind host) {
  return rules::CarriesPrevMresIntoPost(host);
}

// The status is the highest result of the hooks that ran before, not that of the hook about to
// run. On a host that does not always publish, a post hook sees the pointer when the status is
// MRES_OVERRIDE, but gets null when it is MRES_SUPERCEDE.
bool PublishesOverrideRet(HostKind host, Phase phase, META_RES status) {
  return rules::AlwaysPublishesOverrideRet(host) ||
         (phase == Phase::Post && status == MRES_OVERRIDE);
}

std::vector<std::string> PluginsIniPaths(HostKind host, const std::string& text) {
  std::vector<std::string> paths;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Steps over the newline. For a last line without one, this lands past the end of the text and
    // ends the loop.
    at = end + 1;
    // Text with CRLF line ends would otherwise leave a carriage return at the end of the path.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == ';' || line[first] == '#' ||
        line.compare(first, 2, "//") == 0) {
      continue;
    }
    const std::size_t wordEnd = line.find_first_of(" \t", first);
    if (wordEnd == std::string::npos) continue;  // a platform without a path
    const std::size_t pathStart = line.find_first_not_of(" \t", wordEnd);
    if (pathStart == std::string::npos) continue;
    // The path ends at the next blank and the rest of the line is ignored. In "linux addons/x.so
    // note" the word ends at 5, the path starts at 6 and the result is "addons/x.so".
    const std::size_t pathEnd = line.find_first_of(" \t", pathStart);
    if (!rules::TakesPluginsIniLine(host, std::string_view(line).substr(first, wordEnd - first),
                                    KAZ_TARGET_X86_64 != 0)) {
      continue;
    }
    paths.push_back(line.substr(
        pathStart, pathEnd == std::string::npos ? std::string::npos : pathEnd - pathStart));
  }
  return paths;
}

// The part after the last slash, or the whole path when there is no slash.
std::string Plugin::fileName() const {
  const std::string& p = path();
  const std::size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Before Meta_Query has delivered the plugin's record, the file name stands in. Null texts in the
// record become "?", since they are about to be formatted with %s.
std::string Plugin::title() const {
  if (info_ == nullptr) return fileName();
  auto text = [](const char* s) { return s != nullptr ? s : "?"; };
  return Format("%s %s (%s)", text(info_->name), text(info_->version), text(info_->date));
}

MetamodHost::MetamodHost(Engine& engine, Game& game, Transcript& transcript, ErrorLog& errors)
    : engine_(engine), game_(game), transcript_(transcript), errors_(errors) {
  // Every slot is filled with a trap first and the array is then copied over the struct. The
  // functions really provided must be assigned after that copy, or it would overwrite them with
  // traps.
  mutil_slot_t slots[kMutilSlots];
  FillUtilTraps(slots, std::make_index_sequence<kMutilSlots>());
  std::memcpy(&util_, slots, sizeof(util_));
  util_.pfnGetUserMsgID = GetUserMsgId;
  gameFuncs_.dllapi_table = &game_.table();
  gameFuncs_.newapi_table = nullptr;  // the game has no NEW_DLL_FUNCTIONS
}

MetamodHost::~MetamodHost() = default;

const char* MetamodHost::HookName(int slot) {
  switch (slot) {
    case game_slot::GameInit:
      return "pfnGameInit";
    case game_slot::Spawn:
      return "pfnSpawn";
    case game_slot::ClientConnect:
      return "pfnClientConnect";
    case game_slot::ClientDisconnect:
      return "pfnClientDisconnect";
    case game_slot::ClientPutInServer:
      return "pfnClientPutInServer";
    case game_slot::ClientCommand:
      return "pfnClientCommand";
    case game_slot::ClientUserInfoChanged:
      return "pfnClientUserInfoChanged";
    case game_slot::ServerActivate:
      return "pfnServerActivate";
    case game_slot::ServerDeactivate:
      return "pfnServerDeactivate";
    case game_slot::PlayerPreThink:
      return "pfnPlayerPreThink";
    case game_slot::PlayerPostThink:
      return "pfnPlayerPostThink";
    case game_slot::StartFrame:
      return "pfnStartFrame";
    case game_slot::SetupVisibility:
      return "pfnSetupVisibility";
    case game_slot::AddToFullPack:
      return "pfnAddToFullPack";
    case game_slot::CmdStart:
      return "pfnCmdStart";
    case game_slot::CmdEnd:
      return "pfnCmdEnd";
    default:
      return "a game slot the simulation never dispatches";
  }
}

// Compares whole strings, with no partial matches. When two plugins share a file name, the one
// with the lower place is found.
int MetamodHost::find(const std::string& pathOrFile) const {
  for (std::size_t i = 0; i < plugins_.size(); ++i) {
    if (plugins_[i]->path() == pathOrFile || plugins_[i]->fileName() == pathOrFile) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Runs right before each hook. On a host that presets MRES_UNSET, a hook that forgets to set its
// result shows up as unset in finish; with the MRES_IGNORED preset it simply counts as ignored.
// The two result pointers refer to the caller's storage and are good only for the duration of the
// call.
void MetamodHost::prepare(int /*plugin*/, META_RES prevMres, META_RES status, void* origRet,
                          void* overrideRet) {
  globals_.mres = rules::PresetsMresIgnored(kind()) ? MRES_IGNORED : MRES_UNSET;
  globals_.prev_mres = prevMres;
  globals_.status = status;
  globals_.orig_ret = origRet;
  globals_.override_ret = overrideRet;
}

// Must follow the hook directly, since the next prepare overwrites the globals.
META_RES MetamodHost::finish(int plugin, Phase phase, int slot, std::int64_t returned) {
  Plugin& p = *plugins_[static_cast<std::size_t>(plugin)];
  const auto ph = static_cast<std::size_t>(phase);
  const auto s = static_cast<std::size_t>(slot);
  // Held as an int because the plugin may have written a value outside the enumeration, which the
  // range check below has to see.
  const int mres = globals_.mres;
  // The record and the log keep the raw value, before any check, so that they show what the hook
  // really left.
  HookRecord& r = p.records_[ph][s];
  ++r.calls;
  r.lastMres = static_cast<META_RES>(mres);
  r.lastReturn = returned;
  if (logging_) log_.push_back({plugin, phase, slot, static_cast<META_RES>(mres), returned});

  // Relies on MRES_UNSET being the lowest code and MRES_SUPERCEDE the highest.
  const bool invalid = mres < MRES_UNSET || mres > MRES_SUPERCEDE;
  const bool unset = mres == MRES_UNSET;
  // This only leads to a message on hosts that warn of it; the supercede is still returned and
  // counts in the status.
  const bool postSupercede =
      phase == Phase::Post && mres == MRES_SUPERCEDE && rules::WarnsOfPostSupercede(kind());
  if ((invalid || unset || postSupercede) && !p.warned_[ph][s]) {
    // Once per hook: a hot hook would otherwise flood the log.
    p.warned_[ph][s] = true;
    errors_.error(Format("%s left %s (%d) in its %s %s hook", p.fileName().c_str(), MresName(mres),
                         mres, HookName(slot), phase == Phase::Pre ? "pre" : "post"));
  }
  // An invalid code becomes the lowest one, so it cannot raise the status that the caller forms as
  // a maximum.
  return invalid ? MRES_UNSET : static_cast<META_RES>(mres);
}

// Metamod routes the game library's engine table through the plugins'
// engine hooks; a plugin's own calls go through its copy of the engine table
// straight to the engine and reach no plugin's engine hooks (Metamod-P and
// Metamod-R alike). So only the game's calls come here. An engine pre hook's
// SUPERCEDE keeps the engine from running the call.
void MetamodHost::gameSetView(const edict_t* client, const edict_t* view) {
  if (crashed()) return;
  // The status is the highest result so far and prev is the result of the last hook alone. After
  // IGNORED, SUPERCEDE and HANDLED, the status is SUPERCEDE while prev is HANDLED.
  META_RES status = MRES_UNSET;
  META_RES prev = MRES_UNSET;
  for (std::size_t phase = 0; phase < 2; ++phase) {
    if (phase == 1) {
      // Runs once, between the pre hooks and the post hooks. The post hooks run even when the
      // engine's call was superseded.
      if (status != MRES_SUPERCEDE) engine_.setView(client, view, ViewSetter::Game);
      if (!CarriesPrevMres(kind())) prev = MRES_UNSET;
    }
    for (std::size_t i = 0; i < plugins_.size() && !crashed(); ++i) {
      Plugin& p = *plugins_[i];
      const auto hook = p.engineHooks_[phase].shared.pfnSetView;
      if (!p.attached_ || hook == nullptr) continue;
      // The function returns nothing, so there is no original or override result to point at.
      prepare(static_cast<int>(i), prev, status, nullptr, nullptr);
      hook(client, view);
      const int mres = globals_.mres;
      const bool invalid = mres < MRES_UNSET || mres > MRES_SUPERCEDE;
      if ((invalid || mres == MRES_UNSET) && !p.warnedSetView_[phase]) {
        p.warnedSetView_[phase] = true;
        errors_.error(Format("%s left %s (%d) in its pfnSetView %s hook", p.fileName().c_str(),
                             MresName(mres), mres, phase == 0 ? "pre" : "post"));
      }
      const META_RES counted = invalid ? MRES_UNSET : static_cast<META_RES>(mres);
      status = std::max(status, counted);
      prev = counted;
    }
  }
}

// An index equal to the list's size means that the plugin has not been inserted yet, and nothing
// is erased. Otherwise the Plugin is destroyed here, so callers must return at once and not touch
// their reference to it. The result's plugin index stays -1.
LoadResult MetamodHost::fail(std::size_t plugin, const std::string& message) {
  LoadResult result;
  result.message = message;
  transcript_.add(message);
  if (plugin < plugins_.size())
    plugins_.erase(plugins_.begin() + static_cast<std::ptrdiff_t>(plugin));
  return result;
}

// Everything that can be checked without running plugin code through its exports comes first and
// fails without touching the list. From the insertion on, a failure passes the plugin's index so
// that it is taken out again.
LoadResult MetamodHost::load(const std::string& path, PLUG_LOADTIME now) {
  std::string why;
  auto library = PluginLibrary::Open(path, why);
  const std::string file =
      path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  if (!library)
    return fail(plugins_.size(), Format("load %s failed: %s", file.c_str(), why.c_str()));
  // Compared by load address and not by name, so a library the loader has already mapped is
  // recognised even under another path.
  for (const auto& loaded : plugins_) {
    if (loaded->image().loadBase == library->image().loadBase) {
      return fail(plugins_.size(), Format("load %s refused: it is already loaded", file.c_str()));
    }
  }
#if KAZ_TARGET_X86_64
  // The pool's distance is what makes 32-bit offsets to the plugin's own
  // texts fail loudly; a plugin mapped close by would hide that.
  for (const AddressRange& r : library->image().segments) {
    // Measures the gap between the pool and the nearer end of the segment. With the pool at
    // 0x700000000 and a segment ending at 0x500000000, the gap is 0x200000000 or 8 GiB, which is
    // above the limit. One close segment is enough, so the loop stops there.
    const auto pool = reinterpret_cast<std::uintptr_t>(engine_.strings().base());
    const std::uintptr_t distance = pool > r.end ? pool - r.end : r.begin - pool;
    if (distance < (std::uintptr_t{1} << 32)) {
      errors_.error(
          Format("%s is mapped within 4 GiB of the string pool: offsets to its texts "
                 "are not checked as a 64-bit engine would",
                 file.c_str()));
      break;
    }
  }
#endif
  auto give = reinterpret_cast<GiveFnptrsToDllFn>(library->symbol("GiveFnptrsToDll"));
  auto query = reinterpret_cast<MetaQueryFn>(library->symbol("Meta_Query"));
  auto attachFn = reinterpret_cast<MetaAttachFn>(library->symbol("Meta_Attach"));
  auto detachFn = reinterpret_cast<MetaDetachFn>(library->symbol("Meta_Detach"));
  // All four exports are required. They are checked before the Plugin object exists, and if
  // several are missing the first in this order is named.
  for (auto [fn, name] :
       {std::pair<void*, const char*>{reinterpret_cast<void*>(query), "Meta_Query"},
        {reinterpret_cast<void*>(give), "GiveFnptrsToDll"},
        {reinterpret_cast<void*>(attachFn), "Meta_Attach"},
        {reinterpret_cast<void*>(detachFn), "Meta_Detach"}}) {
    if (fn == nullptr) {
      return fail(plugins_.size(), Format("load %s failed: no %s export", file.c_str(), name));
    }
  }

  auto plugin = std::make_unique<Plugin>();
  plugin->library_ = std::move(library);
  plugin->attach_ = attachFn;
  plugin->detach_ = detachFn;
  // Each plugin gets the host's own copy, with the host's wrappers for the
  // calls it must see (cvars, user messages).
  plugin->engine_ = engine_.table();
  // Has to come after the table copy above, which would put the engine's own functions back.
  plugin->engine_.shared.pfnCVarRegister = HostCVarRegister;
  plugin->engine_.shared.pfnRegUserMsg = HostRegUserMsg;
  std::vector<int> taken;
  for (const auto& loaded : plugins_) taken.push_back(loaded->place_);
  // The host kind decides whether a free place is filled or a new one is added, so the highest
  // place ever used is kept and not lowered when a plugin leaves.
  plugin->place_ = rules::PlaceOfNewPlugin(kind(), taken, highestPlace_);
  highestPlace_ = std::max(highestPlace_, plugin->place_);
  // Keeps the list sorted by place, which is also the order the hooks run in. With places 1 and 3
  // loaded and 2 given, the plugin goes in at index 1 and the one at place 3 moves to index 2, so
  // indexes held from before may be out of date.
  const auto at = std::find_if(plugins_.begin(), plugins_.end(),
                               [&](const auto& loaded) { return loaded->place_ > plugin->place_; });
  const auto index = static_cast<std::size_t>(at - plugins_.begin());
  Plugin& p = **plugins_.insert(at, std::move(plugin));

  // The engine functions are handed over before Meta_Query, so the plugin can already use them
  // there. The table belongs to the heap-allocated Plugin, whose address stays the same when the
  // list grows or shifts.
  give(&p.engine_.shared, &engine_.globals());
  if (crashed())
    return fail(index, Format("load %s: the server crashed in GiveFnptrsToDll", file.c_str()));
  plugin_info_t* info = nullptr;
  const int queried = query(META_INTERFACE_VERSION, &info, &util_);
  if (queried != 1 || info == nullptr) {
    return fail(index, Format("load %s failed: Meta_Query returned %d%s", file.c_str(), queried,
                              info == nullptr ? " and no plugin_info_t" : ""));
  }
  // The plugin's own record is kept by pointer, not copied. Its address later identifies the
  // plugin in getUserMsgId.
  p.info_ = info;
#if defined(SIM_ADDRESS_SANITIZER)
  // A plugin may put a heap copy of the host's version text into its record
  // and never free it; once its library is gone nothing refers to the copy.
  __lsan_ignore_object(info->ifvers);
#endif
  if (!InterfaceAccepted(info->ifvers, META_INTERFACE_VERSION, why)) {
    return fail(index, Format("load %s refused: %s", file.c_str(), why.c_str()));
  }
  // The load times are ordered, and a plugin must allow a moment at least as late as the present
  // one. While a level runs (PT_ANYTIME), one that allows PT_CHANGELEVEL stays in the list
  // unattached and waits for runPendingActions, while one that allows only PT_STARTUP is refused.
  if (info->loadable < now) {
    if (now == PT_ANYTIME && info->loadable >= PT_CHANGELEVEL) {
      LoadResult result;
      result.ok = true;
      result.deferred = true;
      result.plugin = static_cast<int>(index);
      result.message = Format("load %s: %s queried; attach deferred to the level change",
                              file.c_str(), p.title().c_str());
      transcript_.add(result.message);
      return result;
    }
    return fail(index, Format("load %s refused: it cannot be loaded at this time", file.c_str()));
  }
  return attach(index, now);
}

// Called by load at once or by runPendingActions for a deferred plugin. On failure the plugin
// leaves the list, which shifts the indexes behind it.
LoadResult MetamodHost::attach(std::size_t index, PLUG_LOADTIME now) {
  Plugin& p = *plugins_[index];
  const std::string file = p.fileName();
  // Starts from an empty table, so a getter that the plugin does not fill in stays null and is
  // read as not offered.
  p.meta_ = META_FUNCTIONS{};
  const int attached = p.attach_(now, &p.meta_, &globals_, &gameFuncs_);
  if (attached != 1) {
    return fail(index, Format("load %s failed: Meta_Attach returned %d", file.c_str(), attached));
  }
  if (crashed())
    return fail(index, Format("load %s: the server crashed in Meta_Attach", file.c_str()));

  // The getters in the host's order, each given a zeroed table of its own.
  void* newDll[kNewDllSlots] = {};
  for (auto getter : {p.meta_.pfnGetNewDLLFunctions, p.meta_.pfnGetNewDLLFunctions_Post}) {
    if (getter == nullptr) continue;
    int version = kNewDllVersion;
    if (getter(reinterpret_cast<NEW_DLL_FUNCTIONS*>(newDll), &version) != 1) {
      return fail(index, Format("load %s failed: GetNewDLLFunctions failed", file.c_str()));
    }
    // A single non-null entry is enough for refusal, because hooks accepted here would silently
    // never run.
    for (void* s : newDll) {
      if (s != nullptr) {
        return fail(index,
                    Format("load %s refused: it hooks NEW_DLL_FUNCTIONS, which the simulated "
                           "server does not dispatch",
                           file.c_str()));
      }
    }
  }
  struct Getter {
    GetEntityApi2Fn api2;
    GetEntityApiFn api;
    DLL_FUNCTIONS* table;
    const char* name;
  };
  // The API2 getter is preferred and the older one is asked only when there is no API2. With
  // neither, ok stays 1 and the zeroed table means no hooks in that phase.
  for (const Getter& g :
       {Getter{p.meta_.pfnGetEntityAPI2, p.meta_.pfnGetEntityAPI, &p.pre_, "GetEntityAPI2"},
        Getter{p.meta_.pfnGetEntityAPI2_Post, p.meta_.pfnGetEntityAPI_Post, &p.post_,
               "GetEntityAPI2_Post"}}) {
    *g.table = DLL_FUNCTIONS{};
    // Set afresh for each getter, because an API2 getter can write its own version through the
    // pointer. The failure message then shows both numbers.
    int version = INTERFACE_VERSION;
    int ok = 1;
    if (g.api2 != nullptr) {
      ok = g.api2(g.table, &version);
    } else if (g.api != nullptr) {
      ok = g.api(g.table, INTERFACE_VERSION);
    }
    if (ok != 1) {
      return fail(index, Format("load %s failed: %s returned %d (interface version %d, host %d)",
                                file.c_str(), g.name, ok, version, INTERFACE_VERSION));
    }
  }
  p.engineHooks_ = {};
  for (std::size_t phase = 0; phase < 2; ++phase) {
    const GetEngineFunctionsFn getter =
        phase == 0 ? p.meta_.pfnGetEngineFunctions : p.meta_.pfnGetEngineFunctions_Post;
    if (getter == nullptr) continue;
    HostEngineTable& hooks = p.engineHooks_[phase];
    int version = kEngineInterfaceVersion;
    if (getter(&hooks.shared, &version) != 1) {
      return fail(
          index, Format("load %s failed: GetEngineFunctions%s returned no table "
                        "(interface version %d, host %d)",
                        file.c_str(), phase == 0 ? "" : "_Post", version, kEngineInterfaceVersion));
    }
    // The table is copied into an array so that its entries can be checked by slot number. Any
    // hook other than pfnSetView refuses the plugin.
    engine_slot_t slots[kHostEngineSlots];
    std::memcpy(slots, &hooks, sizeof(slots));
    for (int s = 0; s < kHostEngineSlots; ++s) {
      if (slots[s] != nullptr && s != slot::SetView) {
        return fail(index, Format("load %s refused: it hooks engine slot %d, and the simulated "
                                  "server dispatches only pfnSetView (92) through engine hooks",
                                  file.c_str(), s));
      }
    }
  }
  if (crashed())
    return fail(index, Format("load %s: the server crashed while attaching", file.c_str()));
  // Set last, since dispatching skips plugins without it: no hook runs until all the tables have
  // been taken and checked.
  p.attached_ = true;
  LoadResult result;
  result.ok = true;
  result.plugin = static_cast<int>(index);
  result.message = Format("load %s: %s attached", file.c_str(), p.title().c_str());
  transcript_.add(result.message);
  return result;
}

LoadResult MetamodHost::unload(int plugin, PLUG_LOADTIME now, PL_UNLOAD_REASON reason) {
  const auto index = static_cast<std::size_t>(plugin);
  // A negative index turns into a huge unsigned one, so at() throws for it as for any other index
  // out of range.
  Plugin& p = *plugins_.at(index);
  const std::string file = p.fileName();
  LoadResult result;
  result.plugin = plugin;
  // A plugin still waiting to be attached skips this test and is removed at once. For an attached
  // one, PT_CHANGELEVEL during a level defers the unload, while a setting that allows only
  // PT_STARTUP refuses it.
  if (p.attached_ && p.info_->unloadable < now) {
    if (now == PT_ANYTIME && p.info_->unloadable >= PT_CHANGELEVEL) {
      p.unloadPending_ = true;
      result.ok = true;
      result.deferred = true;
      result.message = Format("unload %s deferred to the level change", file.c_str());
      transcript_.add(result.message);
      return result;
    }
    result.message = Format("unload %s refused: it cannot be unloaded at this time", file.c_str());
    transcript_.add(result.message);
    return result;
  }
  return detach(index, now, reason, false);
}

LoadResult MetamodHost::forceUnload(int plugin) {
  const auto index = static_cast<std::size_t>(plugin);
  // Checked here because detach indexes the list without a check of its own. A negative number
  // becomes a huge index and is caught too.
  if (index >= plugins_.size()) throw std::out_of_range(Format("no plugin %d is loaded", plugin));
  return detach(index, PT_ANYTIME, PNL_CMD_FORCED, true);
}

LoadResult MetamodHost::detach(std::size_t index, PLUG_LOADTIME now, PL_UNLOAD_REASON reason,
                               bool forced) {
  Plugin& p = *plugins_[index];
  // Copied now, because the messages below are still needed after the plugin has left the list.
  const std::string file = p.fileName();
  LoadResult result;
  result.plugin = static_cast<int>(index);
  // Meta_Detach is called only if Meta_Attach has succeeded before. A refusal keeps the plugin
  // loaded and attached, unless the unload is forced.
  if (p.attached_) {
    const int detached = p.detach_(now, reason);
    if (detached != 1 && !forced) {
      result.message = Format("unload %s refused: Meta_Detach returned %d", file.c_str(), detached);
      transcript_.add(result.message);
      return result;
    }
  }
  // Has to run while the library is still mapped, since it reads names and texts that may lie
  // inside it.
  checkNothingPointsInto(p);
  // Ownership moves out of the list first, so the library can still be closed, and its problem
  // reported, after the entry is gone. A failed close is logged but the unload still counts as
  // done.
  std::unique_ptr<Plugin> gone = std::move(plugins_[index]);
  plugins_.erase(plugins_.begin() + static_cast<std::ptrdiff_t>(index));
  std::string problem;
  if (!gone->library_->close(problem)) {
    errors_.error(Format("unload %s: %s", file.c_str(), problem.c_str()));
  }
  result.ok = true;
  result.message = Format("unload %s: detached and unloaded", file.c_str());
  transcript_.add(result.message);
  return result;
}

void MetamodHost::checkNothingPointsInto(const Plugin& p) {
  const ImageMap& image = p.image();
  const std::string file = p.fileName();
  auto report = [&](const std::string& what) {
    errors_.error(Format("after unloading %s the engine still holds a pointer into it: %s",
                         file.c_str(), what.c_str()));
  };
  // At most one report for each cvar: the record itself is tested first, then its name, then its
  // text.
  for (const cvar_t* v : engine_.cvars().all()) {
    // Still mapped here: the check runs before dlclose.
    if (image.contains(v))
      report(Format("the record of cvar %s", v->name));
    else if (image.contains(v->name))
      report(Format("the name of cvar %s", v->name));
    else if (image.contains(v->string))
      report(Format("the text of cvar %s", v->name));
  }
  // The real engine would fault on its next look at them; the simulation
  // forgets them so that it can go on telling what else happens.
  engine_.cvars().forget([&](const cvar_t* v) {
    return image.contains(v) || image.contains(v->name) || image.contains(v->string);
  });
  for (const std::string& model :
       engine_.precache().dropCallerTexts([&](const char* s) { return image.contains(s); })) {
    report(Format("the precached model path %s", model.c_str()));
  }
  const char* base = engine_.globals().pStringBase;
  for (int i = 0; i < engine_.edictCount(); ++i) {
    const edict_t* e = engine_.edictAt(i);
    if (e->free) continue;
    const std::pair<string_t, const char*> fields[] = {{e->v.classname, "classname"},
                                                       {e->v.model, "model"},
                                                       {e->v.targetname, "targetname"},
                                                       {e->v.netname, "netname"}};
    for (const auto& [s, name] : fields) {
      // A string_t is a signed offset from the string base. It is sign-extended to pointer width
      // before the addition, so -16 gives the address 16 bytes below the base and not one far
      // above it.
      const auto p2 =
          reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(base) +
                                        static_cast<std::uintptr_t>(static_cast<std::intptr_t>(s)));
      // An offset of 0 is an unset field and is not a pointer into anything.
      if (s != 0 && image.contains(p2)) report(Format("the %s of entity %d", name, i));
    }
  }
}

void MetamodHost::runPendingActions() {
  // Goes backwards because detach erases the entry: plugins behind it move down, and those have
  // been visited already. A plugin that refuses to detach keeps its pending mark and is asked
  // again at the next call.
  for (std::size_t i = plugins_.size(); i-- > 0;) {
    if (plugins_[i]->unloadPending_) detach(i, PT_CHANGELEVEL, PNL_DELAYED, false);
  }
  for (std::size_t i = 0; i < plugins_.size(); ++i) {
    if (!plugins_[i]->attached_) {
      const std::size_t before = plugins_.size();
      attach(i, PT_CHANGELEVEL);
      // If the plugin at index 1 fails, the next one moves into 1, so i drops to 0 and the loop's
      // increment brings it back to 1. At index 0 the unsigned value wraps around and the
      // increment returns it to 0.
      if (plugins_.size() < before) --i;  // it failed and left the list
    }
  }
}

void MetamodHost::unloadAll() {
  while (!plugins_.empty()) detach(plugins_.size() - 1, PT_ANYTIME, PNL_CMD_FORCED, true);
}

int MetamodHost::callGetEntityApi2(int plugin, Phase phase, DLL_FUNCTIONS* table, int* version) {
  Plugin& p = *plugins_.at(static_cast<std::size_t>(plugin));
  GetEntityApi2Fn getter =
      phase == Phase::Pre ? p.meta_.pfnGetEntityAPI2 : p.meta_.pfnGetEntityAPI2_Post;
  // A missing getter is logged and gives 0, the same value as a getter that failed, so the log is
  // what tells the two apart.
  if (getter == nullptr) {
    errors_.error(Format("%s has no %s", p.fileName().c_str(),
                         phase == Phase::Pre ? "GetEntityAPI2" : "GetEntityAPI2_Post"));
    return 0;
  }
  return getter(table, version);
}

// The host's own functions ---------------------------------------------------------

void MetamodHost::cvarRegister(cvar_t* variable) {
  if (variable == nullptr || variable->name == nullptr || variable->string == nullptr) {
    engine_.fatal("CVarRegister: null variable, name or text");
    return;
  }
  // A reload finds the copy its earlier self left, with the operator's value.
  for (const HostCvar& c : cvars_) {
    // Names are compared exactly, including case. The new default is dropped and the plugin's own
    // cvar_t is left unlinked; the engine goes on using the host's copy.
    if (std::strcmp(c.record->name, variable->name) == 0) {
      transcript_.add(Format("cvar %s re-used = \"%s\"", c.record->name, c.record->string));
      return;
    }
  }
  // Copies the text with its terminating zero. The engine keeps pointers to cvar texts, and those
  // of the plugin disappear with its library.
  auto copyText = [](const char* s) {
    const std::size_t n = std::strlen(s) + 1;
    auto out = std::make_unique<char[]>(n);
    std::memcpy(out.get(), s, n);
    return out;
  };
  HostCvar c;
  c.name = copyText(variable->name);
  c.text = copyText(variable->string);
  c.record = std::make_unique<cvar_t>(*variable);
  // The copied record still points at the plugin's texts until these two lines redirect it to the
  // host's copies.
  c.record->name = c.name.get();
  c.record->string = c.text.get();
  c.record->next = nullptr;
  // The name is taken by a cvar that is not the host's. The call is made only for the engine's
  // refusal, and the copy is freed on return and not stored.
  if (engine_.cvars().find(c.record->name) != nullptr) {
    engine_.cvarRegister(c.record.get());  // refused with the engine's console message
    return;
  }
  engine_.cvarRegister(c.record.get());
  // Moving the entry moves only the owning pointers. The record and texts stay at the addresses
  // the engine was given, even when the vector grows.
  cvars_.push_back(std::move(c));
}

int MetamodHost::regUserMsg(const char* name, int size) {
  return engine_.regUserMsg(name, size);
}

int MetamodHost::getUserMsgId(plugin_info_t* plugin, const char* name, int* size) {
  // A caller is recognised by the address of its plugin_info_t, which the host knows only after
  // Meta_Query has returned it.
  bool known = false;
  for (const auto& p : plugins_) known = known || p->info_ == plugin;
  if (!known) {
    errors_.error(
        Format("mutil GetUserMsgID called with %p, which is no loaded plugin's "
               "plugin_info_t",
               static_cast<void*>(plugin)));
    return 0;
  }
  if (name == nullptr) {
    errors_.error("mutil GetUserMsgID called with a null name");
    return 0;
  }
  const UserMessage* m = engine_.userMessages().byName(name);
  // An unknown message gives 0 and leaves the caller's size untouched. For a known one the size
  // may be -1, meaning variable length.
  if (m == nullptr) return 0;
  if (size != nullptr) *size = m->size;
  return m->id;
}

// Ends the simulated server's run with the slot number, so that a call to a function the host does
// not provide is noticed and can be traced.
void MetamodHost::utilTrap(int slot) {
  engine_.fatal(Format("mutil slot %d called but not provided", slot));
}

}  // namespace sim
