// The information line a watcher sees about the player he watches: when it
// comes, what it says and how it looks on his HUD.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/server/server_test.h"

namespace {

// Lets one player watch another on a simulated server, gathers the HUD texts the watcher gets with
// the clock at their arrival, and checks timing, wording and look. A test calls begin() first, as
// it creates the server that now() and the joins use. It then joins players, sends a command such
// as "kaz bob" and runs frames through nextTexts or nextText until a text turns up.
// expectArrivalFor holds an arrival against its due time, allowing for the wait until the next
// frame.
constexpr float kFrame = 0.03f;  // 0.7 s is no whole number of these frames
constexpr float kSlack = 1e-4f;  // float time summed frame by frame

struct HudArrival {
  float time = 0;
  std::string text;
};

class TargetInfoTest : public ServerTest {
 protected:
  sim::Server& begin() {
    sim::Options o;
    o.frameTime = kFrame;
    return start(o);
  }

  float now() { return server().engine().globals().time; }

  // Runs frames until `c` has `count` more HUD texts, at most `seconds` long.
  std::vector<HudArrival> nextTexts(const sim::Client& c, std::size_t count, float seconds = 5) {
    std::vector<HudArrival> out;
    // Texts already on the HUD are not counted, so a caller gets just what arrives after this
    // call.
    std::size_t had = server().hudOf(c).size();
    const float until = now() + seconds;
    // The result is shorter than `count` when time runs out, and longer when the last frame brings
    // several texts at once.
    while (out.size() < count && now() < until) {
      server().runFrame();
      const std::vector<sim::HudText> hud = server().hudOf(c);
      for (; had < hud.size(); ++had) out.push_back({now(), hud[had].text});
    }
    return out;
  }

  // ADD_FAILURE is used because a gtest ASSERT cannot stand in a function that returns a value.
  // After a failure the test goes on with an empty text at time 0.
  HudArrival nextText(const sim::Client& c) {
    const std::vector<HudArrival> t = nextTexts(c, 1);
    if (t.empty()) {
      ADD_FAILURE() << "no HUD text for " << c.name();
      return {};
    }
    return t.front();
  }

