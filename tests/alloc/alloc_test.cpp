// The plugin never touches the heap inside a hook: every hook path of a
// whole game is run with the allocator counting, and the only allocation of
// the plugin's life is Meta_Query's copy of the host's interface version.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "tests/alloc/guards.h"
#include "tests/alloc/heap_counter.h"
#include "tests/server/server_test.h"

namespace {

constexpr int kPre = 0;
constexpr int kPost = 1;

TEST(HeapCounter, CountsWhatAHookDoesButNotWhatTheEngineDoesForIt) {
  // Through volatile pointers, so that no allocation is optimised away.
  void* (*volatile allocate)(std::size_t) = std::malloc;
  void (*volatile release)(void*) = std::free;
  void* (*volatile make)(std::size_t) = &::operator new;
  void (*volatile unmake)(void*) = &::operator delete;
  alloc::ResetHookCounts();
  const int slot = sim::game_slot::AddToFullPack;

  release(allocate(8));
  {
    alloc::PluginScope hook(kPost, slot);
    release(allocate(8));
    unmake(make(8));
    alloc::EngineScope engine;
    release(allocate(8));
  }
  release(allocate(8));

  const alloc::HeapUse use = alloc::InHook(kPost, slot);
  EXPECT_EQ(use.allocations, 2u);
  EXPECT_EQ(use.frees, 2u);
  EXPECT_EQ(alloc::HookEntries(kPost, slot), 1u);
  EXPECT_EQ(alloc::InHook(kPre, slot).allocations, 0u);
}

class HookAllocationTest : public ServerFixture {
 protected:
  // Guards around the engine, the plugin loaded with its allocations
  // logged, guards around its hooks, then a level: every hook call from
  // here on is counted.
  sim::Server& startCounted(sim::Options options = {}) {
    sim::Server& s = makeServer(options);
    alloc::GuardEngineTable(s);
    {
      alloc::CallerLog log;
      plugin_ = &load();
      image_ = plugin_->image();
      loadAllocations_ = log.countIn(image_);
      loadLost_ = log.lost();
    }
    unguarded_ = alloc::GuardHookTables(*plugin_);
    hooks_ = collectHooks();
    alloc::ResetHookCounts();
    s.setCvar("kaz_password", "opensesame");
    s.startLevel("crossfire");
    return s;
  }

  // Each of the plugin's hooks, by phase and game slot; taken at load, since
  // the plugin's record is gone after the server shuts down.
  const std::vector<std::pair<int, int>>& pluginHooks() const { return hooks_; }

  std::vector<std::pair<int, int>> collectHooks() const {
    std::vector<std::pair<int, int>> hooks;
    const DLL_FUNCTIONS* tables[2] = {&plugin_->preTable(), &plugin_->postTable()};
    for (int phase : {kPre, kPost}) {
      const auto* slots = reinterpret_cast<const game_slot_t*>(tables[phase]);
      for (int slot = 0; slot < kGameTableSize; ++slot) {
        if (slots[slot] != nullptr) hooks.emplace_back(phase, slot);
      }
    }
    return hooks;
  }

  static std::string HookText(int phase, int slot) {
    return std::string(sim::MetamodHost::HookName(slot)) + (phase == kPre ? " (pre)" : " (post)");
  }

  // "pfnX (post): 2 allocations, 1 frees" for every hook that used the heap.
  std::vector<std::string> heapUseInHooks() const {
    std::vector<std::string> found;
    for (const auto& [phase, slot] : pluginHooks()) {
      const alloc::HeapUse use = alloc::InHook(phase, slot);
      if (use.allocations != 0 || use.frees != 0) {
        found.push_back(HookText(phase, slot) + ": " + std::to_string(use.allocations) +
                        " allocations, " + std::to_string(use.frees) + " frees");
      }
    }
    return found;
  }

  std::vector<std::string> hooksNeverEntered() const {
    std::vector<std::string> missing;
    for (const auto& [phase, slot] : pluginHooks()) {
      if (alloc::HookEntries(phase, slot) == 0) missing.push_back(HookText(phase, slot));
    }
    return missing;
  }

