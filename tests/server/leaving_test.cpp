// A player leaves: whoever watched him gets his own view back with a word
// why, lower index first, and the leaver's anchor goes away.
#include <string>
#include <vector>

#include "tests/server/plugin_entities.h"
#include "tests/server/server_test.h"

namespace {

// Lets a watched player leave and follows what that does to his watchers, to his anchor and to the
// slot he gives up. The tests set up watches after a frame has given everyone an anchor, then look
// twice: right after the leave, when chat, views and the anchor's flag must already have changed,
// and after a further frame, when the anchor must be freed. Pointers to the anchor and marks in
// the transcript are taken before the leave, because they cannot be had afterwards.
constexpr const char* kTargetLeft = "[KAZ] Reset to normal! (Target disconnected from server)\n";

class LeavingTest : public ServerTest {
 protected:
  sim::Client& player(const char* name) { return server().client(name); }

  void watch(const char* watcher, const char* target) {
    server().command(player(watcher), std::string("kaz ") + target);
    // A failed ASSERT ends only this helper, not the test that called it. The target must already
    // have an anchor, so a frame has to run between his join and this call.
    ASSERT_EQ(server().viewEntityOf(player(watcher)), server().anchorOf(player(target)))
        << watcher << " watches " << target;
  }

  // Position in the transcript of the first line since `first` with `fragment`.
  std::size_t lineOf(std::size_t first, const std::string& fragment) {
    const std::vector<std::string>& lines = server().transcript().lines();
    for (std::size_t i = first; i < lines.size(); ++i) {
      if (lines[i].find(fragment) != std::string::npos) return i;
    }
    ADD_FAILURE() << "no line with: " << fragment;
    // After a miss the result is one past the last line, so callers can still compare positions
    // without reading from it.
    return lines.size();
  }

