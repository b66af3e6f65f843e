// Who may use the plugin: the password a player sets in his user info under
// the key the operator names, judged each time the user info reaches the game.
#include <string>
#include <vector>

#include "tests/server/server_test.h"

namespace {

// Drives a simulated server through joins, setinfos, cvar changes and level changes, and reads the
// plugin's verdict from outside. usePassword() sets the two cvars, a join or a setInfo() has the
// plugin judge the player, and served() shows the result through a bare "kaz". The cvars therefore
// go first: a change to them leaves a player already judged as he was. The later tests turn to
// what a verdict governs: what a refused player can still cause, what becomes of a watch already
// running, and whether the password turns up in any message.
const char kPassword[] = "s3cret";
const char kReset[] = "[KAZ] Reset to normal!\n";

class AccessTest : public ServerTest {
 protected:
  // ASSERT_TRUE leaves only this helper, not the test that calls it: if the first cvar is refused,
  // the password stays as it was and the test runs on with the failure recorded.
  void usePassword(const std::string& password, const std::string& key = "_tgw_yq") {
    ASSERT_TRUE(server().setCvar("kaz_setinfo", key));
    ASSERT_TRUE(server().setCvar("kaz_password", password));
  }

  // "kaz" without a name: the plugin answers a player it serves with its two
  // usage lines and keeps the command from the game; anybody else's command
  // reaches the game and nothing is said.
  bool served(sim::Client& c) {
    // The chat list keeps the texts of earlier steps, so only the growth caused by this one
    // command is compared.
    const std::size_t before = chatOf(c).size();
    const sim::CommandResult r = server().command(c, "kaz");
    const std::size_t said = chatOf(c).size() - before;
    // Both signs have to agree: kept from the game with two lines, or passed on with none. A
    // mismatch is recorded here, but the returned verdict rests on reachedGame alone.
    EXPECT_EQ(said, r.reachedGame ? 0u : 2u) << c.name();
    return !r.reachedGame;
  }
};

TEST_P(AccessTest, AccessFollowsTheKeyThePasswordAndTheUserInfo) {
  struct Case {
    const char* what;
    const char* key;       // kaz_setinfo
    const char* password;  // kaz_password
    sim::InfoPairs info;
    bool served;
  };
  const Case cases[] = {
      {"defaults, nothing set", "_tgw_yq", "", {}, true},
      {"defaults, any value under the key", "_tgw_yq", "", {{"_tgw_yq", "whatever"}}, true},
      {"the right value", "_tgw_yq", kPassword, {{"_tgw_yq", kPassword}}, true},
      {"a wrong value", "_tgw_yq", kPassword, {{"_tgw_yq", "guess"}}, false},
      {"letter case differs", "_tgw_yq", kPassword, {{"_tgw_yq", "S3cret"}}, false},
      {"trailing characters", "_tgw_yq", kPassword, {{"_tgw_yq", "s3cret!"}}, false},
      {"a prefix of the password", "_tgw_yq", kPassword, {{"_tgw_yq", "s3cre"}}, false},
      {"the key missing", "_tgw_yq", kPassword, {{"model", "gordon"}}, false},
      // The engine keeps no key with an empty value.
      {"the key empty", "_tgw_yq", kPassword, {{"_tgw_yq", ""}}, false},
      {"the value under another key", "_tgw_yq", kPassword, {{"password", kPassword}}, false},
      {"the key the operator named", "pw", kPassword, {{"pw", kPassword}}, true},
      {"the default key once another is named", "pw", kPassword, {{"_tgw_yq", kPassword}}, false},
      {"kaz_setinfo empty opens access", "", kPassword, {}, true},
  };
  sim::Server& s = start();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    usePassword(c.password, c.key);
    // Joins after the cvars are set, because the user info handed over at the join is what gets
    // judged. A new player for each row keeps an earlier row's keys out of this one.
    sim::Client& player = s.join("player" + std::to_string(++n), c.info);
    EXPECT_EQ(served(player), c.served);
    // Gives the slot back, so a refused player can follow a served one in it and a verdict left
    // behind would show.
    s.leave(player);
  }
}