  sim::Plugin* plugin_ = nullptr;
  std::vector<std::pair<int, int>> hooks_;
  sim::ImageMap image_;
  std::size_t loadAllocations_ = 0;
  std::size_t loadLost_ = 0;
  std::set<int> unguarded_;
};

TEST_F(HookAllocationTest, LoadingAllocatesOnlyTheCopyOfTheHostsInterfaceVersion) {
  startCounted();
  EXPECT_EQ(loadLost_, 0u);
  EXPECT_EQ(loadAllocations_, 1u);
  EXPECT_STREQ(plugin_->info()->ifvers, META_INTERFACE_VERSION);
  EXPECT_TRUE(unguarded_.empty()) << "a hook the guards do not know";
  EXPECT_EQ(heapUseInHooks(), std::vector<std::string>{});
}

TEST_F(HookAllocationTest, NoHookUsesTheHeapThroughAWholeGame) {
  sim::Server& s = startCounted();
  ASSERT_TRUE(unguarded_.empty());
  s.spawnEntity("info_target", "models/w_crate.mdl", {256, 0, 0});

  // Joins: the right password, none, a wrong one, a bot, a hostile name.
  sim::Client& alice = s.join("alice", {{"_tgw_yq", "opensesame"}});
  sim::Client& bob = s.join("bob");
  sim::Client& carol = s.join("carol", {{"_tgw_yq", "wrong"}});
  sim::Client& dave = s.addBot("dave");
  sim::Client& percent = s.join("%s%n%x%d%%");
  s.runFrames(2);

  // User info: granted, refused, withdrawn, renamed; the key itself renamed.
  s.setInfo(bob, "_tgw_yq", "opensesame");
  s.setInfo(carol, "_tgw_yq", "opensesame2");
  s.setInfo(carol, "_tgw_yq", "");
  s.setInfo(bob, "name", "bobby");
  s.setCvar("kaz_setinfo", "");
  s.setInfo(carol, "model", "gordon");
  s.setCvar("kaz_setinfo", "_tgw_yq");
  s.setInfo(percent, "_tgw_yq", "opensesame");

  // Commands, hostile ones among them, from authorised and refused players.
  const std::vector<std::string> lines = {
      "kaz",          "kaz bob",
      "kaz #2",       "kaz #0",
      "kaz #-5",      "kaz #99999999999999999999",
      "kaz #",        "kaz nobody",
      "kaz %s%s%s%n", "kaz " + std::string(300, 'x'),
      "KAZ BOB",      "kaz a b c d e f",
      "kaz_back",     "KAZ_BACK",
      "say hello",
  };
  for (const std::string& line : lines) {
    s.command(alice, line);
    s.command(carol, line);
    s.runFrame();
  }
  s.command(dave, "kaz alice");

  // Watching with extreme values on the HUD, also from the hostile name.
  s.command(alice, "kaz bob");
  s.command(percent, "kaz bob");
  s.setHealth(bob, std::numeric_limits<float>::max());
  s.setArmor(bob, -std::numeric_limits<float>::max());
  s.setVelocity(bob, {3e38f, 3e38f, -3e38f});
  s.setMaxSpeed(bob, 0);
  s.setClass(bob, std::numeric_limits<int>::min());
  s.setTeam(bob, std::numeric_limits<int>::max());
  s.wait(2.0f);
  s.setHealth(bob, std::nanf(""));
  s.setMaxSpeed(bob, -1);
  s.wait(1.0f);
  s.command(alice, "kaz %s");
  s.wait(1.0f);

  // Jumps: cycling while watching, a press while watching nobody, a held button.
  for (int i = 0; i < 6; ++i) {
    s.pressJump(alice);
    s.pressJump(bob);
    s.runFrame();
    s.releaseJump(alice);
    s.runFrame();
  }
  s.releaseJump(bob);

  // Leaving: the watched player, then someone nobody watches.
  s.command(alice, "kaz bob");
  s.runFrame();
  s.leave(bob);
  s.leave(carol);
  s.runFrames(2);

  // A level change, then packets with the filter off.
  s.command(alice, "kaz %s");
  s.changeLevel("bounce");
  s.runFrames(3);
  s.command(alice, "kaz #" + std::to_string(percent.index()));
  s.wait(1.0f);
  s.setDeathmatch(false);
  s.runFrames(2);
  s.leave(percent);
  s.runFrame();

  EXPECT_FALSE(s.hudOf(alice).empty()) << "the story never showed the target information";
  EXPECT_EQ(hooksNeverEntered(), std::vector<std::string>{});
  EXPECT_EQ(heapUseInHooks(), std::vector<std::string>{});
}

TEST_F(HookAllocationTest, DetachAndTheLastLevelEndAllocateNothing) {
  sim::Server& s = startCounted();
  sim::Client& alice = joinAndThink("alice", {{"_tgw_yq", "opensesame"}});
  joinAndThink("bob");
  s.command(alice, "kaz bob");
  s.runFrame();
  ASSERT_NE(s.anchorOf(alice), nullptr);

  alloc::ResetHookCounts();
  std::size_t fromPlugin = 0;
  std::size_t lost = 0;
  {
    alloc::CallerLog log;
    s.shutdown();
    fromPlugin = log.countIn(image_);
    lost = log.lost();
  }
  EXPECT_EQ(s.host().pluginCount(), 0);
  EXPECT_EQ(alloc::HookEntries(kPost, sim::game_slot::ServerDeactivate), 1u);
  EXPECT_EQ(heapUseInHooks(), std::vector<std::string>{});
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(fromPlugin, 0u) << "Meta_Detach or the level end allocated";
}

}  // namespace
