// When the anchors go, so do the views through them: a watcher gets his own
// view back at level end and when the plugin is detached, whatever order the
// engine calls in. An engine that keeps a view entity until it is told
// otherwise (HLDS) would otherwise leave him seeing from a freed entity, then
// from whatever takes its slot.
#include <cstdint>
#include <string>

#include "tests/server/server_test.h"

namespace {

class ViewsAtUnloadTest : public ServerTest {
 protected:
  // alice watches bob, carol watches alice, dave watches nobody.
  void populate() {
    sim::Server& s = start();
    joinAndThink("alice");
    joinAndThink("bob");
    joinAndThink("carol");
    joinAndThink("dave");
    s.command(player("alice"), "kaz bob");
    s.command(player("carol"), "kaz alice");
    s.runFrame();
    ASSERT_EQ(s.viewEntityOf(player("alice")), s.anchorOf(player("bob")));
    ASSERT_EQ(s.viewEntityOf(player("carol")), s.anchorOf(player("alice")));
  }

  sim::Client& player(const char* name) { return server().client(name); }

  void expectOwnViews() {
    for (const char* name : {"alice", "bob", "carol", "dave"}) {
      SCOPED_TRACE(name);
      const sim::Client& c = player(name);
      EXPECT_EQ(server().viewEntityOf(c), c.edict());
    }
  }

  std::uint64_t setViews() { return server().engineCalls(sim::slot::SetView); }
};

TEST_P(ViewsAtUnloadTest, LevelEndGivesEveryWatcherHisViewBack) {
  populate();
  sim::Server& s = server();
  const std::uint64_t before = setViews();

  s.endLevel();

  expectOwnViews();
  // One view change per watcher; HLDS then drops every human, and a leaver
  // always gets his own view back.
  EXPECT_EQ(setViews() - before, 2u + (hlds() ? 4u : 0u));
  s.startLevel("dust");
  s.runFrames(3);
  expectOwnViews();
}

TEST_P(ViewsAtUnloadTest, AnUnloadAtTheLevelChangeLeavesNobodyOnAnAnchor) {
  populate();
  sim::Server& s = server();
  const sim::LoadResult r = s.unloadPlugin(0);
  ASSERT_TRUE(r.deferred) << r.message;

  s.endLevel();

  expectOwnViews();
  s.startLevel("dust");
  s.runFrames(3);
  expectOwnViews();
}

TEST_P(ViewsAtUnloadTest, AnUnloadMidLevelGivesEveryWatcherHisViewBack) {
  populate();
  sim::Server& s = server();
  const std::uint64_t before = setViews();

  // A forced unload: the plugin is detached while the level runs.
  s.host().unloadAll();
  ASSERT_EQ(s.host().pluginCount(), 0);

  expectOwnViews();
  EXPECT_EQ(setViews() - before, 2u);
  s.runFrames(3);
  expectOwnViews();
  // The watch is over for the game as well: nothing of the plugin's is seen.
  for (const char* name : {"alice", "carol"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(s.seenFrom(player(name)), player(name).edict());
  }
}

TEST_P(ViewsAtUnloadTest, AWatcherWhoLeftIsNotToldAnything) {
  populate();
  sim::Server& s = server();
  s.leave(player("carol"));
  const std::uint64_t before = setViews();

  s.endLevel();

  EXPECT_EQ(setViews() - before, 1u + (hlds() ? 3u : 0u)) << "none for carol's empty slot";
  EXPECT_EQ(s.viewEntityOf(player("alice")), player("alice").edict());
}

KAZ_SERVER_TEST_BOTH_ENGINES(ViewsAtUnloadTest);

}  // namespace
