// kaz_back only gives a player his own view back, so it ends a watch in
// progress whether or not he may still use the plugin: a watcher whose access
// is withdrawn is never stuck in another player's view. For a player who may
// not use the plugin and watches nobody, kaz_back stays the game's.
#include <cstdint>
#include <string>

#include "tests/server/server_test.h"

namespace {

const char kPassword[] = "s3cret";
const char kReset[] = "[KAZ] Reset to normal!\n";

class KazBackTest : public ServerTest {
 protected:
  void usePassword(const std::string& password) {
    ASSERT_TRUE(server().setCvar("kaz_setinfo", "_tgw_yq"));
    ASSERT_TRUE(server().setCvar("kaz_password", password));
  }
};

TEST_P(KazBackTest, AWatcherWhoseAccessIsWithdrawnCanStillEndHisWatch) {
  sim::Server& s = start();
  usePassword(kPassword);
  sim::Client& alice = joinAndThink("alice", {{"_tgw_yq", kPassword}});
  sim::Client& bob = joinAndThink("bob");
  ASSERT_FALSE(s.command(alice, "kaz bob").reachedGame);
  ASSERT_EQ(s.viewEntityOf(alice), s.anchorOf(bob));
  struct Withdrawal {
    const char* what;
    bool byKey;  // the player's key changed, or the operator's password
  };
  for (const Withdrawal w :
       {Withdrawal{"a wrong key", true}, Withdrawal{"a new password", false}}) {
    SCOPED_TRACE(w.what);
    if (w.byKey) {
      s.setInfo(alice, "_tgw_yq", "guess");
    } else {
      usePassword("changed");
      // The verdict follows the user info when it next reaches the game.
      s.setInfo(alice, "model", "gordon");
    }
    ASSERT_TRUE(s.command(alice, "kaz").reachedGame) << "alice may no longer use the plugin";
    ASSERT_EQ(s.viewEntityOf(alice), s.anchorOf(bob));
    const std::size_t chat = chatOf(alice).size();

    const sim::CommandResult r = s.command(alice, "kaz_back");

    EXPECT_TRUE(r.reachedGame) << "the game sees kaz_back too";
    EXPECT_EQ(s.viewEntityOf(alice), alice.edict());
    EXPECT_EQ(chatOf(alice).size(), chat + 1);
    EXPECT_EQ(chatOf(alice).back(), kReset);
    s.runFrames(3);
    EXPECT_EQ(s.seenFrom(alice), alice.edict());
    const std::size_t hud = s.hudOf(alice).size();
    s.wait(1.5f);
    EXPECT_EQ(s.hudOf(alice).size(), hud) << "no more details of bob";

    // Watching nobody now: kaz_back is the game's alone, and says nothing.
    const std::size_t received = alice.messages().size();
    const sim::CommandResult again = s.command(alice, "KAZ_BACK");
    EXPECT_TRUE(again.reachedGame);
    EXPECT_EQ(again.status, MRES_IGNORED);
    EXPECT_EQ(alice.messages().size(), received);

    // Access back, watch again for the next way of losing it.
    usePassword(kPassword);
    s.setInfo(alice, "_tgw_yq", kPassword);
    ASSERT_FALSE(s.command(alice, "kaz bob").reachedGame);
    ASSERT_EQ(s.viewEntityOf(alice), s.anchorOf(bob));
  }
}

TEST_P(KazBackTest, AnUnservedPlayerWhoWatchesNobodyLeavesKazBackToTheGame) {
  sim::Server& s = start();
  usePassword(kPassword);
  joinAndThink("alice", {{"_tgw_yq", kPassword}});
  sim::Client& mallory = joinAndThink("mallory");
  const std::size_t received = mallory.messages().size();
  const std::uint64_t setViews = s.engineCalls(sim::slot::SetView);

  for (const char* line : {"kaz_back", "Kaz_Back now"}) {
    SCOPED_TRACE(line);
    const sim::CommandResult r = s.command(mallory, line);
    EXPECT_TRUE(r.reachedGame);
    EXPECT_EQ(r.status, MRES_IGNORED);
  }
  EXPECT_EQ(mallory.messages().size(), received);
  EXPECT_EQ(s.engineCalls(sim::slot::SetView), setViews);
}

KAZ_SERVER_TEST_BOTH_ENGINES(KazBackTest);

}  // namespace