  // Due at `due`: the first think at or after it, within one frame.
  static void expectArrivalFor(const HudArrival& a, float due) {
    // For a due time of 1.0 this accepts arrivals from 0.9999 up to, but not including, 1.0301.
    EXPECT_GE(a.time, due - kSlack) << a.text;
    EXPECT_LT(a.time, due + kFrame + kSlack) << a.text;
  }
};

TEST_P(TargetInfoTest, FirstTextComesOneSecondAfterLevelStartOrWatcherJoin) {
  // Counts from the level start, which Counter-Strike's Game Commencing moves.
  if (cstrike()) GTEST_SKIP() << "the clock of the first text is the game's own";
  sim::Server& s = begin();
  const float levelStart = now();
  sim::Client& alice = joinAndThink("alice");
  sim::Client& bob = joinAndThink("bob");
  s.command(alice, "kaz bob");
  expectArrivalFor(nextText(alice), levelStart + 1.0f);

  s.wait(0.5f);
  const float carlJoins = now();
  sim::Client& carl = s.join("carl");
  s.runFrame();
  s.command(carl, "kaz bob");
  expectArrivalFor(nextText(carl), carlJoins + 1.0f);
  EXPECT_TRUE(s.hudOf(bob).empty()) << "bob watches nobody";
}

TEST_P(TargetInfoTest, NewLevelStartsTheScheduleAfresh) {
  sim::Server& s = begin();
  sim::Client& alice = joinAndThink("alice");
  joinAndThink("bob");
  s.command(alice, "kaz bob");
  s.wait(4.0f);
  ASSERT_FALSE(s.hudOf(alice).empty());

  s.changeLevel("bounce");
  const float levelStart = now();
  // The new level hands no user info to the game: alice is authorised again
  // only by her next one.
  s.setInfo(alice, "model", "gordon");
  // Counter-Strike's players choose their teams again in every level; a
  // watch typed before that would wait for the spawn.
  if (cstrike()) {
    s.joinTeam(alice, 1);
    s.joinTeam(s.client("bob"), 2);
  }
  s.runFrame();
  s.command(alice, "kaz bob");
  expectArrivalFor(nextText(alice), levelStart + 1.0f);
}

TEST_P(TargetInfoTest, TextsFollowEvery0Point7SecondsPlusTheWaitForTheNextThink) {
  sim::Server& s = begin();
  sim::Client& alice = joinAndThink("alice");
  joinAndThink("bob");
  s.command(alice, "kaz bob");
  // Five texts fit in the default 5 s: the first comes about 1 s into the level, the other four
  // 0.72 s apart, which makes some 3.9 s.
  const std::vector<HudArrival> texts = nextTexts(alice, 5);
  ASSERT_EQ(texts.size(), 5u);
  for (std::size_t i = 1; i < texts.size(); ++i) {
    expectArrivalFor(texts[i], texts[i - 1].time + 0.7f);
    // 0.7 s is 23.3 frames: the text waits for the 24th.
    EXPECT_GT(texts[i].time - texts[i - 1].time, 0.7f + kSlack);
  }
}

TEST_P(TargetInfoTest, TextIsWhiteOnChannel1AtTheTopLeftForFiveSeconds) {
  // Counts from the level start, which Counter-Strike's Game Commencing moves.
  if (cstrike()) GTEST_SKIP() << "the clock of the first text is the game's own";
  sim::Server& s = begin();
  sim::Client& alice = joinAndThink("alice");
  joinAndThink("bob");
  s.command(alice, "kaz bob");
  s.wait(1.1f);
  const std::vector<sim::HudText> hud = s.hudOf(alice);
  ASSERT_EQ(hud.size(), 1u);
  const sim::HudText& h = hud.front();
  EXPECT_EQ(h.channel, 1);
  EXPECT_NEAR(h.x, 0.03f, 0.001f);
  EXPECT_NEAR(h.y, 0.10f, 0.001f);
  EXPECT_EQ(h.effect, 0);
  EXPECT_EQ(h.colour1.r, 255);
  EXPECT_EQ(h.colour1.g, 255);
  EXPECT_EQ(h.colour1.b, 255);
  EXPECT_EQ(h.colour2.b, 250);
  EXPECT_FLOAT_EQ(h.fadeIn, 0.0f);
  EXPECT_FLOAT_EQ(h.fadeOut, 1.0f);
  EXPECT_FLOAT_EQ(h.hold, 5.0f);
}

struct Moment {
  const char* what;
  int playerClass, team;
  float health, armour;
  sim::Vec3 velocity;
  float maxSpeed;
  const char* text;
};

TEST_P(TargetInfoTest, TextShowsTheTargetAsHeIsWhenItIsSent) {
  sim::Server& s = begin();
  sim::Client& alice = joinAndThink("alice");
  sim::Client& bob = joinAndThink("bob");
  // Without the model Counter-Strike gives, its entvars are what is shown.
  if (cstrike()) s.setInfo(bob, "model", "");
  s.command(alice, "kaz bob");
  const Moment moments[] = {
      {"the example", 5, 2, 100, 50, {192, 256, -30}, 400, "bob (5 2)\nH:100 A:50 Sp:320 (80%)"},
      {"hit while running", 5, 2, 64, 12, {300, 400, 0}, 400, "bob (5 2)\nH:64 A:12 Sp:500 (125%)"},
      {"falling straight down", 5, 2, 64, 12, {0, 0, -600}, 400, "bob (5 2)\nH:64 A:12 Sp:0 (0%)"},
      {"no maximum speed", 1, 3, 30, 0, {0, 250, 0}, 0, "bob (1 3)\nH:30 A:0 Sp:250 (0%)"},
      {"negative maximum speed", 1, 3, 30, 0, {0, 250, 0}, -100, "bob (1 3)\nH:30 A:0 Sp:250 (0%)"},
      {"dead", 1, 3, -20, -5, {0, 0, 0}, 320, "bob (1 3)\nH:-20 A:-5 Sp:0 (0%)"},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.what);
    s.setClass(bob, m.playerClass);
    s.setTeam(bob, m.team);
    s.setHealth(bob, m.health);
    s.setArmor(bob, m.armour);
    s.setVelocity(bob, m.velocity);
    s.setMaxSpeed(bob, m.maxSpeed);
    EXPECT_EQ(nextText(alice).text, m.text);
  }
}

