// One hot path of one hook, set up in a simulated server with the built
// plugin and the floor loaded as Metamod loads them, and called straight
// through the host so that a figure is the hook's and not the frame loop's.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/server.h"

namespace bench {

enum class Hook { Filter, PostThink, Movement };

enum class Path {
  FilterOff,
  NotSent,
  HostNotPlayer,
  WatchedPlayer,
  ViewedAnchor,
  OtherAnchor,
  OtherEntity,
  OtherEntityWatcher,
  ThinkSteady,
  ThinkHudDue,
  // The same on Counter-Strike: team and class read from the target's user info.
  ThinkHudDueCstrike,
  MoveNoPress,
  MoveHeld,
  MoveFreshPress,
};

struct PathInfo {
  Path path;
  Hook hook;
  const char* id;           // benchmark name part
  const char* description;  // table text
  // Hook calls per iteration: a fresh press needs a release before the next.
  int callsPerIteration;
  // Paths that send a text each call are run a fixed number of times, so
  // the simulated clients' message logs stay small.
  int iterations;
};

extern const std::array<PathInfo, 14> kPaths;
const PathInfo& InfoOf(Path path);
const char* HookName(Hook hook);
// The floor is measured on the plainest path of each hook.
Path FloorPathOf(Hook hook);

constexpr int kPlugin = 0;
constexpr int kFloor = 1;

class HookRig {
 public:
  // A server with `slots` player slots, every one taken by a player who has
  // had a think, and the state the path needs. Throws when the set-up fails.
  HookRig(Path path, int slots);
  ~HookRig();
  HookRig(const HookRig&) = delete;
  HookRig& operator=(const HookRig&) = delete;

  // One iteration of the path through the hook of `plugin` (kPlugin or kFloor).
  void run(int plugin) {
    switch (info_.hook) {
      case Hook::Filter:
        filterResult_ = host_->callHook(plugin, sim::Phase::Post, &DLL_FUNCTIONS::pfnAddToFullPack,
                                        globals_, &state_, entIndex_, ent_, client_, 0,
                                        entIndex_ <= slots_ ? 1 : 0, pvs_.data());
        lastMres_ = filterResult_.mres;
        break;
      case Hook::PostThink:
        if (hudDue_) engineGlobals_->time += 1.0f;
        lastMres_ = host_
                        ->callHook(plugin, sim::Phase::Post, &DLL_FUNCTIONS::pfnPlayerPostThink,
                                   globals_, client_)
                        .mres;
        break;
      case Hook::Movement:
        lastMres_ = host_
                        ->callHook(plugin, sim::Phase::Pre, &DLL_FUNCTIONS::pfnCmdStart, globals_,
                                   client_, &command_, 7u)
                        .mres;
        if (info_.path == Path::MoveFreshPress) {
          host_->callHook(plugin, sim::Phase::Pre, &DLL_FUNCTIONS::pfnCmdStart, globals_, client_,
                          &release_, 8u);
        }
        break;
    }
  }

  // Runs one iteration and tells what differs from the path's outcome; empty
  // when the hook took the path this rig names.
  std::string check(int plugin);
  // Calls through the engine table so far, all slots together.
  std::uint64_t engineCalls() const;
  // The first error the server recorded, or empty.
  std::string firstError() const;
  const PathInfo& info() const { return info_; }
  int slots() const { return slots_; }
  sim::Server& server() { return *server_; }

 private:
  std::string checkFilter(int plugin);

  const PathInfo& info_;
  int slots_;
  // The HUD paths: each call comes a second after the last, so a text is due.
  bool hudDue_ = false;
  std::unique_ptr<sim::Server> server_;
  sim::MetamodHost* host_ = nullptr;
  globalvars_t* engineGlobals_ = nullptr;
  sim::HookGlobals globals_;
  entity_state_t state_{};
  int entIndex_ = 0;
  edict_t* ent_ = nullptr;
  edict_t* client_ = nullptr;
  sim::Client* watcher_ = nullptr;
  usercmd_t command_{};
  usercmd_t release_{};
  std::array<unsigned char, 1024> pvs_{};
  sim::HookOutcome<int> filterResult_;
  META_RES lastMres_ = MRES_UNSET;
};

}  // namespace bench
