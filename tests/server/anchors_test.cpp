// The view anchor every player carries: made at his first frame, set up as an
// invisible sprite that cannot be touched, and kept at his eyes with his view
// angles after every frame.
#include <string>
#include <vector>

#include "tests/server/plugin_entities.h"
#include "tests/server/server_test.h"

namespace {

// Checks shared by the tests below. Each looks the anchor up afresh from the client, so it judges
// whatever entity the player has now, not one remembered from an earlier frame.
class AnchorTest : public ServerTest {
 protected:
  // The anchor stands where the player's eyes are and looks where he looks.
  void expectAtTheEyes(const sim::Client& c) {
    SCOPED_TRACE(c.name());
    const edict_t* anchor = server().anchorOf(c);
    // A failed ASSERT leaves only this helper, not the test that called it; it guards the
    // dereferences below.
    ASSERT_NE(anchor, nullptr);
    const entvars_t& p = c.edict()->v;
    for (int k = 0; k < 3; ++k) {
      // For the pose with origin {-500, 250.5, -12} and view offset {1.5, -2, 12} the anchor must
      // stand at {-498.5, 248.5, 0}.
      EXPECT_FLOAT_EQ(anchor->v.origin[k], p.origin[k] + p.view_ofs[k]) << "origin " << k;
      // Compared with v_angle, where the player looks, not with the angles of his body.
      EXPECT_FLOAT_EQ(anchor->v.angles[k], p.v_angle[k]) << "angle " << k;
    }
  }