TEST_P(AccessTest, AKeyNameOfThreeHundredCharactersIsCutTo255) {
  sim::Server& s = start();
  // Each round adds four characters, "key" and the last digit of the length so far:
  // key0key4key8key2key6, then the same again. No short piece of the key can thus pass for the
  // whole.
  std::string longKey;
  while (longKey.size() < 300) longKey += "key" + std::to_string(longKey.size() % 10);
  // 75 rounds of four characters already give 300; this holds the length should the pattern
  // change.
  longKey.resize(300);
  usePassword(kPassword, longKey);
  sim::Client& alice = s.join("alice");
  EXPECT_FALSE(served(alice)) << "no user info can hold so long a key";

  // Handed straight to the hook, in a buffer larger than any engine's user
  // info, to see which key the plugin looks up.
  struct Probe {
    std::string key;
    bool served;
  };
  // Only the first 255 characters may match. The full name must fail although it begins with them,
  // and 254 must fail to show that the cut comes no earlier. The served probe comes first, so the
  // next one also has to withdraw access.
  const Probe probes[] = {
      {longKey.substr(0, 255), true}, {longKey, false}, {longKey.substr(0, 254), false}};
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.key.size());
    // User info is a backslash, the key, a backslash and the value: for the first probe 1 + 255 +
    // 1 + 6 = 263 characters.
    std::string buffer = "\\" + p.key + "\\" + kPassword;
    // The hook takes a plain char*, hence the non-const string, which outlives the call.
    s.host().dispatch(&DLL_FUNCTIONS::pfnClientUserInfoChanged, alice.edict(), buffer.data());
    EXPECT_EQ(served(alice), p.served);
  }
}

TEST_P(AccessTest, AccessIsJudgedAgainAtEverySetinfo) {
  sim::Server& s = start();
  usePassword(kPassword);
  sim::Client& alice = s.join("alice");
  EXPECT_FALSE(served(alice));

  s.setInfo(alice, "_tgw_yq", kPassword);
  EXPECT_TRUE(served(alice)) << "granted later";
  s.setInfo(alice, "_tgw_yq", "guess");
  EXPECT_FALSE(served(alice)) << "withdrawn later";
  s.setInfo(alice, "_tgw_yq", kPassword);
  EXPECT_TRUE(served(alice));

  ASSERT_TRUE(s.setCvar("kaz_password", "changed"));
  EXPECT_TRUE(served(alice)) << "a new password counts from her next setinfo on";
  // The model has nothing to do with access, yet this setinfo compares her stored "s3cret" with
  // "changed" and she is refused.
  s.setInfo(alice, "model", "gordon");
  EXPECT_FALSE(served(alice)) << "any setinfo is a new check";
  s.setInfo(alice, "_tgw_yq", "changed");
  EXPECT_TRUE(served(alice));
  s.setInfo(alice, "_tgw_yq", "");
  EXPECT_FALSE(served(alice)) << "the key removed";

  ASSERT_TRUE(s.setCvar("kaz_password", ""));
  // Her key was removed above, so only the empty password can let her in; the unrelated key is
  // there to bring about the check.
  s.setInfo(alice, "model", "barney");
  EXPECT_TRUE(served(alice)) << "no password, open access";
}

// The game is not handed the user info again at a level change, so every
// player waits for his next setinfo, with or without a password.
TEST_P(AccessTest, AfterALevelChangeAPlayerIsServedOnlyFromHisNextSetinfo) {
  sim::Server& s = start();
  // The empty password goes through the same steps, since open access too is a verdict that has to
  // be reached anew on each level.
  for (const char* password : {kPassword, ""}) {
    SCOPED_TRACE(password);
    usePassword(password);
    sim::Client& alice = s.join("alice", {{"_tgw_yq", kPassword}});
    s.runFrame();
    EXPECT_TRUE(served(alice));

    s.changeLevel("dust");
    s.runFrame();
    EXPECT_FALSE(served(alice));
    // The value is the one she already had: the setinfo itself brings the verdict, not a change in
    // it.
    s.setInfo(alice, "_tgw_yq", kPassword);
    EXPECT_TRUE(served(alice));
    s.leave(alice);
  }
}

TEST_P(AccessTest, AnUnservedPlayersCommandsReachTheGameAndChangeNothing) {
  sim::Server& s = start();
  usePassword(kPassword);
  sim::Client& alice = joinAndThink("alice", {{"_tgw_yq", kPassword}});
  sim::Client& mallory = joinAndThink("mallory");
  // Both counts are taken after the joins and first frames, so whatever those sent is left out.
  const std::size_t received = mallory.messages().size();
  const std::uint64_t setViews = s.engineCalls(sim::slot::SetView);

  for (const char* line : {"kaz alice", "KAZ #1", "kaz mallory", "kaz_back", "Kaz_Back now"}) {
    SCOPED_TRACE(line);
    const sim::CommandResult r = s.command(mallory, line);
    EXPECT_TRUE(r.reachedGame);
    EXPECT_EQ(r.status, MRES_IGNORED);
    EXPECT_EQ(s.viewEntityOf(mallory), mallory.edict());
  }
  // The key is released for a frame between presses, so that each of the three is a new press and
  // not one long hold.
  for (int press = 0; press < 3; ++press) {
    s.pressJump(mallory);
    s.runFrames(2);
    s.releaseJump(mallory);
    s.runFrame();
  }
  EXPECT_EQ(s.viewEntityOf(mallory), mallory.edict());
  EXPECT_EQ(mallory.messages().size(), received);
  EXPECT_EQ(s.engineCalls(sim::slot::SetView), setViews);
  // Rules out the trivial reason for an unchanged view, a target without an anchor.
  EXPECT_NE(s.anchorOf(alice), nullptr) << "she has an anchor to watch through";
}

