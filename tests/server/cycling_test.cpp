// Stepping through the players with the jump button while watching.
#include <string>
#include <vector>

#include "tests/server/server_test.h"
#include "tests/sim/probe_control.h"

namespace {

// Tests here put alice on a watch with the "kaz" command, feed her jump presses over simulated
// frames, then compare her view and her whole chat with what is expected. A step that succeeds
// shows twice, as a view on the next player's anchor and as one more chat line, so a press that
// must do nothing has to leave both as they were. Joining order matters throughout, because it
// gives the player indexes that the steps follow.
std::string SettingView(const std::string& name) {
  return "[KAZ] Setting view to '" + name + "'!\n";
}

class CyclingTest : public ServerTest {
 protected:
  // The target may be the watcher himself: he then looks through his own anchor, which differs
  // from watching nobody, where the view entity is his own edict.
  void expectWatching(const sim::Client& watcher, const std::string& target) {
    const sim::Client& t = server().client(target);
    EXPECT_EQ(server().viewEntityOf(watcher), server().anchorOf(t)) << "watching " << target;
    EXPECT_EQ(server().seenFrom(watcher), server().anchorOf(t)) << "watching " << target;
  }
};

// With alice 1, bob 2, dave 4 and erin 6, the presses from bob go 2 to 4, 4 to 6, wrap to 1, then
// 2 and 4 again.
TEST_P(CyclingTest, EachPressStepsToTheNextPlayerInIndexOrderHimselfIncluded) {
  sim::Options options;
  options.maxClients = 6;
  sim::Server& s = start(options);
  sim::Client& alice = joinAndThink("alice");
  joinAndThink("bob");
  sim::Client& carl = joinAndThink("carl");
  joinAndThink("dave");
  sim::Client& fred = joinAndThink("fred");
  // Erin joins while carl and fred still hold slots 3 and 5, which puts her in slot 6, the last
  // one before the wrap.
  joinAndThink("erin");
  s.leave(carl);  // slots 3 and 5 stay empty, erin is at maxClients
  s.leave(fred);
  s.runFrame();
  s.command(alice, "kaz bob");

  const std::vector<std::string> stops = {"dave", "erin", "alice", "bob", "dave"};
  std::vector<std::string> expectedChat = {SettingView("bob")};
  for (const std::string& stop : stops) {
    tapJump(alice);
    expectWatching(alice, stop);
    expectedChat.push_back(SettingView(stop));
    // Comparing the full list after each press also catches a text sent for an empty slot or a
    // stop announced twice.
    EXPECT_EQ(chatOf(alice), expectedChat) << "after the press that stops at " << stop;
  }
}

TEST_P(CyclingTest, HeldJumpCountsOnceAndAReleaseArmsTheNextPress) {
  sim::Server& s = start();
  sim::Client& alice = joinAndThink("alice");
  joinAndThink("bob");
  joinAndThink("carl");
  s.command(alice, "kaz bob");

  s.pressJump(alice);
  s.runFrames(30);
  // Thirty frames of holding make one step, bob to carl; a step per frame would have run on past
  // him.
  expectWatching(alice, "carl");
  s.releaseJump(alice);
  s.runFrames(5);
  expectWatching(alice, "carl");
  EXPECT_EQ(chatOf(alice), (std::vector<std::string>{SettingView("bob"), SettingView("carl")}));

  s.pressJump(alice);
  s.runFrame();
  expectWatching(alice, "alice");
}

TEST_P(CyclingTest, StopAtAPlayerWithoutAnchorOnlyMovesThePosition) {
  sim::Server& s = start();
  sim::Client& alice = joinAndThink("alice");
  joinAndThink("bob");
  s.command(alice, "kaz bob");
  // carl joins and the press comes in the same frame, before his first
  // think has given him an anchor.
  s.join("carl");
  tapJump(alice);
  expectWatching(alice, "bob");
  EXPECT_EQ(chatOf(alice), std::vector<std::string>{SettingView("bob")});
  // Carl has his anchor by now, so if the first press had not moved the position from 2 to 3, the
  // next one would stop at him instead of wrapping to alice.
  ASSERT_NE(s.anchorOf(s.client("carl")), nullptr);

  tapJump(alice);
  expectWatching(alice, "alice");
  EXPECT_FALSE(chatHas(alice, SettingView("carl")));
}

TEST_P(CyclingTest, PressesDoNothingWhileWatchingNobody) {
  sim::Server& s = start();
  sim::Client& alice = joinAndThink("alice");
  joinAndThink("bob");
  tapJump(alice);
  EXPECT_EQ(s.viewEntityOf(alice), alice.edict());
  EXPECT_TRUE(chatOf(alice).empty());

  // The second way to watch nobody: a watch that has ended must not be revived by a jump.
  s.command(alice, "kaz bob");
  s.command(alice, "kaz_back");
  tapJump(alice);
  EXPECT_EQ(s.viewEntityOf(alice), alice.edict());
  EXPECT_EQ(chatOf(alice),
            (std::vector<std::string>{SettingView("bob"), "[KAZ] Reset to normal!\n"}));
}

// Losing access blocks the stepping only; the running watch on bob stays.
TEST_P(CyclingTest, PressOfAWatcherWhoLostHisAccessDoesNothing) {
  sim::Server& s = start();
  s.setCvar("kaz_password", "s3cret");
  sim::Client& alice = joinAndThink("alice", {{"_tgw_yq", "s3cret"}});
  joinAndThink("bob");
  joinAndThink("carl");
  s.command(alice, "kaz bob");
  s.runFrame();
  expectWatching(alice, "bob");

  s.setInfo(alice, "_tgw_yq", "guess");
  tapJump(alice);
  tapJump(alice);
  expectWatching(alice, "bob");
  EXPECT_EQ(chatOf(alice), std::vector<std::string>{SettingView("bob")});
}

// A plugin loaded after kaz_mm sees the movement command as the game does.
TEST_P(CyclingTest, MovementCommandReachesTheGameUnchanged) {
  // The load order makes kaz_mm plugin 0 and the probe plugin 1, so the probe sees the buttons
  // after kaz_mm has handled them.
  sim::Server& s = makeServer();
  load();
  sim::Plugin& probePlugin = load(KAZ_PROBE_PLUGIN);
  s.startLevel("crossfire");
  auto control = reinterpret_cast<ProbeControlFn>(probePlugin.symbol("Probe_Control"));
  ASSERT_NE(control, nullptr);
  ProbeControl& probe = *control();

  sim::Client& alice = joinAndThink("alice");
  joinAndThink("bob");
  s.command(alice, "kaz bob");
  s.host().setDispatchLog(true);

  // jump together with other buttons, as a player running and firing would
  const int buttons = IN_JUMP | 0x1 | 0x8 | 0x400;
  for (int frame = 0; frame < 3; ++frame) {
    // Press, release, press: two steps, which with two players lead from bob to alice and back.
    s.setButtons(alice, frame == 1 ? 0 : buttons);
    // Cleared so that a value from the frame before cannot pass for this one.
    probe.buttonsSeen = 0;
    s.runFrame();
    EXPECT_EQ(probe.buttonsSeen, frame == 1 ? 0 : buttons) << "frame " << frame;
  }
  EXPECT_EQ(chatOf(alice), (std::vector<std::string>{SettingView("bob"), SettingView("alice"),
                                                     SettingView("bob")}));

  int handled = 0;
  for (const sim::DispatchLogEntry& d : s.host().dispatchLog()) {
    if (d.plugin != 0 || d.slot != sim::game_slot::CmdStart) continue;
    // Superceding would keep the command from the game's own CmdStart.
    EXPECT_NE(d.mres, MRES_SUPERCEDE);
    handled += d.mres == MRES_HANDLED;
  }
  // One for each frame with a fresh press, 0 and 2; the release in frame 1 is not reported as
  // handled.
  EXPECT_EQ(handled, 2);
}

KAZ_SERVER_TEST_BOTH_ENGINES_AND_GAMES(CyclingTest);

}  // namespace
