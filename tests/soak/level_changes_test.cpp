// Ten thousand levels on a full server: in each, players watch each other,
// step through targets, leave and join; every level hands back its entities
// and no anchor is left behind.
#include <string>
#include <vector>

#include "tests/server/server_test.h"
#include "tests/soak/soak_support.h"

namespace {

constexpr int kPlayers = 32;
constexpr int kMapEntities = 3;
constexpr int kWatchers = 4;
const char* const kLevels[] = {"crossfire", "bounce", "datacore"};

class LevelChangeSoak : public ServerTest {
 protected:
  // Entities beyond the world and the players that are in use.
  int liveEntities() {
    sim::Engine& engine = server().engine();
    int live = 0;
    for (int i = engine.maxClients() + 1; i < engine.edictCount(); ++i) {
      live += engine.edictAt(i)->free ? 0 : 1;
    }
    return live;
  }

  // The plugin's entities, split into live anchors and those flagged for removal.
  void countAnchors(int& live, int& flagged) {
    sim::Engine& engine = server().engine();
    live = flagged = 0;
    for (int i = engine.maxClients() + 1; i < engine.edictCount(); ++i) {
      const edict_t* e = engine.edictAt(i);
      if (e->free || !engine.isPluginEntity(i)) continue;
      ((e->v.flags & FL_KILLME) != 0 ? flagged : live) += 1;
    }
  }

  std::vector<sim::Client*> players() {
    std::vector<sim::Client*> out;
    for (int i = 1; i <= server().engine().maxClients(); ++i) {
      sim::Client& c = server().engine().client(i);
      if (c.connected()) out.push_back(&c);
    }
    return out;
  }

  sim::Client& joinNew() { return server().join("p" + std::to_string(++joined_)); }

  int joined_ = 0;
};

TEST_P(LevelChangeSoak, EveryLevelGivesBackItsEntitiesAndNoAnchorLeaks) {
  const int levels = soak::Scaled(10000);
  sim::Server& s = start(sim::Options{.maxClients = kPlayers, .packetEvery = 0});
  for (int i = 0; i < kPlayers; ++i) joinNew();

  int baseline = 0;
  for (int level = 0; level < levels; ++level) {
    if (level > 0) s.changeLevel(kLevels[level % 3]);
    for (int k = 0; k < kMapEntities; ++k) s.spawnEntity("func_wall", "models/crate.mdl");
    baseline = liveEntities();
    ASSERT_EQ(baseline, kMapEntities) << "level " << level;

    s.runFrame();
    int live = 0, flagged = 0;
    countAnchors(live, flagged);
    ASSERT_EQ(live, kPlayers) << "one anchor per player, level " << level;
    ASSERT_EQ(liveEntities(), baseline + kPlayers) << "level " << level;

    // A few players watch others; the level change took their access until
    // their user info reaches the game again.
    std::vector<sim::Client*> all = players();
    std::vector<sim::Client*> targets;
    for (int w = 0; w < kWatchers; ++w) {
      sim::Client& watcher = *all[static_cast<std::size_t>((level + w) % kPlayers)];
      sim::Client& target = *all[static_cast<std::size_t>((level + w + 7) % kPlayers)];
      s.setInfo(watcher, "model", std::to_string(level));
      s.command(watcher, "kaz #" + std::to_string(target.index()));
      ASSERT_EQ(s.viewEntityOf(watcher), s.anchorOf(target)) << "level " << level;
      targets.push_back(&target);
    }
    sim::Client& first = *all[static_cast<std::size_t>(level % kPlayers)];
    sim::Client& stepper = *all[static_cast<std::size_t>((level + 1) % kPlayers)];
    s.showNextPacket(first);
    s.pressJump(stepper);
    s.runFrame();
    s.releaseJump(stepper);
    ASSERT_NE(s.viewEntityOf(stepper), stepper.edict()) << "level " << level;

    // The first watcher's target leaves with another player; two others join.
    s.leave(*targets.front());
    s.leave(*all[static_cast<std::size_t>((level + 20) % kPlayers)]);
    ASSERT_EQ(s.viewEntityOf(first), first.edict()) << "level " << level;
    s.runFrame();
    countAnchors(live, flagged);
    ASSERT_EQ(flagged, 0) << "flagged anchors outlive the frame, level " << level;
    ASSERT_EQ(live, kPlayers - 2) << "level " << level;
    joinNew();
    joinNew();
    s.runFrame();
    countAnchors(live, flagged);
    ASSERT_EQ(live, kPlayers) << "level " << level;
    ASSERT_TRUE(s.errors().empty()) << s.errors().front().text;
  }

  for (sim::Client* c : players()) s.leave(*c);
  s.runFrame();
  int live = 0, flagged = 0;
  countAnchors(live, flagged);
  EXPECT_EQ(live + flagged, 0);
  EXPECT_EQ(liveEntities(), baseline) << "the entity count returns to the level's own";
}

KAZ_SERVER_TEST_BOTH_ENGINES(LevelChangeSoak);

}  // namespace
