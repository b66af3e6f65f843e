// The Metamod plugin host: loads plugins in order, hands each its own copy
// of the engine table, and dispatches every game event through the plugins'
// pre and post hooks with Metamod-P's rules for mres, status and results.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "sdk/metamod.h"
#include "sim/engine_kind.h"
#include "sim/engine_slots.h"
#include "sim/plugin_library.h"
#include "sim/transcript.h"

namespace sim {

class Engine;
class Game;

enum class Phase { Pre = 0, Post = 1 };

// The host's rules of dispatch (engine_rules.h), for the templates below.
HostKind HostKindOf(const Engine& engine);
bool KeepsOverride(HostKind host, Phase phase, META_RES mres);
bool EngineTakesOverride(HostKind host, META_RES status);
bool CarriesPrevMres(HostKind host);
bool PublishesOverrideRet(HostKind host, Phase phase, META_RES status);

// The plugin paths a plugins.ini text names for this Linux build, in order,
// as the host reads its lines (`linux PATH`; comments start with ';', '#' or
// "//"). Lines the host does not take are left out.
std::vector<std::string> PluginsIniPaths(HostKind host, const std::string& text);

// The last call of one hook of one plugin.
struct HookRecord {
  std::uint64_t calls = 0;
  META_RES lastMres = MRES_UNSET;
  std::int64_t lastReturn = 0;
};

// The last dispatch of one game event.
struct DispatchRecord {
  std::uint64_t count = 0;
  META_RES status = MRES_UNSET;
  bool gameCalled = false;
  std::int64_t gameResult = 0;
  std::int64_t result = 0;  // what the engine got
};

struct DispatchLogEntry {
  int plugin = 0;
  Phase phase = Phase::Pre;
  int slot = 0;
  META_RES mres = MRES_UNSET;
  std::int64_t returned = 0;
};

// meta_globals_t as a direct hook call should see it; an empty result
// pointer is published as null.
struct HookGlobals {
  META_RES status = MRES_UNSET;
  META_RES prevMres = MRES_UNSET;
  std::optional<int> origRet;
  std::optional<int> overrideRet;
};

template <typename R>
struct HookOutcome {
  bool hooked = false;
  META_RES mres = MRES_UNSET;
  R value{};
};
template <>
struct HookOutcome<void> {
  bool hooked = false;
  META_RES mres = MRES_UNSET;
};

struct LoadResult {
  bool ok = false;
  bool deferred = false;  // waits for the level change
  int plugin = -1;
  std::string message;
  explicit operator bool() const { return ok; }
};

class Plugin {
 public:
  const std::string& path() const { return library_->path(); }
  std::string fileName() const;
  // "Kaz1.2 Metamod Plugin 1.2 (24.8.2003)"
  std::string title() const;
  const plugin_info_t* info() const { return info_; }
  const META_FUNCTIONS& metaFunctions() const { return meta_; }
  const DLL_FUNCTIONS& preTable() const { return pre_; }
  const DLL_FUNCTIONS& postTable() const { return post_; }
  // The engine hooks it gave.
  const HostEngineTable& engineHooks(Phase phase) const {
    return engineHooks_[static_cast<std::size_t>(phase)];
  }
  bool attached() const { return attached_; }
  bool unloadPending() const { return unloadPending_; }
  // Its number in Metamod's list ("[ 2]"); hooks run in the order of these.
  int place() const { return place_; }
  // The host's copy of the engine table this plugin was given.
  const HostEngineTable& engineTable() const { return engine_; }
  const ImageMap& image() const { return library_->image(); }
  void* symbol(const char* name) const { return library_->symbol(name); }
  const HookRecord& record(Phase phase, int slot) const {
    return records_[static_cast<std::size_t>(phase)][static_cast<std::size_t>(slot)];
  }

 private:
  friend class MetamodHost;

  std::unique_ptr<PluginLibrary> library_;
  HostEngineTable engine_{};
  plugin_info_t* info_ = nullptr;
  META_FUNCTIONS meta_{};
  DLL_FUNCTIONS pre_{};
  DLL_FUNCTIONS post_{};
  MetaAttachFn attach_ = nullptr;
  MetaDetachFn detach_ = nullptr;
  bool attached_ = false;
  bool unloadPending_ = false;
  int place_ = 0;
  std::array<std::array<HookRecord, kGameTableSize>, 2> records_{};
  std::array<std::array<bool, kGameTableSize>, 2> warned_{};
  // The engine hooks it gave (pre, post); only pfnSetView is dispatched.
  std::array<HostEngineTable, 2> engineHooks_{};
  std::array<bool, 2> warnedSetView_{};
};

class MetamodHost {
 public:
  MetamodHost(Engine& engine, Game& game, Transcript& transcript, ErrorLog& errors);
  ~MetamodHost();
  MetamodHost(const MetamodHost&) = delete;
  MetamodHost& operator=(const MetamodHost&) = delete;

