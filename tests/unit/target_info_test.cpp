// The HUD text a watcher gets about the watched player, every 0.7 seconds.
#include <string.h>

#include <string>
#include <vector>

#include "feedback/target_info.h"
#include "frame/game_folder.h"
#include "frame/host.h"
#include "tests/unit/plugin_test.h"

namespace {

using unit::Call;

// Every test starts with the watcher in slot 1 watching bob in slot 2. Most call ShowTargetInfo
// directly; those about scheduling go through Think, which reaches it by way of the post-think
// hook.
class TargetInfoTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    watcher = Join(1, "watcher");
    target = Join(2, "bob");
    Command(watcher, {"kaz", "bob"});
    // Joining and starting to watch leave engine calls and perhaps messages behind, which must not
    // count in the tests.
    engine->ClearRecords();
  }

  void SetTarget(int playerclass, int team, float health, float armour, float vx, float vy,
                 float vz, float maxspeed) {
    target->v.playerclass = playerclass;
    target->v.team = team;
    target->v.health = health;
    target->v.armorvalue = armour;
    target->v.velocity[0] = vx;
    target->v.velocity[1] = vy;
    target->v.velocity[2] = vz;
    target->v.maxspeed = maxspeed;
  }

  // The HUD texts the watcher got.
  std::vector<std::string> Hud() const {
    std::vector<std::string> texts;
    for (const unit::Message& m : engine->Messages()) {
      // Both tests are needed: a text sent to somebody else, or another kind of message to the
      // watcher, is not a HUD text of his.
      if (m.to == watcher && m.type == SVC_TEMPENTITY) texts.push_back(m.Text());
    }
    return texts;
  }

  edict_t* watcher = nullptr;
  edict_t* target = nullptr;
};

TEST_F(TargetInfoTest, TextShowsNameNumbersAndSpeed) {
  // Speed is horizontal only: the root of 192² + 256² is 320, and 320 of 400 is 80%. The -30
  // downwards must not show; with it the speed would be about 321.
  SetTarget(5, 2, 100.0f, 50.0f, 192.0f, 256.0f, -30.0f, 400.0f);
  engine->SetTime(5.0f);

  ShowTargetInfo(watcher, 1);

  EXPECT_EQ(Hud(), std::vector<std::string>{"bob (5 2)\nH:100 A:50 Sp:320 (80%)"});
  ASSERT_EQ(engine->Messages().size(), 1u);
  EXPECT_EQ(engine->Messages()[0].fields[1].value, 1);  // channel
  // The sum is written as float arithmetic, not as 5.7, so that exact equality can hold.
  EXPECT_EQ(Slot(1).nextInfoTime, 5.0f + 0.7f);
}

