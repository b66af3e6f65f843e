// What Counter-Strike servers run beside their players: an HLTV proxy in a
// player slot (FL_PROXY, never moving, its packets rebroadcast to every
// spectator) and the game's own bots (they join without a plugin seeing it,
// keep FL_FAKECLIENT and are dropped at every level change).
#include <algorithm>
#include <string>
#include <vector>

#include "tests/server/server_test.h"

namespace {

// Compared with a whole chat entry, so the trailing newline is part of the match.
const char kTargetLeft[] = "[KAZ] Reset to normal! (Target disconnected from server)\n";

// SettingView("bob") gives "[KAZ] Setting view to 'bob'!" with the newline the chat entry ends in;
// the tests compare whole lists of these, so one extra or missing message fails them.
std::string SettingView(const std::string& name) {
  return "[KAZ] Setting view to '" + name + "'!\n";
}

// The packet helpers read the client's last packet, so a test must run a frame after a change
// before it asks them.
class ProxyTest : public ServerTest {
 protected:
  // The distance from the start of the edict table is the entity number: edicts() + 3 gives 3. The
  // pointer must belong to the table of the server now running.
  int indexOf(const edict_t* e) { return static_cast<int>(e - server().engine().edicts()); }

  // Whether any player's anchor is in the client's last packet.
  bool anchorSentTo(const sim::Client& c, const std::vector<const sim::Client*>& players) {
    for (const sim::PacketEntry& p : server().lastPacket(c)) {
      for (const sim::Client* player : players) {
        const edict_t* anchor = server().anchorOf(*player);
        // A player without an anchor is skipped, since a null pointer has no place in the table to
        // compute a number from.
        if (anchor != nullptr && p.number == indexOf(anchor)) return true;
      }
    }
    return false;
  }

  // Entities in use beyond the player slots: the map's and the plugin's.
  int levelEntities() {
    int count = 0;
    // Entity 0 is the world and 1 to maxClients are the player slots, so with 4 slots the count
    // starts at entity 5.
    for (int i = server().engine().maxClients() + 1; i < server().engine().edictCount(); ++i)
      count += server().entity(i)->free ? 0 : 1;
    return count;
  }