  // `now` is the moment as Metamod names it: PT_STARTUP before the first
  // level, PT_CHANGELEVEL between levels, PT_ANYTIME while one runs.
  LoadResult load(const std::string& path, PLUG_LOADTIME now);
  LoadResult unload(int plugin, PLUG_LOADTIME now, PL_UNLOAD_REASON reason = PNL_COMMAND);
  // "meta force_unload": detached at once, mid-level too, whatever the
  // plugin's unloadable setting (PT_ANYTIME, PNL_CMD_FORCED).
  LoadResult forceUnload(int plugin);
  // Runs the loads and unloads that waited for the level change.
  void runPendingActions();
  // Server shutdown: every plugin is detached and unloaded.
  void unloadAll();

  int pluginCount() const { return static_cast<int>(plugins_.size()); }
  Plugin& plugin(int index) { return *plugins_.at(static_cast<std::size_t>(index)); }
  // By path or file name; -1 when none.
  int find(const std::string& pathOrFile) const;

  meta_globals_t& globals() { return globals_; }
  mutil_funcs_t& utilFuncs() { return util_; }
  const gamedll_funcs_t& gameFuncs() const { return gameFuncs_; }
  std::uint64_t utilCallCount(int slot) const { return utilCalls_[static_cast<std::size_t>(slot)]; }

  const DispatchRecord& lastDispatch(int slot) const {
    return dispatches_[static_cast<std::size_t>(slot)];
  }
  void setDispatchLog(bool on) { logging_ = on; }
  const std::vector<DispatchLogEntry>& dispatchLog() const { return log_; }
  void clearDispatchLog() { log_.clear(); }
  static const char* HookName(int slot);

  // The game library's pfnSetView, as Metamod routes the game's engine
  // calls: every plugin's engine pre hooks, the engine, the post hooks.
  void gameSetView(const edict_t* client, const edict_t* view);

  // One game event through every plugin's hooks and the game.
  template <typename R, typename... A, typename... Args>
  R dispatch(R (*DLL_FUNCTIONS::*field)(A...), Args&&... args);

  // One hook of one plugin, called directly with chosen host globals.
  template <typename R, typename... A, typename... Args>
  HookOutcome<R> callHook(int plugin, Phase phase, R (*DLL_FUNCTIONS::*field)(A...),
                          const HookGlobals& globals, Args&&... args);
  // A plugin's table getter, called directly (e.g. with a wrong version).
  int callGetEntityApi2(int plugin, Phase phase, DLL_FUNCTIONS* table, int* version);

  // The host's own functions behind the plugin's tables.
  void cvarRegister(cvar_t* variable);
  int regUserMsg(const char* name, int size);
  int getUserMsgId(plugin_info_t* plugin, const char* name, int* size);
  void utilTrap(int slot);
  void countUtilCall(int slot) { ++utilCalls_[static_cast<std::size_t>(slot)]; }

 private:
  template <typename R>
  struct Cell {
    R value{};
    void* address() { return &value; }
  };

  template <typename F>
  static int SlotOf(F DLL_FUNCTIONS::*field) {
    static const DLL_FUNCTIONS probe{};
    return static_cast<int>(
        (reinterpret_cast<const char*>(&(probe.*field)) - reinterpret_cast<const char*>(&probe)) /
        static_cast<std::ptrdiff_t>(sizeof(void*)));
  }

  // Every attached plugin's hook of one phase, in load order, as Metamod runs
  // them: status and prev carry on from hook to hook.
  template <typename R, typename... A, typename... Args>
  void runPhase(Phase phase, R (*DLL_FUNCTIONS::*field)(A...), int slot, META_RES& status,
                META_RES& prev, Cell<R>& orig, Cell<R>& override, Args&... args);

  bool crashed() const { return errors_.crashed(); }
  HostKind kind() const { return HostKindOf(engine_); }
  void prepare(int plugin, META_RES prevMres, META_RES status, void* origRet, void* overrideRet);
  // Reads and checks the mres a hook left; returns the one that counts.
  META_RES finish(int plugin, Phase phase, int slot, std::int64_t returned);
  LoadResult fail(std::size_t plugin, const std::string& message);
  LoadResult attach(std::size_t index, PLUG_LOADTIME now);
  LoadResult detach(std::size_t index, PLUG_LOADTIME now, PL_UNLOAD_REASON reason, bool forced);
  void checkNothingPointsInto(const Plugin& plugin);

