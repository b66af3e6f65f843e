// Clients that are no ordinary player, as the kit's Counter-Strike servers
// showed them: an HLTV proxy and the game's own bots.
#include "tests/sim/sim_test_support.h"

namespace {

namespace gs = sim::game_slot;

// Puts a proxy and game-made bots on a Counter-Strike server and checks their entity state against
// the calls a probe plugin saw. startCstrike() attaches the probe before the level starts, so
// pre() can give the number of calls to a hook since then. Those counts add up, so a test either
// starts from zero or takes a difference.
class ClientKindsTest : public SimTest, public ::testing::WithParamInterface<sim::EngineKind> {
 protected:
  sim::Server& startCstrike() {
    sim::Server& s = makeServer(sim::Options{.engine = GetParam(), .game = sim::GameKind::Cstrike});
    loadAttached(SIM_PROBE_A);
    s.startLevel("crossfire");
    return s;
  }
  const ProbeSeen& pre(int slot) { return probe(0).seenPre[slot]; }
};

TEST_P(ClientKindsTest, AProxyIsAnObserverThatNeverThinksAndIsOfferedToNoPacket) {
  sim::Server& s = startCstrike();
  sim::Client& alice = s.join("alice");
  s.joinTeam(alice, 2);
  sim::Client& proxy = s.addProxy("hltvproxy");
  // One call for alice and one for the proxy.
  EXPECT_EQ(pre(gs::ClientPutInServer).calls, 2) << "it enters as any client";
  const entvars_t& v = proxy.edict()->v;
  // Compared whole, so a missing flag and an extra one both fail.
  EXPECT_EQ(v.flags, FL_CLIENT | FL_PROXY | FL_SPECTATOR);
  EXPECT_EQ(v.iuser1, 3);
  EXPECT_EQ(v.deadflag, 2);
  EXPECT_EQ(v.health, 1.0f);

  const int thinksBefore = pre(gs::PlayerPostThink).calls;
  s.runFrames(5);
  // Five frames with one think each for alice; a thinking proxy would make it 10.
  EXPECT_EQ(pre(gs::PlayerPostThink).calls - thinksBefore, 5) << "alice's alone";
  ASSERT_EQ(s.lastPacket(proxy).size(), 1u) << "its packets hold alice";
  EXPECT_EQ(s.lastPacket(proxy)[0].number, alice.index());
  // Covers the proxy's own packets as well: it is not even offered to itself.
  for (const sim::Client* host : {&alice, &proxy}) {
    for (const sim::PacketEntry& p : s.lastPacket(*host)) EXPECT_NE(p.number, proxy.index());
  }
}

TEST_P(ClientKindsTest, TheGamesBotsJoinUnseenKeepTheirFlagAndAreDroppedAtALevelChange) {
  sim::Server& s = startCstrike();
  sim::Client& tango = s.addGameBot("Tango", 1);
  EXPECT_EQ(pre(gs::ClientConnect).calls, 0);
  EXPECT_EQ(pre(gs::ClientPutInServer).calls, 0);
  s.runFrame();
  EXPECT_EQ(pre(gs::PlayerPostThink).calls, 1) << "moved by the game";
  EXPECT_EQ(tango.edict()->v.deadflag, 0) << "spawned in its team";
  EXPECT_NE(tango.edict()->v.flags & FL_FAKECLIENT, 0);
  s.restartRound();
  EXPECT_NE(tango.edict()->v.flags & FL_FAKECLIENT, 0) << "kept at every spawn";

  // A bot a plugin makes loses the flag at its spawn.
  sim::Client& bob = s.addBot("bob");
  s.joinTeam(bob, 2);
  EXPECT_EQ(bob.edict()->v.flags & FL_FAKECLIENT, 0);

  s.changeLevel("dust");
  EXPECT_FALSE(tango.connected());
  // Nobody left earlier, so the total of 2 is Tango and bob.
  EXPECT_EQ(pre(gs::ClientDisconnect).calls, 2) << "both bots, through Metamod";
}

TEST(ClientKinds, HalfLifeHasNoBotsOfItsOwn) {
  sim::Server s;
  s.startLevel("crossfire");
  EXPECT_THROW(s.addGameBot("Tango", 1), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Engines, ClientKindsTest,
                         ::testing::Values(sim::EngineKind::Hlds, sim::EngineKind::Xash3d));

}  // namespace
