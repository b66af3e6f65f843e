// Client commands split as the engine splits them, and user-info strings
// read and changed as the engine does.
#include "sim/command_args.h"
#include "sim/user_info.h"
#include "tests/sim/sim_test_support.h"

namespace {

using Words = std::vector<std::string>;

// Checks command splitting and user-info editing first as plain functions on strings, then through
// a running server. The function tests walk tables of input and expected result, per engine where
// the engines differ. PlayerInputTest goes through a probe plugin, which records what it was
// handed and lends its engine functions for direct calls. The last test starts a server of its own
// per engine and game and reads the user info that joining a class leaves behind.
TEST(CommandSplitting, WhitespaceSeparatesAndDoubleQuotesGroup) {
  // Each row must hold on both engines. A quote groups only at the start of a word, so b"o"b stays
  // one word with its quotes; a quote that is never closed runs to the end of the line.
  const std::pair<const char*, Words> cases[] = {
      {"kaz bob", {"kaz", "bob"}},
      {"  kaz \t bob  ", {"kaz", "bob"}},
      {"kaz \"b o b\"", {"kaz", "b o b"}},
      {"kaz \"\"", {"kaz", ""}},
      {"kaz b\"o\"b", {"kaz", "b\"o\"b"}},
      {"kaz \"unterminated text", {"kaz", "unterminated text"}},
      {"kaz #3x", {"kaz", "#3x"}},
      {"kaz_back\n", {"kaz_back"}},
      {"   ", {}},
  };
  for (sim::EngineKind engine : {sim::EngineKind::Hlds, sim::EngineKind::Xash3d}) {
    for (const auto& [line, words] : cases) {
      SCOPED_TRACE(std::string(sim::EngineName(engine)) + ": " + line);
      EXPECT_EQ(sim::CommandArgs::Split(line, engine), words);
    }
  }
}

// HLDS's parser makes { } ( ) ' , : tokens of their own, Xash3D's only
// { } ' ,; inside double quotes they stay text on both.
TEST(CommandSplitting, PunctuationTokensFollowEachEnginesParser) {
  // Holds the expected words per engine. An unquoted "(1)bob" is four words on HLDS and one on
  // Xash3D, so a command naming such a player needs quotes to work on both.
  struct Case {
    const char* line;
    Words hlds, xash3d;
  };
  const Case cases[] = {
      {"kaz (1)bob", {"kaz", "(", "1", ")", "bob"}, {"kaz", "(1)bob"}},
      {"kaz a:b", {"kaz", "a", ":", "b"}, {"kaz", "a:b"}},
      {"kaz {x},y", {"kaz", "{", "x", "}", ",", "y"}, {"kaz", "{", "x", "}", ",", "y"}},
      {"kaz it's", {"kaz", "it", "'", "s"}, {"kaz", "it", "'", "s"}},
      {"kaz \"(1)bob: a, b\"", {"kaz", "(1)bob: a, b"}, {"kaz", "(1)bob: a, b"}},
      {"kaz ::", {"kaz", ":", ":"}, {"kaz", "::"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(sim::CommandArgs::Split(c.line, sim::EngineKind::Hlds), c.hlds);
    EXPECT_EQ(sim::CommandArgs::Split(c.line, sim::EngineKind::Xash3d), c.xash3d);
  }
}

TEST(CommandSplitting, HldsCutsALineAt127Characters) {
  // "kaz " takes 4 of the 127 characters HLDS keeps, which leaves 123 of the 200. Xash3D keeps all
  // 204.
  const std::string name(200, 'b');
  const std::string line = "kaz " + name;
  const Words hlds = sim::CommandArgs::Split(line, sim::EngineKind::Hlds);
  // The size has to be right before hlds[1] may be read.
  ASSERT_EQ(hlds.size(), 2u);
  EXPECT_EQ(hlds[1], std::string(123, 'b'));
  EXPECT_EQ(sim::CommandArgs::Rest(line, sim::EngineKind::Hlds), std::string(123, 'b'));
  EXPECT_EQ(sim::CommandArgs::Split(line, sim::EngineKind::Xash3d), (Words{"kaz", name}));
  EXPECT_EQ(sim::CommandArgs::Rest(line, sim::EngineKind::Xash3d), name);
}

TEST(CommandSplitting, ArgsIsTheTextAfterTheCommandName) {
  for (sim::EngineKind engine : {sim::EngineKind::Hlds, sim::EngineKind::Xash3d}) {
    // Rest() skips the gap after the command name and hands on the remainder as typed, quotes
    // included, where Split() strips them.
    EXPECT_EQ(sim::CommandArgs::Rest("kaz   \"b o b\" two", engine), "\"b o b\" two");
    EXPECT_EQ(sim::CommandArgs::Rest("kaz_back", engine), "");
    EXPECT_EQ(sim::CommandArgs::Rest("\"kaz\" bob", engine), "bob");
  }
  // On HLDS the parenthesis ends the command name by itself, so the rest begins with it although
  // no space was typed.
  EXPECT_EQ(sim::CommandArgs::Rest("kaz(1)bob", sim::EngineKind::Hlds), "(1)bob");
}

TEST(UserInfo, ValuesAreReadByExactKey) {
  const std::string info = "\\name\\alice\\_tgw_yq\\secret\\empty\\";
  EXPECT_EQ(sim::InfoValue(info, "name"), "alice");
  EXPECT_EQ(sim::InfoValue(info, "_tgw_yq"), "secret");
  // Keys are case-sensitive. An empty result does not tell a missing key from one with an empty
  // value, as the next two lines show.
  EXPECT_EQ(sim::InfoValue(info, "_TGW_YQ"), "");
  EXPECT_EQ(sim::InfoValue(info, "empty"), "");
  EXPECT_EQ(sim::InfoValue(info, "missing"), "");
  EXPECT_EQ(sim::ParseInfo("name\\bob").size(), 1u) << "the leading backslash is optional";
}

TEST(UserInfo, ChangesFollowTheEnginesLimits) {
  const std::string start = "\\name\\alice\\_tgw_yq\\secret";
  // outcome is what SetInfoValue() returns and after the whole string it leaves; in each refused
  // row after equals start, so a refusal must not change anything.
  struct Case {
    const char* what;
    std::string key, value;
    sim::InfoChange outcome;
    std::string after;
  };
  const Case cases[] = {
      {"a new key is appended", "team", "red", sim::InfoChange::Set, start + "\\team\\red"},
      {"a key is replaced in place of the old", "_tgw_yq", "other", sim::InfoChange::Set,
       "\\name\\alice\\_tgw_yq\\other"},
      {"an empty value removes the key", "_tgw_yq", "", sim::InfoChange::Removed, "\\name\\alice"},
      {"a backslash is refused", "k", "a\\b", sim::InfoChange::BadCharacter, start},
      {"a double quote is refused", "k\"", "v", sim::InfoChange::BadCharacter, start},
      {"a value of 127 characters is refused", "k", std::string(127, 'v'),
       sim::InfoChange::KeyOrValueTooLong, start},
      {"star keys belong to the engine", "*sid", "1", sim::InfoChange::Reserved, start},
      {"a value of 126 characters fits", "pad", std::string(126, 'p'), sim::InfoChange::Set,
       start + "\\pad\\" + std::string(126, 'p')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each row, so that no change carries over into the next.
    std::string info = start;
    EXPECT_EQ(sim::SetInfoValue(info, c.key, c.value), c.outcome);
    EXPECT_EQ(info, c.after);
  }
  // start has 26 characters and "\pad\" with its value adds 131, which makes 157.
  std::string full = start + "\\pad\\" + std::string(126, 'p');
  const std::string before = full;
  // 157 characters so far: another 106 would pass 255, so nothing changes.
  EXPECT_EQ(sim::SetInfoValue(full, "more", std::string(100, 'm')), sim::InfoChange::Full);
  EXPECT_EQ(full, before);
  // "\more\" takes 6 and the value 92, so 157 + 98 = 255: the limit itself still fits.
  EXPECT_EQ(sim::SetInfoValue(full, "more", std::string(92, 'm')), sim::InfoChange::Set);
  EXPECT_EQ(full.size(), 255u);
  EXPECT_LT(before.size(), 256u);
}

class PlayerInputTest : public SimTest {
 protected:
  void SetUp() override {
    makeServer(sim::Options{.maxClients = 4});
    loadAttached(SIM_PROBE_A);
    server().startLevel("crossfire");
  }
  // The table the probe was given, which makes the calls below those a plugin would make. It can
  // be read only once SetUp() has attached the probe.
  const enginefuncs_t& engine() { return *probe(0).engine; }
};

TEST_F(PlayerInputTest, CommandArgumentsAreValidOnlyDuringTheDispatch) {
  sim::Client& alice = server().join("alice");
  const sim::CommandResult r = server().command(alice, "kaz \"b o b\" extra");
  EXPECT_TRUE(r.reachedGame);
  // These are the probe's own records, taken while the command was being dispatched; the command
  // is over by now.
  EXPECT_EQ(probe(0).commandArgc, 3);
  EXPECT_STREQ(probe(0).commandArgv[0], "kaz");
  EXPECT_STREQ(probe(0).commandArgv[1], "b o b");
  EXPECT_STREQ(probe(0).commandArgv[2], "extra");
  EXPECT_STREQ(probe(0).commandArgv[3], "") << "past the last argument";
  EXPECT_STREQ(probe(0).commandArgs, "\"b o b\" extra");
  EXPECT_TRUE(
      server().transcript().contains("the game receives alice's command: kaz \"b o b\" extra"));
  // Asked after the dispatch, the engine has no arguments left. A plugin that needs them later
  // must copy them during the call.
  EXPECT_EQ(engine().pfnCmd_Argc(), 0);
  EXPECT_STREQ(engine().pfnCmd_Argv(0), "");
  EXPECT_STREQ(engine().pfnCmd_Args(), "");
}

TEST_F(PlayerInputTest, UserInfoGoesToTheGameAtConnectAndOnEveryChangeButNotAtALevelChange) {
  // A reference, so the counts read below are the current ones and not those of this moment.
  const auto& seen = probe(0).seenPre;
  sim::Client& alice = server().join("alice", {{"_tgw_yq", "secret"}});
  EXPECT_EQ(seen[sim::game_slot::ClientUserInfoChanged].calls, 1);
  char* buffer = engine().pfnGetInfoKeyBuffer(alice.edict());
  EXPECT_STREQ(engine().pfnInfoKeyValue(buffer, "_tgw_yq"), "secret");
  EXPECT_STREQ(engine().pfnInfoKeyValue(buffer, "absent"), "");
  // netname is an offset, not a pointer: the text is found by adding it to pStringBase, and it is
  // looked up anew after each change.
  EXPECT_STREQ(server().engine().globals().pStringBase + alice.edict()->v.netname, "alice");

  EXPECT_EQ(server().setInfo(alice, "name", "alicia"), sim::InfoChange::Set);
  EXPECT_EQ(seen[sim::game_slot::ClientUserInfoChanged].calls, 2);
  EXPECT_STREQ(server().engine().globals().pStringBase + alice.edict()->v.netname, "alicia");
  EXPECT_EQ(server().setInfo(alice, "bad\\key", "x"), sim::InfoChange::BadCharacter);
  EXPECT_EQ(seen[sim::game_slot::ClientUserInfoChanged].calls, 2)
      << "a refused change is not handed on";

  // Taken just before the change, so that alice's return shows as exactly one more
  // ClientPutInServer while the user-info count stays at 2.
  const int puts = seen[sim::game_slot::ClientPutInServer].calls;
  server().changeLevel("dust");
  EXPECT_EQ(seen[sim::game_slot::ClientUserInfoChanged].calls, 2);
  EXPECT_EQ(seen[sim::game_slot::ClientPutInServer].calls, puts + 1);
  EXPECT_STREQ(server().engine().globals().pStringBase + alice.edict()->v.netname, "alicia");
}

TEST_F(PlayerInputTest, InfoValuesComeFromFourRotatingBuffers) {
  sim::Client& alice = server().join("alice", {{"a", "1"}, {"b", "2"}});
  char* buffer = engine().pfnGetInfoKeyBuffer(alice.edict());
  const char* first = engine().pfnInfoKeyValue(buffer, "a");
  // Lookups two to four fill the other three buffers; the fifth, below, comes round to the one
  // first points into. Code that keeps a value for longer has to copy it.
  for (int i = 0; i < 3; ++i) engine().pfnInfoKeyValue(buffer, "b");
  EXPECT_STREQ(first, "1") << "still good after three more lookups";
  engine().pfnInfoKeyValue(buffer, "b");
  EXPECT_STREQ(first, "2") << "the fifth lookup reuses the first's buffer";
}

TEST_F(PlayerInputTest, ConnectingFollowsTheEnginesOrder) {
  // Switched on before the bot is added, so that its connection is logged from the first call.
  server().host().setDispatchLog(true);
  sim::Client& bot = server().addBot("bot");
  std::vector<int> slots;
  for (const sim::DispatchLogEntry& e : server().host().dispatchLog()) {
    // Only the pre phase is kept, so a hook logged in both phases is not counted twice.
    if (e.phase == sim::Phase::Pre) slots.push_back(e.slot);
  }
  EXPECT_EQ(slots,
            (std::vector<int>{sim::game_slot::ClientUserInfoChanged, sim::game_slot::ClientConnect,
                              sim::game_slot::ClientPutInServer}));
  // Equality, not a bit test: a freshly added bot carries these two flags and no other.
  EXPECT_EQ(bot.edict()->v.flags, FL_CLIENT | FL_FAKECLIENT);
  EXPECT_NE(bot.edict()->pvPrivateData, nullptr);
}

}  // namespace

namespace {

// Counter-Strike makes a player's class known by the model it writes into
// his user info at joinclass; hl.so leaves the key alone. Both engines name
// the game by its folder.
TEST(GameRules, JoinclassWritesTheClassModelOnlyOnCounterStrike) {
  // model is the value expected after joinclass, empty where the game leaves the key alone; folder
  // is what the engine must give as the game's directory.
  const struct {
    sim::GameKind game;
    int team, playerClass;
    const char *model, *folder;
  } cases[] = {
      {sim::GameKind::Cstrike, 1, 1, "terror", "cstrike"},
      {sim::GameKind::Cstrike, 1, 4, "guerilla", "cstrike"},
      {sim::GameKind::Cstrike, 2, 2, "gsg9", "cstrike"},
      {sim::GameKind::Cstrike, 2, 3, "sas", "cstrike"},
      {sim::GameKind::Valve, 2, 3, "", "valve"},
  };
  for (sim::EngineKind engine : {sim::EngineKind::Hlds, sim::EngineKind::Xash3d}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(sim::EngineName(engine)) + " " + c.model);
      sim::Server s(sim::Options{.engine = engine, .game = c.game, .maxClients = 4});
      s.startLevel("crossfire");
      sim::Client& alice = s.join("alice");
      s.command(alice, "jointeam " + std::to_string(c.team));
      // Read between the two commands, since the team alone must not set a model. Otherwise the
      // check after joinclass could pass on a value written too early.
      EXPECT_EQ(sim::InfoValue(alice.userInfo(), "model"), "") << "no class yet";
      s.command(alice, "joinclass " + std::to_string(c.playerClass));
      EXPECT_EQ(sim::InfoValue(alice.userInfo(), "model"), c.model);
      // pfnGetGameDir writes into the caller's buffer, so the buffer has to be large enough for
      // the folder name.
      char folder[512] = "";
      s.engine().table().shared.pfnGetGameDir(folder);
      EXPECT_STREQ(folder, c.folder);
      s.shutdown();
    }
  }
}

}  // namespace