  Engine& engine_;
  Game& game_;
  Transcript& transcript_;
  ErrorLog& errors_;
  std::vector<std::unique_ptr<Plugin>> plugins_;  // in the order of their places
  int highestPlace_ = 0;
  struct HostCvar {
    std::unique_ptr<cvar_t> record;
    std::unique_ptr<char[]> name;
    std::unique_ptr<char[]> text;
  };
  std::vector<HostCvar> cvars_;
  meta_globals_t globals_{};
  mutil_funcs_t util_{};
  gamedll_funcs_t gameFuncs_{};
  std::array<std::uint64_t, kMutilSlots> utilCalls_{};
  std::array<DispatchRecord, kGameTableSize> dispatches_{};
  bool logging_ = false;
  std::vector<DispatchLogEntry> log_;
};

template <>
struct MetamodHost::Cell<void> {
  void* address() { return nullptr; }
};

// Implementation of the templates ---------------------------------------------

DLL_FUNCTIONS& GameTableOf(Game& game);

template <typename R, typename... A, typename... Args>
R MetamodHost::dispatch(R (*DLL_FUNCTIONS::*field)(A...), Args&&... args) {
  const int slot = SlotOf(field);
  DispatchRecord& record = dispatches_[static_cast<std::size_t>(slot)];
  ++record.count;
  if (crashed()) return R();
  META_RES status = MRES_UNSET;
  META_RES prev = MRES_UNSET;
  Cell<R> orig;
  Cell<R> override;

  runPhase(Phase::Pre, field, slot, status, prev, orig, override, args...);
  if (crashed()) return R();

  record.gameCalled = status != MRES_SUPERCEDE;
  auto gameFunction = GameTableOf(game_).*field;
  if constexpr (std::is_void_v<R>) {
    if (record.gameCalled && gameFunction != nullptr) gameFunction(args...);
  } else {
    if (record.gameCalled) {
      orig.value = gameFunction != nullptr ? gameFunction(args...) : R();
    } else {
      orig.value = override.value;
    }
    record.gameResult = static_cast<std::int64_t>(orig.value);
  }
  if (crashed()) return R();

  runPhase(Phase::Post, field, slot, status, prev, orig, override, args...);
  if (crashed()) return R();

  record.status = status;
  if constexpr (!std::is_void_v<R>) {
    const R result = EngineTakesOverride(kind(), status) ? override.value : orig.value;
    record.result = static_cast<std::int64_t>(result);
    return result;
  }
}

template <typename R, typename... A, typename... Args>
void MetamodHost::runPhase(Phase phase, R (*DLL_FUNCTIONS::*field)(A...), int slot,
                           META_RES& status, META_RES& prev, Cell<R>& orig, Cell<R>& override,
                           Args&... args) {
  const bool pre = phase == Phase::Pre;
  if (!pre && !CarriesPrevMres(kind())) prev = MRES_UNSET;
  for (std::size_t i = 0; i < plugins_.size(); ++i) {
    Plugin& p = *plugins_[i];
    const DLL_FUNCTIONS& table = pre ? p.pre_ : p.post_;  // a reference: no copy per call
    auto hook = table.*field;
    if (!p.attached_ || hook == nullptr) continue;
    prepare(static_cast<int>(i), prev, status, orig.address(),
            PublishesOverrideRet(kind(), phase, status) ? override.address() : nullptr);
    std::int64_t returned = 0;
    if constexpr (std::is_void_v<R>) {
      hook(args...);
    } else {
      const R r = hook(args...);
      returned = static_cast<std::int64_t>(r);
      // Which hooks' values stand in for the game's result (per host).
      if (KeepsOverride(kind(), phase, globals_.mres)) override.value = r;
    }
    const META_RES mres = finish(static_cast<int>(i), phase, slot, returned);
    status = std::max(status, mres);
    prev = mres;
    if (crashed()) return;
  }
}

template <typename R, typename... A, typename... Args>
HookOutcome<R> MetamodHost::callHook(int plugin, Phase phase, R (*DLL_FUNCTIONS::*field)(A...),
                                     const HookGlobals& g, Args&&... args) {
  Plugin& p = *plugins_.at(static_cast<std::size_t>(plugin));
  // Through a reference: `.*` on the conditional itself copies the table.
  const DLL_FUNCTIONS& table = phase == Phase::Pre ? p.pre_ : p.post_;
  auto hook = table.*field;
  HookOutcome<R> out;
  if (hook == nullptr) return out;
  out.hooked = true;
  int origStore = g.origRet.value_or(0);
  int overrideStore = g.overrideRet.value_or(0);
  prepare(plugin, g.prevMres, g.status, g.origRet ? &origStore : nullptr,
          g.overrideRet ? &overrideStore : nullptr);
  if constexpr (std::is_void_v<R>) {
    hook(args...);
  } else {
    out.value = hook(args...);
  }
  out.mres = globals_.mres;
  return out;
}

}  // namespace sim
