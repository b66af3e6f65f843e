// The slot table across levels and at its bounds: anchors go with the level,
// watches end with it, players come back to fresh slots, and nothing piles
// up however many levels pass.
#include <string>
#include <vector>

#include "tests/server/plugin_entities.h"
#include "tests/server/server_test.h"

namespace {

using LevelsTest = ServerTest;

std::string Name(int i) {
  return "p" + std::to_string(i);
}

TEST_P(LevelsTest, LevelEndReleasesEveryAnchorAndTheNextLevelStartsWithNoWatch) {
  sim::Server& s = start();
  sim::Client& alice = joinAndThink("alice");
  sim::Client& bob = joinAndThink("bob");
  sim::Client& carol = joinAndThink("carol");
  s.command(alice, "kaz bob");
  s.command(carol, "kaz alice");
  s.wait(1.5f);
  ASSERT_FALSE(s.hudOf(alice).empty());
  const std::vector<edict_t*> anchors = LivePluginEntities(s);
  ASSERT_EQ(anchors.size(), 3u);

  std::size_t mark = s.transcript().size();
  s.endLevel();
  for (const char* name : {"alice", "bob", "carol"}) {
    SCOPED_TRACE(name);
    const std::string anchor = std::string(name) + "'s anchor ";
    const auto flagged = s.transcript().linesSince(mark, anchor + "flagged for removal");
    const auto freed = s.transcript().linesSince(mark, anchor + "freed");
    ASSERT_EQ(flagged.size(), 1u);
    ASSERT_EQ(freed.size(), 1u);
  }
  for (edict_t* a : anchors) EXPECT_TRUE(a->free);

  mark = s.transcript().size();
  s.startLevel("dust");
  s.runFrame();
  // Everyone is back with an anchor made in this level.
  for (const sim::Client* c : {&alice, &bob, &carol}) {
    SCOPED_TRACE(c->name());
    const edict_t* a = s.anchorOf(*c);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(s.engine().textOf(a->v.model), "sprites/laserdot.spr");
    EXPECT_EQ(s.transcript().linesSince(mark, c->name() + "'s anchor created").size(), 1u);
    EXPECT_EQ(s.viewEntityOf(*c), c->edict());
  }
  EXPECT_EQ(LivePluginEntities(s).size(), 3u);

  // alice may use the plugin again, yet her slot knows no target: no HUD
  // text, a jump walks nowhere, and her old target leaving tells her nothing.
  s.setInfo(alice, "model", "gordon");
  const std::size_t hud = s.hudOf(alice).size();
  const std::size_t chat = chatOf(alice).size();
  s.wait(2.0f);
  EXPECT_EQ(s.hudOf(alice).size(), hud);
  s.pressJump(alice);
  s.runFrames(2);
  s.releaseJump(alice);
  s.runFrame();
  EXPECT_EQ(chatOf(alice).size(), chat);
  EXPECT_EQ(s.viewEntityOf(alice), alice.edict());
  s.leave(bob);
  EXPECT_EQ(chatOf(alice).size(), chat);
  EXPECT_EQ(s.viewEntityOf(alice), alice.edict());

  // She can watch again from scratch.
  EXPECT_FALSE(s.command(alice, "kaz carol").reachedGame);
  EXPECT_EQ(s.viewEntityOf(alice), s.anchorOf(carol));
}

TEST_P(LevelsTest, TwoHundredLevelChangesWithEightWatchersLeaveNoAnchorBehind) {
  sim::Server& s = start();
  std::vector<sim::Client*> players;
  for (int i = 1; i <= 8; ++i) players.push_back(&s.join(Name(i)));
  // Each player needs a setinfo per level before he may watch.
  auto everyoneWatchesTheNext = [&] {
    for (std::size_t i = 0; i < players.size(); ++i) {
      s.setInfo(*players[i], "model", "gordon");
      const int next = players[(i + 1) % players.size()]->index();
      s.command(*players[i], "kaz #" + std::to_string(next));
    }
  };
  s.runFrame();
  everyoneWatchesTheNext();
  s.runFrames(2);
  const int baselineEdicts = s.engine().edictCount();
  ASSERT_EQ(LiveEntitiesPastThePlayers(s), 8);
  const std::uint64_t created = s.engineCalls(sim::slot::CreateNamedEntity);

  constexpr int kLevels = 200;
  for (int level = 0; level < kLevels; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    s.changeLevel(level % 2 == 0 ? "dust" : "crossfire");
    s.runFrame();
    everyoneWatchesTheNext();
    s.runFrames(2);
    ASSERT_EQ(LiveEntitiesPastThePlayers(s), 8);
    ASSERT_EQ(s.engine().edictCount(), baselineEdicts);
    ASSERT_EQ(s.viewEntityOf(*players[0]), s.anchorOf(*players[1]));
  }
  EXPECT_EQ(s.engineCalls(sim::slot::CreateNamedEntity) - created, 8u * kLevels)
      << "one anchor per player and level";
}

// On x86_64 the static class name lies too far from the string base for an
// offset, so the engine gets a copy: once per level, not per anchor or frame.
// On i386 an offset always reaches it. The sprite path is copied once per
// level on both, so each level costs two copies here.
TEST_P(LevelsTest, TheAnchorClassNameCostsOneEngineCopyPerLevelOn64Bit) {
  if (sizeof(void*) != 8) GTEST_SKIP() << "i386 reaches every text with an offset";
  sim::Server& s = start();
  sim::Client& alice = joinAndThink("alice");
  sim::Client& bob = joinAndThink("bob");
  EXPECT_EQ(s.engineCalls(sim::slot::AllocString), 2u);
  EXPECT_EQ(s.engine().textOf(s.anchorOf(alice)->v.classname), "func_wall");

  s.runFrames(300);
  s.leave(bob);
  joinAndThink("carol");
  s.runFrames(50);
  EXPECT_EQ(s.engineCalls(sim::slot::AllocString), 2u) << "none per frame, none per anchor";

  for (int level = 1; level <= 5; ++level) {
    SCOPED_TRACE(level);
    s.changeLevel(level % 2 == 0 ? "crossfire" : "dust");
    s.runFrames(50);
    EXPECT_EQ(s.engineCalls(sim::slot::AllocString), 2u + 2u * static_cast<unsigned>(level));
    const edict_t* a = s.anchorOf(alice);
    ASSERT_NE(a, nullptr);
    // The last level's copy is gone with its strings; this one is new.
    EXPECT_EQ(s.engine().textOf(a->v.classname), "func_wall");
  }
}

// The last slot of the table is a player's like any other.
TEST_P(LevelsTest, AFullServerOf32PlayersUsesEverySlot) {
  sim::Options options;
  options.maxClients = 32;
  sim::Server& s = start(options);
  std::vector<sim::Client*> players;
  for (int i = 1; i <= 32; ++i) players.push_back(&s.join(Name(i)));
  s.runFrame();
  EXPECT_EQ(LivePluginEntities(s).size(), 32u);
  sim::Client& first = *players.front();
  sim::Client& last = *players.back();
  ASSERT_EQ(last.index(), 32);

  EXPECT_FALSE(s.command(last, "kaz #1").reachedGame);
  EXPECT_EQ(s.viewEntityOf(last), s.anchorOf(first));
  EXPECT_FALSE(s.command(first, "kaz p32").reachedGame);
  EXPECT_EQ(s.viewEntityOf(first), s.anchorOf(last));

  // From 32 the walk wraps to 1, the watcher himself.
  s.pressJump(first);
  s.runFrame();
  s.releaseJump(first);
  s.runFrame();
  EXPECT_EQ(s.viewEntityOf(first), s.anchorOf(first));
  EXPECT_TRUE(chatHas(first, "[KAZ] Setting view to 'p1'!\n"));

  s.command(first, "kaz #32");
  s.leave(last);
  EXPECT_TRUE(chatHas(first, "[KAZ] Reset to normal! (Target disconnected from server)\n"));
  EXPECT_EQ(s.viewEntityOf(first), first.edict());
  s.changeLevel("dust");
  s.runFrame();
  EXPECT_EQ(LivePluginEntities(s).size(), 31u);
}

// Indices past the 33-slot table map to slot 0: such players are never
// given an anchor or served, and the server stays healthy.
TEST_P(LevelsTest, PlayersPastSlot32AreLeftAloneAndTheServerStaysHealthy) {
  sim::Options options;
  options.maxClients = 40;
  options.clientLimit = 40;  // an engine modified past the usual 32
  sim::Server& s = start(options);
  std::vector<sim::Client*> players;
  for (int i = 1; i <= 40; ++i) players.push_back(&s.join(Name(i)));
  s.runFrames(2);
  EXPECT_EQ(LivePluginEntities(s).size(), 32u);
  sim::Client& low = *players[0];
  sim::Client& high = *players[35];
  ASSERT_EQ(high.index(), 36);
  EXPECT_EQ(s.anchorOf(high), nullptr);

  for (const char* line : {"kaz p1", "kaz #1", "kaz_back"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(s.command(high, line).reachedGame);
    EXPECT_EQ(s.viewEntityOf(high), high.edict());
  }
  s.pressJump(high);
  s.runFrames(2);
  s.releaseJump(high);
  EXPECT_TRUE(chatOf(high).empty());

  // Players up to 32 work as ever, and find nobody past the table.
  EXPECT_FALSE(s.command(low, "kaz #36").reachedGame);
  EXPECT_EQ(s.viewEntityOf(low), low.edict());
  EXPECT_FALSE(s.command(low, "kaz p32").reachedGame);
  EXPECT_EQ(s.viewEntityOf(low), s.anchorOf(*players[31]));
  s.pressJump(low);
  s.runFrame();
  s.releaseJump(low);
  s.runFrame();
  EXPECT_EQ(s.viewEntityOf(low), s.anchorOf(low)) << "the walk wraps at 32, not at 40";

  for (int i = 32; i < 40; ++i) s.leave(*players[static_cast<std::size_t>(i)]);
  s.changeLevel("dust");
  for (int i = 32; i < 40; ++i) players[static_cast<std::size_t>(i)] = &s.join(Name(i + 1));
  s.runFrames(2);
  EXPECT_EQ(LivePluginEntities(s).size(), 32u);
  EXPECT_FALSE(s.crashed());
}

KAZ_SERVER_TEST_BOTH_ENGINES(LevelsTest);

}  // namespace
