/*
 * Puts a simulated server into the exact state in which a hook takes one chosen path, and verifies
 * that it does. The constructor loads both plugins, fills the slots, starts a watch where the path
 * needs one and then picks the entity, host and command that run() passes on each call. check()
 * makes one such call and compares result, entity state or texts sent with what the path should
 * give, for the plugin or for the floor, which is expected to ignore everything.
 */
#include "bench/hook_rig.h"

#include <numeric>
#include <stdexcept>
#include <vector>

namespace bench {

// The last two numbers are callsPerIteration and iterations; 0 iterations means no fixed count.
// The two HUD rows and the fresh press send a text each time, hence their 20000.
const std::array<PathInfo, 14> kPaths = {{
    {Path::FilterOff, Hook::Filter, "filter_off", "filter off (deathmatch 0)", 1, 0},
    {Path::NotSent, Hook::Filter, "not_sent", "entity not sent", 1, 0},
    {Path::HostNotPlayer, Hook::Filter, "host_not_player", "host not a player", 1, 0},
    {Path::WatchedPlayer, Hook::Filter, "watched_player", "the watched player", 1, 0},
    {Path::ViewedAnchor, Hook::Filter, "viewed_anchor", "the viewed anchor", 1, 0},
    {Path::OtherAnchor, Hook::Filter, "other_anchor", "another anchor", 1, 0},
    {Path::OtherEntity, Hook::Filter, "other_entity", "any other entity", 1, 0},
    {Path::OtherEntityWatcher, Hook::Filter, "other_entity_watcher",
     "any other entity, host watching", 1, 0},
    {Path::ThinkSteady, Hook::PostThink, "steady", "steady state", 1, 0},
    {Path::ThinkHudDue, Hook::PostThink, "hud_due", "HUD text due", 1, 20000},
    {Path::ThinkHudDueCstrike, Hook::PostThink, "hud_due_cs", "HUD text due, Counter-Strike", 1,
     20000},
    {Path::MoveNoPress, Hook::Movement, "no_press", "no press", 1, 0},
    {Path::MoveHeld, Hook::Movement, "held", "jump held", 1, 0},
    {Path::MoveFreshPress, Hook::Movement, "fresh_press", "fresh press while watching (+release)",
     2, 20000},
}};

// The reference points into kPaths, so a rig can keep it for its whole life. A new Path value
// needs a row there, or building its rig throws here.
const PathInfo& InfoOf(Path path) {
  for (const PathInfo& info : kPaths) {
    if (info.path == path) return info;
  }
  throw std::logic_error("a path without a description");
}

const char* HookName(Hook hook) {
  switch (hook) {
    case Hook::Filter:
      return "filter";
    case Hook::PostThink:
      return "post_think";
    case Hook::Movement:
      return "movement";
  }
  return "?";
}

Path FloorPathOf(Hook hook) {
  switch (hook) {
    case Hook::Filter:
      return Path::OtherEntity;
    case Hook::PostThink:
      return Path::ThinkSteady;
    case Hook::Movement:
      return Path::MoveNoPress;
  }
  return Path::OtherEntity;
}

namespace {

void Load(sim::Server& s, const char* path) {
  const sim::LoadResult r = s.loadPlugin(path);
  if (!r.ok || r.deferred) throw std::runtime_error("cannot load " + std::string(path));
}

// Tells whether the first player must be watching the last before the path is measured.
// OtherAnchor is left out on purpose: it uses the same anchor as ViewedAnchor, but with nobody
// looking through it.
bool Watches(Path path) {
  switch (path) {
    case Path::WatchedPlayer:
    case Path::ViewedAnchor:
    case Path::OtherEntityWatcher:
    case Path::ThinkHudDue:
    case Path::ThinkHudDueCstrike:
    case Path::MoveFreshPress:
      return true;
    default:
      return false;
  }
}

// Chat and HUD texts; a view change also sends a message of its own.
std::size_t TextsTo(const sim::Client& c) {
  std::size_t texts = 0;
  for (const sim::Message& m : c.messages()) {
    if (m.kind == sim::MessageKind::Chat || m.kind == sim::MessageKind::Hud) ++texts;
  }
  return texts;
}

}  // namespace

// `slots` must be at least 1, as the first and last players are taken from the list. With 1 slot
// they are the same player, who then watches his own anchor.
HookRig::HookRig(Path path, int slots)
    : info_(InfoOf(path)),
      slots_(slots),
      hudDue_(path == Path::ThinkHudDue || path == Path::ThinkHudDueCstrike) {
  sim::Options options;
  options.maxClients = slots;
  if (path == Path::ThinkHudDueCstrike) options.game = sim::GameKind::Cstrike;
  server_ = std::make_unique<sim::Server>(options);
  sim::Server& s = *server_;
  // The load order gives the indices that kPlugin (0) and kFloor (1) stand for; swapped, each
  // figure would be booked to the other plugin.
  Load(s, KAZ_PLUGIN_PATH);   // plugin 0
  Load(s, KAZ_FLOOR_PLUGIN);  // plugin 1
  s.startLevel("crossfire");
  edict_t* crate = s.spawnEntity("info_target", "models/w_crate.mdl", {512, 0, 0});
  std::vector<sim::Client*> players;
  for (int i = 1; i <= slots; ++i) {
    players.push_back(&s.join("player" + std::to_string(i)));
    // Counter-Strike: each takes a team (in turn) and its first class.
    if (options.game == sim::GameKind::Cstrike) s.joinTeam(*players.back(), i % 2 + 1);
  }
  s.runFrame();  // every player gets his anchor
  sim::Client& first = *players.front();
  sim::Client& last = *players.back();
  watcher_ = &first;
  if (Watches(path)) {
    s.command(first, "kaz #" + std::to_string(last.index()));
    if (s.anchorOf(last) == nullptr || s.viewEntityOf(first) != s.anchorOf(last)) {
      throw std::runtime_error("the watcher's view did not move to the target's anchor");
    }
  }

  host_ = &s.host();
  engineGlobals_ = &s.engine().globals();
  globals_.status = MRES_UNSET;
  globals_.prevMres = MRES_UNSET;
  // The game's own answer as a post hook sees it: 1, the entity was sent. NotSent turns it to 0
  // below.
  globals_.origRet = 1;
  client_ = first.edict();
  ent_ = crate;
  switch (path) {
    case Path::FilterOff:
      s.setDeathmatch(false);
      break;
    case Path::NotSent:
      globals_.origRet = 0;
      break;
    case Path::HostNotPlayer:
      client_ = crate;
      ent_ = last.edict();
      break;
    case Path::WatchedPlayer:
      ent_ = last.edict();
      break;
    case Path::ViewedAnchor:
    case Path::OtherAnchor:
      // The two cases differ only in the watch set up above: with it this is the anchor the host
      // looks through, without it a stranger's.
      ent_ = s.anchorOf(last);
      break;
    case Path::MoveHeld:
      command_.buttons = IN_JUMP;
      // This first press makes the plugin remember the button as down, so the presses run() sends
      // count as held. Without it the first measured call would be a fresh press.
      host_->callHook(kPlugin, sim::Phase::Pre, &DLL_FUNCTIONS::pfnCmdStart, globals_, client_,
                      &command_, 1u);
      break;
    case Path::MoveFreshPress:
      command_.buttons = IN_JUMP;
      break;
    default:
      break;
  }
  // Checks the crate too, since it may be serving as client_ while ent_ is a player. It must
  // precede the index lookup, which takes ent_.
  if (ent_ == nullptr || crate == nullptr) throw std::runtime_error("an entity is missing");
  entIndex_ = s.engine().indexOfEdict(ent_);
  pvs_.fill(0xff);
  if (!s.errors().empty()) throw std::runtime_error("set-up: " + s.errors().front().text);
}

HookRig::~HookRig() = default;

std::uint64_t HookRig::engineCalls() const {
  const auto& calls = server_->engine().callCounts();
  // The 64-bit start value makes the sum 64-bit as well. The total includes the set-up's calls, so
  // the cost of a stretch is the difference between two readings.
  return std::accumulate(calls.begin(), calls.end(), std::uint64_t{0});
}

std::string HookRig::firstError() const {
  return server_->errors().empty() ? std::string() : server_->errors().front().text;
}

std::string HookRig::checkFilter(int plugin) {
  // As the game leaves it: the entity's model, no flags.
  state_ = entity_state_t{};
  // run() does not reset state_, so a model index stripped by an earlier call would otherwise
  // still be 0 here and hide what this call did.
  state_.modelindex = ent_->v.modelindex;
  run(plugin);
  struct Expected {
    META_RES mres;
    int value;
    bool stripped;  // sent without model, EFLAG_SLERP set
  };
  Expected want{MRES_IGNORED, 0, false};
  if (plugin == kPlugin) {
    switch (info_.path) {
      case Path::FilterOff:
        // Metamod does not use the value of an ignored call; the 1 serves to tell this path from
        // the others that end in MRES_IGNORED with 0.
        want = {MRES_IGNORED, 1, false};
        break;
      case Path::WatchedPlayer:
        want = {MRES_OVERRIDE, 0, false};
        break;
      case Path::ViewedAnchor:
        want = {MRES_IGNORED, 0, true};
        break;
      case Path::OtherAnchor:
        want = {MRES_OVERRIDE, 0, true};
        break;
      default:
        break;
    }
  }
  const bool stripped = state_.modelindex == 0 && (state_.eflags & EFLAG_SLERP) != 0;
  const bool untouched = state_.modelindex == ent_->v.modelindex && state_.eflags == 0;
  if (filterResult_.mres != want.mres || filterResult_.value != want.value) {
    // A watched player wrongly let through would read "result 1/0, expected 3/0": MRES_IGNORED
    // against MRES_OVERRIDE.
    return "result " + std::to_string(filterResult_.mres) + "/" +
           std::to_string(filterResult_.value) + ", expected " + std::to_string(want.mres) + "/" +
           std::to_string(want.value);
  }
  if (want.stripped ? !stripped : !untouched) return "the entity state is not as expected";
  return {};
}

std::string HookRig::check(int plugin) {
  if (info_.hook == Hook::Filter) return checkFilter(plugin);
  // Compared as a difference because starting the watch in the constructor has already sent the
  // watcher a text.
  const std::size_t before = TextsTo(*watcher_);
  run(plugin);
  const std::size_t sent = TextsTo(*watcher_) - before;
  META_RES want = MRES_IGNORED;
  std::size_t wantSent = 0;
  if (plugin == kPlugin && info_.hook == Hook::PostThink) want = MRES_HANDLED;
  // A fresh press steps on from the target: with cycleIndex 8 and a highest index of 8 it goes to
  // 9, wraps to 1 and announces that player, which makes one text. The result checked is the
  // press's, as run() does not store the release's.
  if (plugin == kPlugin && (hudDue_ || info_.path == Path::MoveFreshPress)) {
    wantSent = 1;
    if (info_.path == Path::MoveFreshPress) want = MRES_HANDLED;
  }
  if (lastMres_ != want) {
    return "result " + std::to_string(lastMres_) + ", expected " + std::to_string(want);
  }
  if (sent != wantSent) {
    return std::to_string(sent) + " texts sent, expected " + std::to_string(wantSent);
  }
  // The class the target joined (the first) and his team, not the entvars' zeros.
  if (plugin == kPlugin && info_.path == Path::ThinkHudDueCstrike) {
    // Comes after the count check, so that back() has a text to read.
    const std::string text = server_->hudOf(*watcher_).back().text;
    if (text.find(" (1 ") == std::string::npos) return "the HUD text lacks the class: " + text;
  }
  return firstError();
}

}  // namespace bench
