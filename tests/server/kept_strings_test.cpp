// 64-bit Xash3D keeps every allocated string in one array that wraps round
// when full and overwrites the oldest texts: an engine string the plugin keeps
// for the level may come to name another text. Before reusing one the plugin
// checks it still reads as its text, and makes it again if not; otherwise
// every anchor creation fails, retried at every think. Only 64-bit Xash3D has
// such an array (the i386 build reaches its texts by offset).
#include <cstdint>
#include <string>

#include "sim/engine_rules.h"
#include "tests/server/server_test.h"

namespace {

class KeptStringsTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (!sim::rules::StringArrayWraps(engine())) {
      GTEST_SKIP() << "only 64-bit Xash3D wraps its string array round: not this build";
    }
  }

  // A small array, so that the game's own strings soon overwrite the oldest.
  sim::Server& startSmall() {
    sim::Options options;
    options.stringArrayBytes = 2048;
    return start(options);
  }

  // Strings of the game's: every entity it spawns allocates its class name
  // and model path.
  void fillTheArrayOnce(sim::Server& s) {
    const int wrapped = s.engine().strings().timesWrapped();
    for (int i = 0; s.engine().strings().timesWrapped() == wrapped; ++i) {
      s.spawnEntity("info_target", "models/player.mdl");
      ASSERT_LT(i, 10000) << "the array never wrapped";
    }
  }
};

TEST_P(KeptStringsTest, AnchorsAreMadeAfterTheArrayWrappedRound) {
  sim::Server& s = startSmall();
  sim::Client& alice = joinAndThink("alice");
  ASSERT_NE(s.anchorOf(alice), nullptr);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fillTheArrayOnce(s);
    fillTheArrayOnce(s);
    const std::uint64_t allocations = s.engineCalls(sim::slot::AllocString);
    const std::uint64_t creations = s.engineCalls(sim::slot::CreateNamedEntity);

    // A newcomer needs an anchor, made from the kept class name.
    sim::Client& bob = joinAndThink("bob" + std::to_string(round));
    s.runFrames(20);

    const edict_t* anchor = s.anchorOf(bob);
    ASSERT_NE(anchor, nullptr) << "no anchor after the wrap";
    EXPECT_EQ(s.engine().textOf(anchor->v.classname), "func_wall");
    EXPECT_EQ(s.engineCalls(sim::slot::CreateNamedEntity) - creations, 1u)
        << "one creation, not one per think";
    EXPECT_LE(s.engineCalls(sim::slot::AllocString) - allocations, 1u)
        << "the class name is made again once at most";
    s.command(alice, "kaz #" + std::to_string(bob.index()));
    EXPECT_EQ(s.viewEntityOf(alice), anchor);
    s.command(alice, "kaz_back");
  }
}

KAZ_SERVER_TEST_ONLY_ENGINE(KeptStringsTest, Xash3d);

}  // namespace