// Counter-Strike makes team and class known by the model it gives at
// joinclass; its entvars are not read then.
TEST_P(TargetInfoTest, CounterStrikeLineShowsTheTeamAndClassEachPlayerJoined) {
  if (!cstrike()) GTEST_SKIP() << "Half-Life's numbers are its entvars";
  sim::Server& s = begin();
  sim::Client& alice = joinAndThink("alice");
  joinAndThink("bob");
  const struct {
    const char* name;
    int team, playerClass;
    const char* numbers;
  } joins[] = {
      {"t1", 1, 1, "(1 1)"}, {"t2", 1, 2, "(2 1)"}, {"t3", 1, 3, "(3 1)"}, {"t4", 1, 4, "(4 1)"},
      {"c1", 2, 1, "(1 2)"}, {"c2", 2, 2, "(2 2)"}, {"c3", 2, 3, "(3 2)"}, {"c4", 2, 4, "(4 2)"},
  };
  for (const auto& j : joins) {
    SCOPED_TRACE(j.name);
    sim::Client& p = s.join(j.name);
    s.command(p, "jointeam " + std::to_string(j.team));
    s.command(p, "joinclass " + std::to_string(j.playerClass));
    s.setClass(p, 7);
    s.setTeam(p, 9);
    s.runFrame();
    s.command(alice, std::string("kaz ") + j.name);
    const std::string text = nextText(alice).text;
    EXPECT_EQ(text.substr(0, text.find('\n')), std::string(j.name) + " " + j.numbers);
    s.leave(p);
  }
}

// What the game does not give as a model (a client's own, a wrong case, none)
// leaves the entvars numbers, and so does every model on Half-Life.
TEST_P(TargetInfoTest, ModelsTheGameDoesNotGiveLeaveTheEntvarsNumbers) {
  sim::Server& s = begin();
  sim::Client& alice = joinAndThink("alice");
  sim::Client& bob = joinAndThink("bob");
  s.command(alice, "kaz bob");
  const struct {
    const char* model;
    const char* onCstrike;
  } models[] = {
      {"sas", "(3 2)"}, {"militia", "(5 1)"}, {"vip", "(0 2)"}, {"gordon", "(7 9)"},
      {"SAS", "(7 9)"}, {"sas2", "(7 9)"},    {"sa", "(7 9)"},  {"", "(7 9)"},
  };
  for (const auto& m : models) {
    SCOPED_TRACE(m.model);
    s.setInfo(bob, "model", m.model);
    s.setClass(bob, 7);
    s.setTeam(bob, 9);
    const std::string text = nextText(alice).text;
    EXPECT_EQ(text.substr(0, text.find('\n')),
              std::string("bob ") + (cstrike() ? m.onCstrike : "(7 9)"));
  }
}

// The user info is read for a line only: a think between lines costs what
// it cost before.
TEST_P(TargetInfoTest, UserInfoIsReadOnlyWhenALineIsSent) {
  sim::Server& s = begin();
  sim::Client& alice = joinAndThink("alice");
  joinAndThink("bob");
  s.command(alice, "kaz bob");
  ASSERT_FALSE(nextTexts(alice, 1).empty());
  const sim::Engine& e = s.engine();
  const std::uint64_t buffers = e.callCount(sim::slot::GetInfoKeyBuffer);
  const std::uint64_t values = e.callCount(sim::slot::InfoKeyValue);
  const std::size_t lines = nextTexts(alice, 4).size();
  ASSERT_EQ(lines, 4u);
  const std::uint64_t perLine = cstrike() ? 1 : 0;
  EXPECT_EQ(e.callCount(sim::slot::GetInfoKeyBuffer) - buffers, perLine * lines);
  EXPECT_EQ(e.callCount(sim::slot::InfoKeyValue) - values, perLine * lines);
}

