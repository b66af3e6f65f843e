// A player entering a level is judged by the user info the engine holds for
// him, with the same check as a user-info change. HLDS does not hand the user
// info to the game again when the level changes: without this, everybody
// was refused after every map change until he sent some setinfo.
#include <string>
#include <vector>

#include "tests/server/server_test.h"

namespace {

const char kPassword[] = "s3cret";

class AccessAtEntryTest : public ServerTest {
 protected:
  void usePassword(const std::string& password) {
    ASSERT_TRUE(server().setCvar("kaz_setinfo", "_tgw_yq"));
    ASSERT_TRUE(server().setCvar("kaz_password", password));
  }

  // A served player's "kaz" never reaches the game.
  bool served(sim::Client& c) { return !server().command(c, "kaz").reachedGame; }
};

TEST_P(AccessAtEntryTest, EveryLevelJudgesEachPlayerByTheUserInfoHeHas) {
  struct Player {
    const char* name;
    sim::InfoPairs info;
    bool servedWithPassword;
  };
  const std::vector<Player> players = {
      {"alice", {{"_tgw_yq", kPassword}}, true},
      {"bob", {{"_tgw_yq", "wrong"}}, false},
      {"carol", {}, false},
  };
  sim::Server& s = start();
  for (const Player& p : players) s.join(p.name, p.info);
  s.runFrame();
  // With no password everybody may use the plugin, level after level.
  for (const char* password : {kPassword, ""}) {
    SCOPED_TRACE(std::string("password '") + password + "'");
    usePassword(password);
    for (const char* level : {"dust", "bounce", "crossfire"}) {
      SCOPED_TRACE(level);
      s.changeLevel(level);
      s.runFrame();
      for (const Player& p : players) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(served(s.client(p.name)), password[0] == '\0' || p.servedWithPassword);
      }
    }
  }
}

TEST_P(AccessAtEntryTest, ChangesWithinALevelCarryIntoTheNext) {
  sim::Server& s = start();
  usePassword(kPassword);
  sim::Client& alice = joinAndThink("alice", {{"_tgw_yq", kPassword}});
  sim::Client& bob = joinAndThink("bob");
  ASSERT_TRUE(served(alice));
  ASSERT_FALSE(served(bob));

  // alice's key withdrawn, bob's handed in; then the operator changes the
  // password, which only judges anybody when his user info is looked at.
  s.setInfo(alice, "_tgw_yq", "");
  s.setInfo(bob, "_tgw_yq", kPassword);
  ASSERT_FALSE(served(alice));
  ASSERT_TRUE(served(bob));
  s.changeLevel("dust");
  s.runFrame();
  EXPECT_FALSE(served(alice));
  EXPECT_TRUE(served(bob));

  usePassword("other");
  EXPECT_TRUE(served(bob)) << "a verdict stands until the user info is looked at again";
  s.changeLevel("bounce");
  s.runFrame();
  EXPECT_FALSE(served(bob));
  s.setInfo(alice, "_tgw_yq", "other");
  EXPECT_TRUE(served(alice));
}

KAZ_SERVER_TEST_BOTH_ENGINES(AccessAtEntryTest);

}  // namespace