TEST_P(AccessTest, APlayerWhoseAccessIsWithdrawnWhileWatchingKeepsWatching) {
  sim::Server& s = start();
  usePassword(kPassword);
  sim::Client& alice = joinAndThink("alice", {{"_tgw_yq", kPassword}});
  sim::Client& bob = joinAndThink("bob");
  sim::Client& carol = joinAndThink("carol");
  ASSERT_FALSE(s.command(alice, "kaz bob").reachedGame);
  edict_t* watched = s.anchorOf(bob);
  ASSERT_EQ(s.viewEntityOf(alice), watched);

  s.setInfo(alice, "_tgw_yq", "guess");
  const std::size_t chat = chatOf(alice).size();
  const std::size_t hud = s.hudOf(alice).size();
  s.wait(1.5f);
  EXPECT_EQ(s.viewEntityOf(alice), watched);
  EXPECT_EQ(s.seenFrom(alice), watched) << "her packets still carry the anchor she views through";
  EXPECT_GT(s.hudOf(alice).size(), hud) << "she still gets bob's details";

  // "kaz_back" reaches the game for a served player as well, so this line alone shows no refusal.
  // The unchanged view and the missing reset text below do.
  EXPECT_TRUE(s.command(alice, "kaz_back").reachedGame);
  EXPECT_TRUE(s.command(alice, "kaz carol").reachedGame);
  s.pressJump(alice);
  s.runFrames(2);
  s.releaseJump(alice);
  s.runFrame();
  EXPECT_EQ(s.viewEntityOf(alice), watched);
  EXPECT_EQ(chatOf(alice).size(), chat);
  EXPECT_FALSE(chatHas(alice, kReset));

  // Her target's departure needs no access.
  s.leave(bob);
  EXPECT_TRUE(chatHas(alice, "[KAZ] Reset to normal! (Target disconnected from server)\n"));
  EXPECT_EQ(s.viewEntityOf(alice), alice.edict());
  // carol could have been watched, so "kaz carol" failed for want of access and not of a target.
  EXPECT_NE(s.anchorOf(carol), nullptr);
}

TEST_P(AccessTest, ThePasswordIsInNothingThePluginSends) {
  const std::string password = "Tr0ub4dor&3";
  sim::Server& s = start();
  usePassword(password);
  sim::Client& alice = joinAndThink("alice", {{"_tgw_yq", password}});
  sim::Client& bob = joinAndThink("bob", {{"_tgw_yq", "wrong"}});
  sim::Client& carol = joinAndThink("carol", {{"_tgw_yq", password}});

  // Everything the plugin says: usage, watching, HUD, cycling, return,
  // refusal, a new level, and a target who leaves.
  s.command(alice, "kaz");
  s.command(alice, "kaz bob");
  s.command(carol, "kaz alice");
  s.command(bob, "kaz alice");
  s.wait(2.0f);
  s.pressJump(alice);
  s.runFrame();
  s.releaseJump(alice);
  s.runFrame();
  s.command(alice, "kaz_back");
  s.changeLevel("dust");
  // The level change took everybody's access away. Without these two setinfos the commands below
  // would be refused and their texts never scanned.
  s.setInfo(alice, "_tgw_yq", password);
  s.setInfo(carol, "_tgw_yq", password);
  s.runFrame();
  s.command(alice, "kaz carol");
  s.command(carol, "kaz bob");
  s.wait(1.0f);
  s.leave(bob);

  std::size_t scanned = 0;
  // Clients count from 1, as entity 0 is the world. The slot bob has left is scanned too.
  for (int i = 1; i <= s.engine().maxClients(); ++i) {
    const sim::Client& c = s.engine().client(i);
    for (const sim::Message& m : c.messages()) {
      ++scanned;
      // Built from the whole range, so the search goes on past zero bytes inside a message.
      const std::string bytes(m.data.begin(), m.data.end());
      EXPECT_EQ(bytes.find(password), std::string::npos) << "to " << c.name() << ": " << bytes;
      EXPECT_EQ(m.text.find(password), std::string::npos) << "to " << c.name() << ": " << m.text;
    }
  }
  // These minimums keep the scan from passing merely because little or nothing was sent.
  EXPECT_GE(s.hudOf(alice).size(), 2u);
  EXPECT_GE(chatOf(carol).size(), 2u);
  EXPECT_GT(scanned, 10u);
}

KAZ_SERVER_TEST_BOTH_ENGINES(AccessTest);

}  // namespace