TEST_F(TargetInfoTest, TextForEdgeValues) {
  // A maximum of zero or below gives 0% instead of a division, and a percentage above 100 is not
  // capped: 500 of 250 shows as 200%. Conversion signs in a name must come out as plain text.
  const struct {
    const char* what;
    const char* name;
    int playerclass, team;
    float health, armour, vx, vy, vz, maxspeed;
    const char* text;
  } cases[] = {
      {"no maximum speed", "bob", 0, 0, 1, 0, 30, 40, 0, 0, "bob (0 0)\nH:1 A:0 Sp:50 (0%)"},
      {"negative maximum speed", "bob", 0, 0, 1, 0, 30, 40, 0, -5, "bob (0 0)\nH:1 A:0 Sp:50 (0%)"},
      {"faster than the maximum", "bob", 1, 1, 1, 0, 300, 400, 0, 250,
       "bob (1 1)\nH:1 A:0 Sp:500 (200%)"},
      {"moving only vertically", "bob", 1, 1, 1, 0, 0, 0, -800, 320,
       "bob (1 1)\nH:1 A:0 Sp:0 (0%)"},
      {"negative health and armour", "bob", -1, -2, -5, -1, 0, 0, 0, 320,
       "bob (-1 -2)\nH:-5 A:-1 Sp:0 (0%)"},
      {"empty name", "", 5, 2, 100, 50, 0, 0, 0, 320, " (5 2)\nH:100 A:50 Sp:0 (0%)"},
      {"name with conversions", "%s%n", 5, 2, 100, 50, 0, 0, 0, 320,
       "%s%n (5 2)\nH:100 A:50 Sp:0 (0%)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine->SetName(target, c.name);
    SetTarget(c.playerclass, c.team, c.health, c.armour, c.vx, c.vy, c.vz, c.maxspeed);
    // The text of the row before has moved the due time 0.7 seconds on; without this reset the
    // next row would get none.
    Slot(1).nextInfoTime = 0.0f;
    engine->ClearRecords();

    ShowTargetInfo(watcher, 1);

    EXPECT_EQ(Hud(), std::vector<std::string>{c.text});
  }
}

TEST_F(TargetInfoTest, LongNameIsCutToTheHudLimit) {
  const std::string name(900, 'n');
  engine->SetName(target, name.c_str());
  Slot(1).nextInfoTime = 0.0f;

  ShowTargetInfo(watcher, 1);

  const std::vector<std::string> hud = Hud();
  ASSERT_EQ(hud.size(), 1u);
  // The limit applies to the whole text. With 900 letters the name alone fills all 490 characters,
  // and the numbers after it are lost.
  EXPECT_EQ(hud[0], name.substr(0, 490));
}

TEST_F(TargetInfoTest, TextIsDueWhenItsTimeHasCome) {
  engine->SetTime(8.0f);
  // The due time itself counts as due. 8.000001f is the next float above 8, so the rows test the
  // boundary as finely as the type allows.
  const struct {
    float nextInfoTime;
    bool sent;
  } cases[] = {{8.0f, true}, {7.9f, true}, {8.000001f, false}, {100.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nextInfoTime);
    Slot(1).nextInfoTime = c.nextInfoTime;
    engine->ClearRecords();

    ShowTargetInfo(watcher, 1);

    EXPECT_EQ(Hud().size(), c.sent ? 1u : 0u);
    // The next text is counted from the moment of sending, not from the old due time: with 7.9 due
    // and 8.0 on the clock it becomes 8.7, not 8.6.
    EXPECT_EQ(Slot(1).nextInfoTime, c.sent ? 8.0f + 0.7f : c.nextInfoTime);
    // Between texts a watcher costs no engine call.
    if (!c.sent) {
      EXPECT_EQ(engine->TotalCalls(), 0);
    }
  }
}

TEST_F(TargetInfoTest, WatchingNobodyGetsNoTextAndKeepsTheSchedule) {
  Command(watcher, {"kaz_back"});
  // This time has already passed, so a text would go out if he were watching somebody. Only the
  // missing target holds it back, and the due time must not move either.
  Slot(1).nextInfoTime = 0.5f;
  engine->ClearRecords();

  Think(watcher);

  EXPECT_TRUE(Hud().empty());
  EXPECT_EQ(Slot(1).nextInfoTime, 0.5f);
}

TEST_F(TargetInfoTest, TextsFollowEvery0Point7SecondsOfThinks) {
  // Joined at time 1: the first text is due one second later.
  ASSERT_EQ(Slot(1).nextInfoTime, 2.0f);
  // The text at 2.0 makes 2.7 due, so 2.6 is too early and 2.75 sends. That makes 3.45 due, which
  // is why 3.4 stays silent and 3.46 sends; the next is due at 4.16.
  const struct {
    float time;
    bool sent;
  } thinks[] = {{1.5f, false}, {2.0f, true},  {2.6f, false}, {2.75f, true},
                {3.4f, false}, {3.46f, true}, {3.5f, false}, {4.2f, true}};
  for (const auto& t : thinks) {
    SCOPED_TRACE(t.time);
    // Read before the think, which overwrites it when a text goes out.
    const float due = Slot(1).nextInfoTime;
    engine->SetTime(t.time);
    engine->ClearRecords();

    Think(watcher);

    EXPECT_EQ(Hud().size(), t.sent ? 1u : 0u);
    EXPECT_EQ(Slot(1).nextInfoTime, t.sent ? t.time + 0.7f : due);
  }
}

TEST_F(TargetInfoTest, SwitchingTargetKeepsTheSchedule) {
  edict_t* other = Join(3, "carol");
  engine->SetTime(5.0f);
  Think(watcher);
  ASSERT_EQ(Hud().size(), 1u);
  const float due = Slot(1).nextInfoTime;
  engine->ClearRecords();

  // The text at 5.0 made 5.7 due. The switch at 5.1 neither sends one at once nor restarts the
  // wait, so carol's first text comes with the think at 5.8.
  engine->SetTime(5.1f);
  Command(watcher, {"kaz", "carol"});
  Think(watcher);
  EXPECT_TRUE(Hud().empty());
  EXPECT_EQ(Slot(1).nextInfoTime, due);

  engine->SetTime(5.8f);
  Think(watcher);
  ASSERT_EQ(Hud().size(), 1u);
  EXPECT_EQ(Hud()[0].substr(0, 6), "carol ");
  (void)other;
}

// The folder text the engine hands over, for the tests below.
const char* g_folderText = "";
// The engine table takes a plain function pointer, which can carry no test data, so the text comes
// in through the global above.
void GameDirFromTest(char* folder) {
  strcpy(folder, g_folderText);
}

class GameFolderTest : public TargetInfoTest {
 protected:
  void SetUp() override {
    TargetInfoTest::SetUp();
    // Saved after the base set-up, so that the tear-down puts back the entry the fixture had
    // installed.
    engineGameDir = g_engfuncs.pfnGetGameDir;
    g_engfuncs.pfnGetGameDir = GameDirFromTest;
  }
  void TearDown() override {
    g_engfuncs.pfnGetGameDir = engineGameDir;
    // The learnt game is a global that outlives the test; left on Counter-Strike, it would change
    // the numbers that later tests expect.
    g_gameFolder = kGameOther;
    TargetInfoTest::TearDown();
  }
  void (*engineGameDir)(char*) = nullptr;
};

TEST_F(GameFolderTest, CounterStrikeIsKnownByItsFolderNameAlone) {
  // Only the last part of the path counts, after a slash or a backslash and whatever its case, and
  // it must match in full: cstrike_beta, cstrik and cstrike/maps are all other games.
  const struct {
    const char* text;
    GameFolder game;
  } cases[] = {
      {"cstrike", kGameCstrike},         {"czero", kGameCstrike},
      {"Cstrike", kGameCstrike},         {"/home/server/hlds/cstrike", kGameCstrike},
      {"C:\\hlds\\czero", kGameCstrike}, {"valve", kGameOther},
      {"cstrike_beta", kGameOther},      {"cstrik", kGameOther},
      {"cstrike/maps", kGameOther},      {"", kGameOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    g_folderText = c.text;
    // Preset to the opposite answer, so a row passes only if LearnGameFolder really writes the
    // value.
    g_gameFolder = c.game == kGameCstrike ? kGameOther : kGameCstrike;

    LearnGameFolder();

    EXPECT_EQ(g_gameFolder, c.game);
  }
}

TEST_F(GameFolderTest, OnCounterStrikeTheModelGivesTeamAndClass) {
  // Class 7 and team 9 match no model's numbers below, so (7 9) in a text shows that the entity's
  // own fields were used.
  SetTarget(7, 9, 100.0f, 0.0f, 0.0f, 0.0f, 0.0f, 320.0f);
  // The numbers read class, then team. The fields are the fallback for an unknown model, for user
  // info without a model, and for a game other than Counter-Strike even if the model is a known
  // one.
  const struct {
    const char* folder;
    const char* info;
    const char* numbers;
  } cases[] = {
      {"cstrike", "\\model\\terror", "(1 1)"}, {"cstrike", "\\model\\guerilla", "(4 1)"},
      {"czero", "\\model\\spetsnaz", "(5 2)"}, {"cstrike", "\\model\\gign\\_tgw_yq\\x", "(4 2)"},
      {"cstrike", "\\model\\helmet", "(7 9)"}, {"cstrike", "\\name\\bob", "(7 9)"},
      {"valve", "\\model\\gign", "(7 9)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + c.info);
    g_folderText = c.folder;
    LearnGameFolder();
    // This replaces the whole user info, and most rows hold no name; the text is still expected to
    // begin with bob.
    engine->SetUserInfo(target, c.info);
    Slot(1).nextInfoTime = 0.0f;
    engine->ClearRecords();

    ShowTargetInfo(watcher, 1);

    EXPECT_EQ(Hud(),
              std::vector<std::string>{std::string("bob ") + c.numbers + "\nH:100 A:0 Sp:0 (0%)"});
  }
}

}  // namespace
