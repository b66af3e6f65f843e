// The shortest story: a player watches another and comes back.
#include "tests/server/server_test.h"

namespace {

using SmokeTest = ServerTest;

TEST_P(SmokeTest, PlayerWatchesAnotherAndComesBack) {
  sim::Server& s = start();
  sim::Client& alice = joinAndThink("alice");
  sim::Client& bob = joinAndThink("bob");

  const sim::CommandResult watch = s.command(alice, "kaz bob");
  // The plugin keeps "kaz" from the game, whereas "kaz_back" below is acted on and still passed
  // along.
  EXPECT_FALSE(watch.reachedGame);
  EXPECT_EQ(s.viewEntityOf(alice), s.anchorOf(bob));
  EXPECT_TRUE(chatHas(alice, "[KAZ] Setting view to 'bob'!\n"));

  const sim::CommandResult back = s.command(alice, "kaz_back");
  EXPECT_TRUE(back.reachedGame);
  // A player's normal view is his own edict, so this shows the reset took effect and was not
  // merely announced.
  EXPECT_EQ(s.viewEntityOf(alice), alice.edict());
  EXPECT_TRUE(chatHas(alice, "[KAZ] Reset to normal!\n"));
}

KAZ_SERVER_TEST_BOTH_ENGINES(SmokeTest);

}  // namespace
