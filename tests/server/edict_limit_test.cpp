// A map that nearly fills the server's edicts: the plugin's anchors stop
// short of the limit, so that the game keeps its room and the server runs on
// (the engine ends the whole server when an entity is created with every
// edict in use).
#include <string>
#include <vector>

#include "tests/server/plugin_entities.h"
#include "tests/server/server_test.h"

namespace {

constexpr int kSlots = 12;
constexpr int kEdicts = 200;
constexpr int kMargin = kEdicts / 10;

class EdictLimitTest : public ServerTest {
 protected:
  sim::Server& startFull() {
    sim::Options options;
    options.maxClients = kSlots;
    options.maxEntities = kEdicts;
    return start(options);
  }

  // The map's own entities, leaving `free` edicts beyond them.
  void fillLevelLeaving(int free) {
    sim::Server& s = server();
    const int beyondPlayers = kEdicts - kSlots - 1;
    const int inUse = LiveEntitiesPastThePlayers(s);
    for (int i = inUse; i < beyondPlayers - free; ++i) s.spawnEntity("info_target", "");
  }

  int anchors() { return static_cast<int>(LivePluginEntities(server()).size()); }
};

TEST_P(EdictLimitTest, AnchorsStopShortOfTheLimitAndTheGameKeepsItsRoom) {
  sim::Server& s = startFull();
  fillLevelLeaving(kMargin + 3);
  std::vector<sim::Client*> players;
  players.reserve(8);
  for (int i = 0; i < 8; ++i) players.push_back(&joinAndThink("p" + std::to_string(i)));
  s.runFrames(3);

  EXPECT_EQ(anchors(), 3);
  // What the game makes in play after the anchors exist: its margin, whole.
  for (int i = 0; i < kMargin; ++i) s.spawnEntity("info_target", "");
  s.runFrames(3);
  EXPECT_FALSE(s.crashed());

  // A player without an anchor cannot be watched; one with an anchor can.
  sim::Client& watcher = *players[0];
  sim::Client& anchorless = *players[7];
  ASSERT_EQ(s.anchorOf(anchorless), nullptr);
  s.command(watcher, "kaz p7");
  EXPECT_FALSE(chatHas(watcher, "[KAZ] Setting view to 'p7'!\n"));
  EXPECT_EQ(s.viewEntityOf(watcher), watcher.edict());
  ASSERT_NE(s.anchorOf(*players[1]), nullptr);
  s.command(watcher, "kaz p1");
  EXPECT_TRUE(chatHas(watcher, "[KAZ] Setting view to 'p1'!\n"));
  EXPECT_EQ(s.viewEntityOf(watcher), s.anchorOf(*players[1]));
}

TEST_P(EdictLimitTest, TheServerRunsThroughLevelsWithBotsJoiningAFullMap) {
  sim::Server& s = startFull();
  for (int level = 0; level < 4; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    if (level > 0) s.changeLevel("crossfire");
    // Each level's map leaves a little less room than the last.
    fillLevelLeaving(kMargin + 6 - level);
    if (level == 0) {
      for (int i = 0; i < 4; ++i) joinAndThink("human" + std::to_string(i));
    }
    for (int i = 0; i < 8; ++i) s.addBot("bot" + std::to_string(level) + "_" + std::to_string(i));
    s.wait(1.5f);
    ASSERT_FALSE(s.crashed());
    EXPECT_EQ(anchors(), 6 - level);
    const int beyondPlayers = kEdicts - kSlots - 1;
    EXPECT_GE(beyondPlayers - LiveEntitiesPastThePlayers(s), kMargin);
  }
}

KAZ_SERVER_TEST_BOTH_ENGINES_AND_GAMES(EdictLimitTest);

}  // namespace