  std::size_t count(const std::vector<std::string>& texts, const std::string& text) {
    std::size_t n = 0;
    // Whole texts are compared, so a plain reset without the reason in brackets is not counted.
    for (const std::string& t : texts) n += t == text ? 1 : 0;
    return n;
  }
};

TEST_P(LeavingTest, EveryWatcherOfTheLeaverIsResetLowerIndexFirst) {
  sim::Server& s = start();
  // The indices follow this order: alice 1, bob 2, carl 3, dave 4, eve 5.
  for (const char* name : {"alice", "bob", "carl", "dave", "eve"}) s.join(name);
  s.runFrame();
  // Watchers on both sides of bob's index, and one who watches someone else.
  watch("eve", "bob");
  watch("carl", "bob");
  watch("alice", "bob");
  watch("dave", "carl");
  // Long enough for HUD texts about bob to be flowing, so that their end can be seen later.
  s.wait(1.5f);
  // Kept now, because bob's slot no longer leads to this entity once he has left.
  edict_t* anchor = s.anchorOf(player("bob"));
  const std::size_t hudBefore = s.hudOf(player("alice")).size();
  const std::size_t before = s.transcript().size();

  s.leave(player("bob"));

  // The watches began in the order eve, carl, alice, the reverse of what is expected here, so the
  // order of resets can only follow the indices 1, 3, 5.
  std::vector<std::size_t> order;
  for (const char* name : {"alice", "carl", "eve"}) {
    SCOPED_TRACE(name);
    const sim::Client& w = player(name);
    EXPECT_EQ(count(chatOf(w), kTargetLeft), 1u);
    EXPECT_EQ(s.viewEntityOf(w), w.edict());
    const sim::Message& last = s.messagesTo(w).back();
    EXPECT_EQ(last.kind, sim::MessageKind::SetView) << "the text comes before the view";
    order.push_back(lineOf(before, std::string(name) + " sees in chat: [KAZ] Reset to normal! ("));
  }
  EXPECT_LT(order[0], order[1]);
  EXPECT_LT(order[1], order[2]);
  EXPECT_EQ(count(chatOf(player("dave")), kTargetLeft), 0u);
  EXPECT_EQ(s.viewEntityOf(player("dave")), s.anchorOf(player("carl")));

  // Flagged at once, freed by the engine in the same frame's physics.
  EXPECT_NE(anchor->v.flags & FL_KILLME, 0);
  // With class and target name gone, a search by either no longer finds the entity while it waits
  // to be freed.
  EXPECT_EQ(anchor->v.classname, 0);
  EXPECT_EQ(anchor->v.targetname, 0);
  s.runFrame();
  EXPECT_NE(anchor->free, 0);
  // Five players had five anchors; only bob's is gone.
  EXPECT_EQ(LivePluginEntities(s).size(), 4u);
  s.wait(2.0f);
  EXPECT_EQ(s.hudOf(player("alice")).size(), hudBefore) << "no more texts about bob";
  EXPECT_EQ(s.seenFrom(player("alice")), player("alice").edict());
}

TEST_P(LeavingTest, SelfWatcherWhoLeavesGetsNoWordButHisWatchersDo) {
  sim::Server& s = start();
  for (const char* name : {"alice", "bob", "carl"}) s.join(name);
  s.runFrame();
  // bob is his own target, so a walk over the watchers of the leaver meets bob himself between
  // alice (1) and carl (3). He must be passed over without stopping the walk.
  watch("bob", "bob");
  watch("alice", "bob");
  watch("carl", "bob");
  sim::Client& bob = player("bob");
  edict_t* anchor = s.anchorOf(bob);
  const std::size_t before = s.transcript().size();

  s.leave(bob);

  EXPECT_TRUE(s.transcript().linesSince(before, "bob sees in chat").empty());
  EXPECT_EQ(count(chatOf(player("alice")), kTargetLeft), 1u);
  EXPECT_EQ(count(chatOf(player("carl")), kTargetLeft), 1u);
  EXPECT_NE(anchor->v.flags & FL_KILLME, 0);
  s.runFrame();
  EXPECT_NE(anchor->free, 0);
  EXPECT_EQ(LivePluginEntities(s).size(), 2u);

  // His slot starts clean for the next player in it.
  sim::Client& zed = s.join("zed");
  s.runFrame();
  EXPECT_EQ(s.viewEntityOf(zed), zed.edict());
  // alice once watched the slot zed now has. His arrival must not bring that watch back.
  EXPECT_EQ(s.viewEntityOf(player("alice")), player("alice").edict());
  s.wait(1.5f);
  // A watch left over in the slot would show here as HUD texts to zed.
  EXPECT_TRUE(s.hudOf(zed).empty()) << "zed watches nobody";
}

TEST_P(LeavingTest, ABotThatLeavesIsLikeAnyPlayer) {
  sim::Server& s = start();
  sim::Client& alice = s.join("alice");
  sim::Client& robo = s.addBot("robo");
  s.runFrame();
  watch("alice", "robo");
  edict_t* anchor = s.anchorOf(robo);

  s.leave(robo);

  EXPECT_EQ(chatOf(alice).back(), kTargetLeft);
  EXPECT_EQ(s.viewEntityOf(alice), alice.edict());
  EXPECT_NE(anchor->v.flags & FL_KILLME, 0);
  s.runFrame();
  // One anchor is left, and it is alice's.
  EXPECT_TRUE(LivePluginEntities(s).size() == 1u && s.anchorOf(alice) != nullptr);
}

TEST_P(LeavingTest, ABotWhoWatchedTheLeaverIsResetWithoutAnyChat) {
  sim::Server& s = start();
  sim::Client& alice = s.join("alice");
  sim::Client& bob = s.join("bob");
  sim::Client& robo = s.addBot("robo");
  s.runFrame();
  // The bot gives the command himself, so he is a true watcher and not only a target.
  s.command(robo, "kaz bob");
  s.command(alice, "kaz bob");
  s.wait(1.5f);
  ASSERT_FALSE(s.hudOf(robo).empty()) << "the bot's watch is real: it is sent the texts";
  const std::size_t botHud = s.hudOf(robo).size();

  s.leave(bob);

  // The chat is empty from the start, without even the line that announced the view. The end of
  // his watch therefore has to be read from the HUD texts.
  EXPECT_TRUE(chatOf(robo).empty());
  EXPECT_EQ(count(chatOf(alice), kTargetLeft), 1u);
  // The same span brought the bot texts before bob left, so an unchanged count now means that his
  // watch is over.
  s.wait(1.5f);
  EXPECT_EQ(s.hudOf(robo).size(), botHud) << "the bot's watch has ended";
}

KAZ_SERVER_TEST_BOTH_ENGINES(LeavingTest);

}  // namespace
