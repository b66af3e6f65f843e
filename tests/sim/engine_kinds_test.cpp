// The rules in which HLDS and Xash3D differ, each shown under both engines.
#include <cstring>
#include <string>

#include "sdk/platform.h"
#include "sim/engine_rules.h"
#include "tests/sim/sim_test_support.h"

namespace {

namespace gs = sim::game_slot;

using EngineKindsTest = SimTest;

// Plays the same events on an HLDS and a Xash3D server and checks the outcome against the rule of
// each: calls made to the game, names given, messages delivered, errors raised. EngineOf() hands
// out a server's function table, so that a test can call the engine as a plugin does. Call counts
// run on from the server's start, so the tests take one before the event and compare the
// difference. Where a mistake is fatal, crashed() turns true and expectError() names the message.
const enginefuncs_t& EngineOf(sim::Server& s) {
  return s.engine().table().shared;
}

TEST_F(EngineKindsTest, LevelChangeMakesEachEnginesCalls) {
  // The numbers are increases over the counts taken before the level change. infoASecondLater
  // comes on top of infoAtReconnect and is not a total.
  struct Case {
    sim::EngineKind engine;
    std::uint64_t disconnects, infoAtReconnect, connects, putIns, infoASecondLater;
  };
  const Case cases[] = {
      // HLDS: the bot and alice get ClientDisconnect; no user info at reconnect.
      {sim::EngineKind::Hlds, 2, 0, 1, 1, 0},
      // Xash3D: only the bot; user info before ClientConnect and a second later.
      {sim::EngineKind::Xash3d, 1, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::EngineName(c.engine));
    sim::Server& s = makeServer(sim::Options{.engine = c.engine, .maxClients = 4});
    s.startLevel("crossfire");
    sim::Client& alice = s.join("alice");
    s.addBot("robo");
    auto count = [&](int slot) { return s.host().lastDispatch(slot).count; };
    // Taken after both clients are in; otherwise the calls made by their joining would count
    // towards the level change.
    const auto disconnects = count(gs::ClientDisconnect), info = count(gs::ClientUserInfoChanged),
               connects = count(gs::ClientConnect), putIns = count(gs::ClientPutInServer);
    s.changeLevel("bounce");
    EXPECT_EQ(count(gs::ClientDisconnect) - disconnects, c.disconnects);
    EXPECT_EQ(count(gs::ClientUserInfoChanged) - info, c.infoAtReconnect);
    EXPECT_EQ(count(gs::ClientConnect) - connects, c.connects);
    EXPECT_EQ(count(gs::ClientPutInServer) - putIns, c.putIns);
    EXPECT_EQ(s.findClient("robo"), nullptr) << "no bot survives a level change";
    EXPECT_TRUE(alice.inGame());
    // Half a second on, nothing more may have come: the second hand-over on Xash3D is delayed and
    // not part of the reconnect.
    s.wait(0.5f);
    EXPECT_EQ(count(gs::ClientUserInfoChanged) - info, c.infoAtReconnect);
    // Now 1.1 seconds in all, past the one-second mark. Xash3D stands at 1 + 1 = 2 calls, HLDS
    // still at 0.
    s.wait(0.6f);
    EXPECT_EQ(count(gs::ClientUserInfoChanged) - info, c.infoAtReconnect + c.infoASecondLater);
  }
}

TEST_F(EngineKindsTest, Xash3dHandsEveryonesUserInfoOverWheneverAnyoneConnects) {
  // On Xash3D, carl's joining gives his own call and one each for alice, bob and robo, so 4. At
  // the level change robo is gone, and three humans each cause three calls, so 9.
  struct Case {
    sim::EngineKind engine;
    std::uint64_t atJoin;       // carl joins alice, bob and the bot robo
    std::uint64_t atReconnect;  // the three humans reconnect at a level change
  };
  const Case cases[] = {
      // HLDS: only the newcomer's, at his first connect.
      {sim::EngineKind::Hlds, 1, 0},
      // Xash3D: the newcomer's and each of the other three's; at the level
      // change each human's own and the two others'.
      {sim::EngineKind::Xash3d, 4, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::EngineName(c.engine));
    sim::Server& s = makeServer(sim::Options{.engine = c.engine, .maxClients = 6});
    s.startLevel("crossfire");
    s.join("alice");
    s.join("bob");
    s.addBot("robo");
    auto infoCount = [&] { return s.host().lastDispatch(gs::ClientUserInfoChanged).count; };
    const auto beforeJoin = infoCount();
    sim::Client& carl = s.join("carl");
    EXPECT_EQ(infoCount() - beforeJoin, c.atJoin);
    EXPECT_TRUE(carl.inGame());
    const auto beforeChange = infoCount();
    s.changeLevel("bounce");
    // Read straight after the change, with no wait, so the hand-over that Xash3D makes a second
    // later is not in it.
    EXPECT_EQ(infoCount() - beforeChange, c.atReconnect);
  }
}

TEST_F(EngineKindsTest, AClientWhoLeavesBeforeEnteringGetsClientDisconnectOnlyOnXash3d) {
  for (sim::EngineKind engine : {sim::EngineKind::Hlds, sim::EngineKind::Xash3d}) {
    SCOPED_TRACE(sim::EngineName(engine));
    sim::Server& s = makeServer(sim::Options{.engine = engine, .maxClients = 4});
    s.startLevel("crossfire");
    sim::Client& alice = s.join("alice");
    // Ends the level but keeps alice connected, which gives a client who is on the server and not
    // in the game.
    s.endLevel();
    ASSERT_FALSE(alice.inGame());
    const auto before = s.host().lastDispatch(gs::ClientDisconnect).count;
    s.leave(alice);
    // On HLDS a plugin that clears a player's state only in ClientDisconnect would miss this
    // leaver.
    EXPECT_EQ(s.host().lastDispatch(gs::ClientDisconnect).count - before,
              engine == sim::EngineKind::Xash3d ? 1u : 0u);
  }
}

TEST_F(EngineKindsTest, NamesFollowEachEnginesRules) {
  // The expected names are written in pieces because a \x escape takes in every hex digit that
  // follows: "\x85" directly before "100" or "bc" would be read as one longer escape.
  struct Case {
    sim::EngineKind engine;
    const char* human;
    const char* bot;
    const char* marks;   // "a#b&c"
    const char* second;  // a second "bob", or null when refused
  };
  // ReHLDS gives '#', '%' and '&' their full-width forms, bots' names too (as
  // the kit's server showed); Xash3D keeps them.
  const Case cases[] = {
      {sim::EngineKind::Hlds,
       "a\xef\xbc\x85"
       "100\xef\xbc\x85"
       "bc",
       "\xef\xbc\x85"
       "d\xef\xbc\x85"
       "s",
       "a\xef\xbc\x83"
       "b\xef\xbc\x86"
       "c",
       "(1)bob"},
      {sim::EngineKind::Xash3d, "a%100%bc", "%d%s", "a#b&c", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::EngineName(c.engine));
    // HLDS needs all six places: three odd names and three bobs. On Xash3D the second bob would be
    // only the fifth client, so his refusal is due to the name and not to a full server.
    sim::Server& s = makeServer(sim::Options{.engine = c.engine, .maxClients = 6});
    s.startLevel("crossfire");
    EXPECT_EQ(s.join("a%100%bc").name(), c.human);
    EXPECT_EQ(s.addBot("%d%s").name(), c.bot);
    EXPECT_EQ(s.addBot("a#b&c").name(), c.marks);
    s.join("bob");
    if (c.second != nullptr) {
      sim::Client& twin = s.join("bob");
      EXPECT_EQ(twin.name(), c.second);
      // The new name must stand in the user info too, not just in the client's record.
      EXPECT_EQ(sim::InfoValue(twin.userInfo(), "name"), c.second);
      // The number counts up with each further namesake.
      EXPECT_EQ(s.join("bob").name(), "(2)bob");
    } else {
      EXPECT_THROW(s.join("bob"), std::invalid_argument);
    }
  }
}

TEST_F(EngineKindsTest, MessageLimitsFollowEachEngine) {
  // bytes is the size of the whole message body. The rows stand on either side of each limit: 192
  // and 193 for HLDS, 2048 and 2049 for Xash3D, where too long a message is lost without stopping
  // the server.
  struct Case {
    sim::EngineKind engine;
    int bytes;
    bool delivered;
    bool fatal;
  };
  const Case cases[] = {
      {sim::EngineKind::Hlds, 192, true, false},     {sim::EngineKind::Hlds, 193, false, true},
      {sim::EngineKind::Xash3d, 193, true, false},   {sim::EngineKind::Xash3d, 2048, true, false},
      {sim::EngineKind::Xash3d, 2049, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(sim::EngineName(c.engine)) + " " + std::to_string(c.bytes));
    // A new server for each row, since an HLDS row may leave its server crashed.
    sim::Server& s = makeServer(sim::Options{.engine = c.engine, .maxClients = 4});
    s.startLevel("crossfire");
    sim::Client& alice = s.join("alice");
    sim::Client& robo = s.addBot("robo");
    const enginefuncs_t& t = EngineOf(s);
    const int textMsg = s.engine().userMessages().byName("TextMsg")->id;
    // The bot comes first because the message to alice can bring the server down.
    for (sim::Client* to : {&robo, &alice}) {
      t.pfnMessageBegin(MSG_ONE, textMsg, nullptr, to->edict());
      t.pfnWriteByte(HUD_PRINTTALK);
      // The destination byte and the closing zero make up the other 2 bytes: for 192, 1 + 190 + 1.
      for (int i = 0; i < c.bytes - 2; ++i) t.pfnWriteByte('x');
      t.pfnWriteByte(0);
      t.pfnMessageEnd();
    }
    EXPECT_EQ(robo.messages().size(), 1u) << "to a bot: dropped before any size check";
    EXPECT_EQ(!alice.messages().empty(), c.delivered);
    EXPECT_EQ(s.crashed(), c.fatal);
    if (c.fatal) expectError("exceeds the limit of 192 bytes");
  }
}

TEST_F(EngineKindsTest, MsgOneToANonClientIsFatalOnHldsAndDroppedOnXash3d) {
  for (sim::EngineKind engine : {sim::EngineKind::Hlds, sim::EngineKind::Xash3d}) {
    SCOPED_TRACE(sim::EngineName(engine));
    sim::Server& s = makeServer(sim::Options{.engine = engine, .maxClients = 4});
    s.startLevel("crossfire");
    s.join("alice");
    const enginefuncs_t& t = EngineOf(s);
    // A valid entity that is no client, so the engine has to judge by the kind of recipient and
    // not by a null pointer.
    edict_t* thing = t.pfnCreateNamedEntity(t.pfnAllocString("info_target"));
    t.pfnMessageBegin(MSG_ONE, SVC_TEMPENTITY, nullptr, thing);
    t.pfnWriteByte(1);
    t.pfnMessageEnd();
    EXPECT_EQ(s.crashed(), engine == sim::EngineKind::Hlds);
    if (engine == sim::EngineKind::Hlds) expectError("is not a client");
  }
}

TEST_F(EngineKindsTest, ATextMsgDirectiveTheClientWouldExpandIsAnErrorOnBothEngines) {
  // parameters says how many strings follow the text. Each one pays for one %s, so "%s and %s"
  // with 1 reports the second. "%%" stands for a percent sign and is no directive, while a lone
  // "%" at the end is reported.
  struct Case {
    const char* text;
    int parameters;
    const char* directive;  // "" when none
  };
  const Case cases[] = {
      {"plain\n", 0, ""},     {"100%% sure", 0, ""},     {"%s joined", 1, ""},
      {"%s joined", 0, "%s"}, {"%n", 0, "%n"},           {"a %d b", 0, "%d"},
      {"%s and %s", 1, "%s"}, {"%-5.2ld", 0, "%-5.2ld"}, {"end %", 0, "%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sim::ExpandedDirective(c.text, c.parameters), c.directive);
  }
  for (sim::EngineKind engine : {sim::EngineKind::Hlds, sim::EngineKind::Xash3d}) {
    SCOPED_TRACE(sim::EngineName(engine));
    sim::Server& s = makeServer(sim::Options{.engine = engine, .maxClients = 4});
    s.startLevel("crossfire");
    sim::Client& alice = s.join("alice");
    const enginefuncs_t& t = EngineOf(s);
    t.pfnMessageBegin(MSG_ONE, s.engine().userMessages().byName("TextMsg")->id, nullptr,
                      alice.edict());
    t.pfnWriteByte(HUD_PRINTTALK);
    // Sent without a parameter string, so the first directive, %s, is already one too many and is
    // the one the error names.
    t.pfnWriteString("[KAZ] Setting view to '%s%n'!\n");
    t.pfnMessageEnd();
    expectError("alice's client would expand \"%s\"");
  }
}

// The wrap happens on the x86_64 build only: the i386 engines have no such array.
TEST_F(EngineKindsTest, The64BitXash3dStringArrayWrapsAndOverwritesTheOldestTexts) {
  // The array is kept tiny to make it overflow quickly: twenty texts of 21 characters and a
  // terminator come to 440 bytes, against 256.
  sim::Server& s = makeServer(
      sim::Options{.engine = sim::EngineKind::Xash3d, .maxClients = 4, .stringArrayBytes = 256});
  s.startLevel("crossfire");
  const enginefuncs_t& t = EngineOf(s);
  const string_t kept = t.pfnAllocString("func_wall");
  for (int i = 0; i < 20; ++i) t.pfnAllocString("a text of some length");
  // Worked out after the array has been filled, from the offset handed out before. On a wrapping
  // engine a string_t kept for long may name another text by then.
  const char* now = s.engine().globals().pStringBase + kept;
  // Told by the build's own target, not by the rule under test.
  const bool x86_64 = KAZ_TARGET_X86_64 == 1;
  EXPECT_EQ(sim::rules::StringArrayWraps(sim::EngineKind::Xash3d), x86_64);
  EXPECT_FALSE(sim::rules::StringArrayWraps(sim::EngineKind::Hlds));
  EXPECT_EQ(s.engine().strings().wraps(), x86_64);
  if (x86_64) {
    EXPECT_GT(s.engine().strings().timesWrapped(), 0);
    EXPECT_STRNE(now, "func_wall") << "the kept offset names another text";
  } else {
    EXPECT_STREQ(now, "func_wall");
  }
  // The same small size on HLDS does not bring wrapping about, whatever the build.
  sim::Server& hlds = makeServer(sim::Options{.maxClients = 4, .stringArrayBytes = 256});
  EXPECT_FALSE(hlds.engine().strings().wraps());
}

TEST_F(EngineKindsTest, LatePrecacheIsFatalOnHldsAndAWarningOnXash3d) {
  for (sim::EngineKind engine : {sim::EngineKind::Hlds, sim::EngineKind::Xash3d}) {
    SCOPED_TRACE(sim::EngineName(engine));
    sim::Server& s = makeServer(sim::Options{.engine = engine, .maxClients = 4});
    s.startLevel("crossfire");
    const enginefuncs_t& t = EngineOf(s);
    // Has to come before the late model, which stops an HLDS server. It shows that precaching a
    // known model again is allowed while the level runs.
    EXPECT_NE(t.pfnPrecacheModel("models/player.mdl"), 0) << "a model already precached is found";
    EXPECT_FALSE(s.crashed());
    const int index = t.pfnPrecacheModel("models/late.mdl");
    if (engine == sim::EngineKind::Hlds) {
      EXPECT_TRUE(s.crashed());
      expectError("precache can only be done while the level loads");
    } else {
      // Xash3D still gives the late model a usable, non-zero index, so the warning is the only
      // sign of the mistake.
      EXPECT_NE(index, 0);
      EXPECT_TRUE(s.transcript().contains("console: Warning: late precache of models/late.mdl"));
    }
  }
}

}  // namespace