TEST_P(TargetInfoTest, NoTextWhileWatchingNobody) {
  sim::Server& s = begin();
  sim::Client& alice = joinAndThink("alice");
  joinAndThink("bob");
  s.wait(3.0f);
  EXPECT_TRUE(s.hudOf(alice).empty());

  s.command(alice, "kaz bob");
  // A text has to arrive first, so that the silence after kaz_back comes from the end of the
  // watch.
  ASSERT_FALSE(nextTexts(alice, 1).empty());
  s.command(alice, "kaz_back");
  EXPECT_TRUE(nextTexts(alice, 1, 3.0f).empty());
}

TEST_P(TargetInfoTest, TargetSwitchKeepsTheSchedule) {
  sim::Server& s = begin();
  sim::Client& alice = joinAndThink("alice");
  joinAndThink("bob");
  joinAndThink("carl");
  s.command(alice, "kaz bob");
  const HudArrival aboutBob = nextText(alice);
  // rfind with position 0 can match at the start alone, which makes it a test for a prefix.
  ASSERT_EQ(aboutBob.text.rfind("bob (", 0), 0u) << aboutBob.text;

  s.command(alice, "kaz carl");
  const HudArrival aboutCarl = nextText(alice);
  EXPECT_EQ(aboutCarl.text.rfind("carl (", 0), 0u) << aboutCarl.text;
  // The switch came right after bob's text. A schedule begun anew would bring the next text after
  // 1 s, outside this window.
  expectArrivalFor(aboutCarl, aboutBob.time + 0.7f);

  // A jump walks on from carl over the empty slots to alice herself.
  s.pressJump(alice);
  // The frame between press and release lets the server see the button held.
  s.runFrame();
  s.releaseJump(alice);
  ASSERT_TRUE(chatHas(alice, "[KAZ] Setting view to 'alice'!\n"));
  const HudArrival aboutAlice = nextText(alice);
  EXPECT_EQ(aboutAlice.text.rfind("alice (", 0), 0u) << aboutAlice.text;
  expectArrivalFor(aboutAlice, aboutCarl.time + 0.7f);
}

TEST_P(TargetInfoTest, BotWatcherIsSentTheTextButNoChat) {
  sim::Server& s = begin();
  sim::Client& bob = joinAndThink("bob");
  sim::Client& robo = s.addBot("robo");
  // On Counter-Strike a bot in no team would wait for his spawn; the spawn
  // clears the bot flag, which the bot's own code sets again.
  if (cstrike()) {
    s.joinTeam(robo, 1);
    robo.edict()->v.flags |= FL_FAKECLIENT;
  }
  s.runFrame();
  s.command(robo, "kaz bob");
  const std::vector<HudArrival> texts = nextTexts(robo, 2);
  ASSERT_EQ(texts.size(), 2u);
  // Counter-Strike: the class (1) and team bob joined.
  const std::string numbers =
      cstrike() ? "(1 " + std::to_string(bob.index() % 2 + 1) + ")" : "(0 0)";
  EXPECT_EQ(texts[0].text, "bob " + numbers + "\nH:100 A:0 Sp:0 (0%)");
  for (const sim::Message& m : s.messagesTo(robo)) {
    EXPECT_NE(m.kind, sim::MessageKind::Chat) << m.text;
    EXPECT_TRUE(m.dropped) << "the engine sends nothing to a bot";
  }
}

KAZ_SERVER_TEST_BOTH_ENGINES_AND_GAMES(TargetInfoTest);

}  // namespace