  bool sentTo(const sim::Client& c, const sim::Client& player) {
    const std::vector<sim::PacketEntry>& packet = server().lastPacket(c);
    return std::any_of(packet.begin(), packet.end(),
                       [&](const sim::PacketEntry& p) { return p.number == player.index(); });
  }
};

TEST_P(ProxyTest, TheProxyGetsNoAnchorNoAnchorInItsPacketsAndEveryPlayerInThem) {
  sim::Server& s = start();
  sim::Client& proxy = s.addProxy("hltvproxy");
  sim::Client& alice = joinAndThink("alice");
  sim::Client& bob = joinAndThink("bob");
  s.command(alice, "kaz bob");
  s.command(bob, "kaz alice");
  s.runFrames(5);
  // Without a watch under way, the missing anchors below would prove little.
  ASSERT_EQ(s.viewEntityOf(alice), s.anchorOf(bob));

  EXPECT_NE(proxy.edict()->v.flags & FL_PROXY, 0);
  EXPECT_EQ(s.anchorOf(proxy), nullptr) << "the proxy never thinks";
  EXPECT_FALSE(anchorSentTo(proxy, {&alice, &bob}));
  EXPECT_TRUE(sentTo(proxy, alice));
  EXPECT_TRUE(sentTo(proxy, bob)) << "bob is left out of alice's packets only";
  EXPECT_FALSE(sentTo(alice, bob));
  EXPECT_TRUE(s.chatOf(proxy).empty());
}

TEST_P(ProxyTest, KazNamingTheProxyFindsNobodyAndAPartOfItsNameTheNextPlayer) {
  sim::Server& s = start();
  sim::Client& proxy = s.addProxy("hltvproxy");
  sim::Client& alice = joinAndThink("alice");
  sim::Client& hltvbob = joinAndThink("hltvbob");
  // The proxy must have the lower slot: a search upwards for "hltv" would then meet it before
  // hltvbob, so ending at hltvbob shows that it was passed over.
  ASSERT_LT(proxy.index(), hltvbob.index());

  for (const std::string& line :
       std::vector<std::string>{"kaz hltvproxy", "kaz #" + std::to_string(proxy.index())}) {
    s.command(alice, line);
    s.runFrame();
    EXPECT_EQ(s.viewEntityOf(alice), alice.edict()) << line;
    EXPECT_TRUE(chatOf(alice).empty()) << line;
  }
  s.command(alice, "kaz hltv");
  s.runFrame();
  EXPECT_EQ(s.viewEntityOf(alice), s.anchorOf(hltvbob));
  // The list covers the whole test, so its single entry also shows that the two failed commands
  // said nothing.
  EXPECT_EQ(chatOf(alice), std::vector<std::string>{SettingView("hltvbob")});
}

TEST_P(ProxyTest, JumpCyclingStepsOverTheProxy) {
  sim::Server& s = start();
  sim::Client& alice = joinAndThink("alice");
  sim::Client& proxy = s.addProxy("hltvproxy");
  sim::Client& bob = joinAndThink("bob");
  // The proxy has to sit right after alice, or the first press would not have to step over it.
  ASSERT_EQ(proxy.index(), alice.index() + 1);
  // Watching herself puts the start of the cycle at her own slot, with the proxy next and bob
  // behind it.
  s.command(alice, "kaz alice");
  s.runFrame();

  tapJump(alice);
  EXPECT_EQ(s.viewEntityOf(alice), s.anchorOf(bob)) << "the first press passes the proxy";
  tapJump(alice);
  EXPECT_EQ(s.viewEntityOf(alice), s.anchorOf(alice));
  EXPECT_EQ(chatOf(alice), (std::vector<std::string>{SettingView("alice"), SettingView("bob"),
                                                     SettingView("alice")}));
}

TEST_P(ProxyTest, TheProxyLeavingAndComingBackLeavesNothingBehind) {
  sim::Server& s = start();
  sim::Client& alice = joinAndThink("alice");
  sim::Client& bob = joinAndThink("bob");
  s.command(alice, "kaz bob");
  s.runFrame();
  // Taken once the watch is running, so both players' anchors are already in the count and an
  // anchor made for the proxy would raise it by one.
  const int entities = levelEntities();

  // It leaves before any frame has run with it; the second visit below stays for three frames.
  s.leave(s.addProxy("hltvproxy"));
  s.runFrames(3);
  sim::Client& again = s.addProxy("hltvproxy");
  s.runFrames(3);
  EXPECT_EQ(levelEntities(), entities);
  EXPECT_EQ(s.viewEntityOf(alice), s.anchorOf(bob));
  EXPECT_EQ(chatOf(alice), std::vector<std::string>{SettingView("bob")}) << "nobody left";

  // It reconnects at the level change, as the players do.
  s.changeLevel("crossfire");
  s.runFrames(3);
  EXPECT_TRUE(again.connected());
  EXPECT_EQ(s.anchorOf(again), nullptr);
  EXPECT_FALSE(anchorSentTo(again, {&alice, &bob}));
}

KAZ_SERVER_TEST_BOTH_ENGINES_AND_GAMES(ProxyTest);

// Counter-Strike's bots are the game's own: no other game has them.
class GameBotsTest : public ServerTest {};

TEST_P(GameBotsTest, ABotOfTheGamesIsWatchedAcrossRoundsAndKeepsItsFlag) {
  sim::Server& s = start();
  sim::Client& alice = joinAndThink("alice");
  sim::Client& tango = s.addGameBot("Tango", 1);
  // joinAndThink waits for this restart only when the player it adds is in slot 2, and the bot
  // does not join through it, so the test waits itself: 3.1 s outlasts the 3 s countdown.
  s.wait(3.1f);  // Game Commencing
  ASSERT_NE(s.anchorOf(tango), nullptr) << "its first think, moved by the game";
  s.command(alice, "kaz Tango");
  s.runFrame();
  EXPECT_EQ(s.viewEntityOf(alice), s.anchorOf(tango));

  s.restartRound();
  s.runFrame();
  // Nothing in the test sets the flag again after the spawn.
  EXPECT_NE(tango.edict()->v.flags & FL_FAKECLIENT, 0) << "the game's bots keep it";
  EXPECT_EQ(s.viewEntityOf(alice), s.anchorOf(tango)) << "back after the round's spawn";
  // Still the one message from the command: the view returns after the restart without a second
  // announcement.
  EXPECT_EQ(chatOf(alice), std::vector<std::string>{SettingView("Tango")});
}

TEST_P(GameBotsTest, ABotDroppedAtALevelChangeWhileWatchedTellsTheWatcher) {
  sim::Server& s = start();
  sim::Client& alice = joinAndThink("alice");
  sim::Client& tango = s.addGameBot("Tango", 1);
  s.wait(3.1f);
  s.command(alice, "kaz Tango");
  s.runFrame();
  ASSERT_EQ(s.viewEntityOf(alice), s.anchorOf(tango));

  s.changeLevel("crossfire");
  // No frame runs between the level change and these two checks, so the drop and the message must
  // both happen within changeLevel.
  EXPECT_FALSE(tango.connected());
  EXPECT_EQ(chatOf(alice).back(), kTargetLeft);
  s.runFrames(3);
  EXPECT_EQ(s.viewEntityOf(alice), alice.edict());
}

// Listed by hand because the shared macros also run Half-Life or leave the game at its default.
// SetupName turns the two setups into "Hlds_Cstrike" and "Xash3d_Cstrike".
INSTANTIATE_TEST_SUITE_P(
    Cstrike, GameBotsTest,
    ::testing::Values(
        ServerSetup{sim::EngineKind::Hlds, sim::HostKind::MetamodP, sim::GameKind::Cstrike},
        ServerSetup{sim::EngineKind::Xash3d, sim::HostKind::MetamodP, sim::GameKind::Cstrike}),
    SetupName);

}  // namespace