  void expectConfigured(const sim::Client& c) {
    SCOPED_TRACE(c.name());
    const edict_t* anchor = server().anchorOf(c);
    ASSERT_NE(anchor, nullptr);
    sim::Engine& engine = server().engine();
    const entvars_t& v = anchor->v;
    EXPECT_EQ(engine.textOf(v.classname), "func_wall");
    EXPECT_EQ(engine.textOf(v.model), "sprites/laserdot.spr");
    EXPECT_EQ(v.modelindex, engine.precache().find("sprites/laserdot.spr"));
    // The comparison above would also hold with 0 on both sides, so a real index is demanded
    // separately.
    EXPECT_NE(v.modelindex, 0);
    EXPECT_EQ(v.owner, c.edict());
    EXPECT_EQ(v.solid, SOLID_NOT);
    EXPECT_EQ(v.movetype, MOVETYPE_NOCLIP);
    EXPECT_EQ(v.rendermode, kRenderGlow);
    EXPECT_EQ(v.renderfx, kRenderFxNoDissipation);
    EXPECT_FLOAT_EQ(v.renderamt, 255.0f);
    // An entity marked for removal still has all its fields, so the checks above would pass on one
    // about to vanish.
    EXPECT_EQ(v.flags & FL_KILLME, 0);
  }
};

TEST_P(AnchorTest, EveryPlayerAndBotGetsOneConfiguredAnchorAtHisFirstFrame) {
  sim::Server& s = start();
  sim::Client& alice = s.join("alice");
  sim::Client& bob = s.join("bob");
  sim::Client& robo = s.addBot("robo");
  for (const sim::Client* c : {&alice, &bob, &robo}) {
    EXPECT_EQ(s.anchorOf(*c), nullptr) << c->name() << " has had no frame yet";
  }

  s.runFrame();

  for (const sim::Client* c : {&alice, &bob, &robo}) {
    expectConfigured(*c);
    expectAtTheEyes(*c);
  }
  // anchorOf gives a single entity, so a duplicate would show only in this total.
  EXPECT_EQ(LivePluginEntities(s).size(), 3u);
  // The game puts players 64 units apart with their eyes 28 above the feet.
  const edict_t* a = s.anchorOf(bob);
  ASSERT_NE(a, nullptr);
  // bob joined second, so x is 2 * 64 = 128; his feet are at height 0, so z is 0 + 28.
  EXPECT_FLOAT_EQ(a->v.origin[0], 128.0f);
  EXPECT_FLOAT_EQ(a->v.origin[2], 28.0f);

  s.runFrames(10);
  EXPECT_EQ(LivePluginEntities(s).size(), 3u) << "one anchor each, not one per frame";
}

struct Pose {
  const char* what;
  sim::Vec3 origin;
  sim::Vec3 viewOffset;
  sim::Vec3 angles;
  sim::Vec3 velocity;
};

TEST_P(AnchorTest, AnchorFollowsTheEyesAndViewAnglesAfterEveryFrame) {
  sim::Server& s = start();
  sim::Client& alice = joinAndThink("alice");
  sim::Client& robo = s.addBot("robo");
  s.runFrame();
  edict_t* const anchor = s.anchorOf(alice);
  ASSERT_NE(anchor, nullptr);
  // An edict can be freed and reused at the same address. The serial number tells a replacement
  // from the original, so both are compared at the end.
  const int serial = anchor->serialnumber;

  const Pose poses[] = {
      {"standing still", {10, 20, 30}, {0, 0, 28}, {0, 0, 0}, {0, 0, 0}},
      {"looking up and to the left", {10, 20, 30}, {0, 0, 28}, {-45, 135, 0}, {0, 0, 0}},
      {"rolled", {10, 20, 30}, {0, 0, 28}, {5, -90, 30}, {0, 0, 0}},
      {"ducked, odd view offset", {-500, 250.5f, -12}, {1.5f, -2, 12}, {89, 359, -15}, {0, 0, 0}},
      {"no view offset", {7, 8, 9}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
      {"running", {0, 0, 0}, {0, 0, 28}, {0, 45, 0}, {320, -100, 0}},
      {"falling", {0, 0, 500}, {0, 0, 28}, {60, 0, 10}, {0, 0, -800}},
  };
  for (const Pose& p : poses) {
    SCOPED_TRACE(p.what);
    for (sim::Client* c : {&alice, &robo}) {
      s.setOrigin(*c, p.origin);
      s.setViewOffset(*c, p.viewOffset);
      s.setAngles(*c, p.angles);
      s.setVelocity(*c, p.velocity);
    }
    // The pose is set once and then left to the engine. With a velocity the origin changes from
    // frame to frame, so an anchor placed right only once would fall behind.
    for (int frame = 0; frame < 3; ++frame) {
      s.runFrame();
      expectAtTheEyes(alice);
      expectAtTheEyes(robo);
    }
    // Checks the test itself: running and falling must really have displaced alice, or they would
    // prove no more than the still poses, and a still pose must have left her exactly where she
    // was put.
    const bool moving = p.velocity.x != 0 || p.velocity.y != 0 || p.velocity.z != 0;
    const bool moved = alice.edict()->v.origin[0] != p.origin.x ||
                       alice.edict()->v.origin[1] != p.origin.y ||
                       alice.edict()->v.origin[2] != p.origin.z;
    EXPECT_EQ(moved, moving);
  }
  EXPECT_EQ(s.anchorOf(alice), anchor) << "the same entity throughout";
  EXPECT_EQ(anchor->serialnumber, serial);
}

TEST_P(AnchorTest, AnchorKeepsItsPlaceBetweenThinks) {
  sim::Server& s = start();
  sim::Client& alice = joinAndThink("alice");
  const edict_t* anchor = s.anchorOf(alice);
  ASSERT_NE(anchor, nullptr);
  // Copied by value, because the anchor pointer shows the entity's current position.
  const float x = anchor->v.origin[0];

  s.setOrigin(alice, {900, 0, 0});
  EXPECT_FLOAT_EQ(anchor->v.origin[0], x) << "moved only after the player's think";
  s.runFrame();
  EXPECT_FLOAT_EQ(anchor->v.origin[0], 900.0f);
}

TEST_P(AnchorTest, PlayerInTheSlotOfOneWhoLeftGetsAFreshAnchor) {
  sim::Server& s = start();
  joinAndThink("alice");
  sim::Client& bob = joinAndThink("bob");
  edict_t* old = s.anchorOf(bob);
  ASSERT_NE(old, nullptr);
  // Saved before bob leaves, since his edict may be freed or handed out again afterwards.
  const int oldSerial = old->serialnumber;

  s.leave(bob);
  // Leaving only marks the anchor; the edict is released by the frame that follows.
  EXPECT_NE(old->v.flags & FL_KILLME, 0);
  s.runFrame();
  // Either the edict is still free, or something else has already taken it under a new serial
  // number.
  EXPECT_TRUE(old->free || old->serialnumber != oldSerial);

  sim::Client& zed = s.join("zed");
  ASSERT_EQ(&zed, &bob) << "zed takes bob's slot";
  EXPECT_EQ(s.anchorOf(zed), nullptr);
  s.runFrame();
  expectConfigured(zed);
  expectAtTheEyes(zed);
  const edict_t* fresh = s.anchorOf(zed);
  // The same edict may legitimately come back, so an equal pointer is accepted as long as the
  // serial number differs.
  EXPECT_TRUE(fresh != old || fresh->serialnumber != oldSerial) << "not bob's old anchor";
  EXPECT_EQ(LivePluginEntities(s).size(), 2u);
}

TEST_P(AnchorTest, EveryLevelGivesEachPlayerAFreshAnchorAtHisFirstFrame) {
  sim::Server& s = start();
  sim::Client& alice = joinAndThink("alice");
  sim::Client& robo = s.addBot("robo");
  s.runFrame();
  const edict_t* before = s.anchorOf(alice);
  ASSERT_NE(before, nullptr);

  s.changeLevel("bounce");
  EXPECT_TRUE(LivePluginEntities(s).empty()) << "nothing survives the level change";
  // The level change alone makes no anchor; alice needs a frame in the new level first.
  EXPECT_EQ(s.anchorOf(alice), nullptr);

  // No engine keeps a bot across a level change: robo comes back anew.
  ASSERT_FALSE(robo.connected());
  // alice's client stays valid across the change, while the bot needs a new one, so the old robo
  // is not used from here on.
  sim::Client& robo2 = s.addBot("robo");
  s.setAngles(alice, {10, 20, 30});
  s.runFrame();
  for (const sim::Client* c : {&alice, &robo2}) {
    expectConfigured(*c);
    expectAtTheEyes(*c);
  }
  EXPECT_EQ(LivePluginEntities(s).size(), 2u);
}

KAZ_SERVER_TEST_BOTH_ENGINES(AnchorTest);

// A player who is not playing when his anchor is made (a Counter-Strike join
// before "jointeam", a Half-Life spectator or a dead player at his first
// frame): the anchor stands at his eyes from the start, where the game put
// him, not at the map's origin until his spawn.
class AnchorOfAPlayerNotPlayingTest : public AnchorTest {};

TEST_P(AnchorOfAPlayerNotPlayingTest, StandsAtHisEyesFromItsCreation) {
  enum class Before { Nothing, Spectate, Die };
  struct Case {
    const char* what;
    Before before;
  };
  // One table serves both games, and the loop skips rows that don't fit: Counter-Strike runs only
  // the first, Half-Life only the other two.
  const Case cases[] = {
      {"just joined", Before::Nothing},
      {"a spectator", Before::Spectate},
      {"dead", Before::Die},
  };
  for (const Case& c : cases) {
    // Counter-Strike's newcomer is unassigned (neither dead nor a spectator
    // of his own choosing yet); Half-Life's plays at once.
    if (cstrike() != (c.before == Before::Nothing)) continue;
    SCOPED_TRACE(c.what);
    sim::Server& s = start();
    joinAndThink("bob");
    sim::Client& alice = s.join("alice");
    // Every coordinate is far from zero, so an anchor left at the map's origin cannot pass by
    // chance.
    s.setOrigin(alice, {300.0f, -200.0f, 60.0f});
    s.setAngles(alice, {5.0f, 45.0f, 0.0f});
    if (c.before == Before::Spectate) s.spectate(alice);
    if (c.before == Before::Die) s.kill(alice);
    // Precondition of the case: at least one of the three signs of not playing must be set, or it
    // would only repeat the ordinary join.
    ASSERT_FALSE(alice.edict()->v.deadflag == 0 && alice.edict()->v.iuser1 == 0 &&
                 (alice.edict()->v.flags & FL_SPECTATOR) == 0)
        << "not playing at his first frame";
    s.runFrame();
    expectAtTheEyes(alice);
    // Each case starts its own server, so this one has to end before the loop comes round.
    endServer();
    // Failures inside expectAtTheEyes don't stop this loop by themselves.
    if (HasFailure()) return;
  }
}

// Tests belong to the fixture they name, so the derived class lets this one run for both games
// without repeating the AnchorTest cases for each.
KAZ_SERVER_TEST_BOTH_ENGINES_AND_GAMES(AnchorOfAPlayerNotPlayingTest);

}  // namespace
