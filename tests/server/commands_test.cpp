// "kaz" and "kaz_back" as players type them: which lines the plugin takes,
// what it answers, in which order things reach the client, and whether the
// game still sees the command.
#include <string>
#include <vector>

#include "tests/server/server_test.h"

namespace {

// Sends command lines as alice and compares what comes of them: the hook's result, her chat, her
// view entity and the order of her messages. populate() comes first in each test, because it
// starts the server and runs the frame that gives the three players their anchors. Message lists
// keep what earlier steps sent, so a test notes the size before a step and messagesSince() picks
// out what was added. "kaz" is kept from the game, while "kaz_back" does its work and is still
// passed on.
constexpr const char* kReset = "[KAZ] Reset to normal!\n";

class CommandTest : public ServerTest {
 protected:
  // alice (1), bob (2) and carl (3), each with an anchor.
  void populate() {
    start();
    // The order of the joins fixes the slots, and with them the numbers.
    for (const char* name : {"alice", "bob", "carl"}) server().join(name);
    server().runFrame();
  }

  sim::Client& player(const char* name) { return server().client(name); }

  // `first` is a size taken earlier from the same client's list and must not exceed the present
  // one. The result is a copy, so it stays valid while later commands add to the list.
  std::vector<sim::Message> messagesSince(const sim::Client& c, std::size_t first) {
    const std::vector<sim::Message>& all = server().messagesTo(c);
    return {all.begin() + static_cast<std::ptrdiff_t>(first), all.end()};
  }

  // An edict's place in the engine's array is its entity number, the form in which a SetView
  // message names it. The pointer has to come from that array.
  int indexOf(const edict_t* e) { return static_cast<int>(e - server().engine().edicts()); }
};

// Where alice's view ends after a line typed while she watches bob: on carl, back on herself, or
// still on bob.
enum class Outcome { Watches, OwnView, Untouched };

struct NameCase {
  const char* line;
  Outcome outcome;
};

TEST_P(CommandTest, CommandNamesAreTakenInAnyCaseAndNothingElseIs) {
  populate();
  sim::Server& s = server();
  sim::Client& alice = player("alice");

  const NameCase cases[] = {
      {"kaz carl", Outcome::Watches},       {"KAZ carl", Outcome::Watches},
      {"Kaz carl", Outcome::Watches},       {"kAz carl", Outcome::Watches},
      {"kaz_back", Outcome::OwnView},       {"KAZ_BACK", Outcome::OwnView},
      {"Kaz_Back", Outcome::OwnView},       {"kaz_back carl", Outcome::OwnView},
      {"kazx carl", Outcome::Untouched},    {"kaz_backx", Outcome::Untouched},
      {"kaz_bac", Outcome::Untouched},      {"kaz-back", Outcome::Untouched},
      {"xkaz carl", Outcome::Untouched},    {"ka carl", Outcome::Untouched},
      {"say kaz carl", Outcome::Untouched},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.line);
    // Every row starts from bob, so that the three outcomes give three different views and a line
    // that did nothing cannot pass for one that did.
    ASSERT_FALSE(s.command(alice, "kaz bob").reachedGame);
    // Both counts are taken after the "kaz bob" above, whose own text and transcript lines must
    // not be counted for the row.
    const std::size_t before = s.transcript().size();
    const std::size_t chatBefore = chatOf(alice).size();

    const sim::CommandResult r = s.command(alice, c.line);

    const std::vector<std::string> all = chatOf(alice);
    const std::vector<std::string> chat(all.begin() + static_cast<std::ptrdiff_t>(chatBefore),
                                        all.end());
    // The transcript is a second witness: the reported result has to agree with what the game was
    // in fact handed.
    const bool gameSaw = !s.transcript().linesSince(before, "the game receives alice's").empty();
    EXPECT_EQ(r.reachedGame, gameSaw);
    switch (c.outcome) {
      case Outcome::Watches:
        EXPECT_FALSE(r.reachedGame);
        EXPECT_EQ(s.viewEntityOf(alice), s.anchorOf(player("carl")));
        EXPECT_EQ(chat, std::vector<std::string>{"[KAZ] Setting view to 'carl'!\n"});
        break;
      case Outcome::OwnView:
        EXPECT_TRUE(r.reachedGame);
        EXPECT_EQ(s.viewEntityOf(alice), alice.edict());
        EXPECT_EQ(chat, std::vector<std::string>{kReset});
        break;
      case Outcome::Untouched:
        EXPECT_TRUE(r.reachedGame);
        // Still bob, so a near miss such as "kazx carl" neither picked carl nor ended the watch.
        EXPECT_EQ(s.viewEntityOf(alice), s.anchorOf(player("bob")));
        EXPECT_TRUE(chat.empty());
        break;
    }
  }
}

TEST_P(CommandTest, KazWithoutArgumentAnswersWithTheTwoUsageLines) {
  populate();
  sim::Server& s = server();
  sim::Client& alice = player("alice");
  const std::vector<std::string> usage = {"[KAZ] usage: kaz <part_of_username>|#playerid\n",
                                          "[KAZ] usage: kaz_back\n"};

  // In the last line the first argument is empty and a name follows: the plugin goes by the first
  // one and does not look further.
  for (const char* line : {"kaz", "KAZ", "kaz   ", "kaz \"\"", "kaz \"\" bob"}) {
    SCOPED_TRACE(line);
    // Asked both with her own view and while watching, since the usage answer must not end a
    // watch.
    for (bool watching : {false, true}) {
      if (watching) s.command(alice, "kaz bob");
      edict_t* view = s.viewEntityOf(alice);
      const std::size_t before = s.messagesTo(alice).size();

      const sim::CommandResult r = s.command(alice, line);

      EXPECT_FALSE(r.reachedGame);
      const std::vector<sim::Message> fresh = messagesSince(alice, before);
      // No frame runs between the count and this check, so no HUD text can slip in and the two
      // usage lines are all there is.
      ASSERT_EQ(fresh.size(), 2u) << "two chat texts and no view change";
      EXPECT_EQ(fresh[0].text, usage[0]);
      EXPECT_EQ(fresh[1].text, usage[1]);
      EXPECT_EQ(s.viewEntityOf(alice), view);
      // Back to her own view, so that the next line's first pass again starts without a watch.
      s.command(alice, "kaz_back");
    }
  }
}

TEST_P(CommandTest, KazBackWhileWatchingNobodyStillAnswersAndResetsTheView) {
  populate();
  sim::Server& s = server();
  sim::Client& alice = player("alice");
  const std::size_t before = s.messagesTo(alice).size();

  const sim::CommandResult r = s.command(alice, "kaz_back");

  EXPECT_TRUE(r.reachedGame);
  EXPECT_EQ(r.status, MRES_IGNORED);
  const std::vector<sim::Message> fresh = messagesSince(alice, before);
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0].kind, sim::MessageKind::Chat);
  EXPECT_EQ(fresh[0].text, kReset);
  EXPECT_EQ(fresh[1].kind, sim::MessageKind::SetView);
  // The view is set to her own entity, number 1, even though it was there already.
  EXPECT_EQ(fresh[1].viewEntity, alice.index());
  EXPECT_EQ(s.viewEntityOf(alice), alice.edict());
}

TEST_P(CommandTest, TheChatTextGoesOutBeforeTheViewChanges) {
  populate();
  sim::Server& s = server();
  sim::Client& alice = player("alice");
  const sim::Client& bob = player("bob");

  struct Step {
    const char* line;
    std::string text;
    const edict_t* view;
  };
  // The views are looked up once, before the first step. That holds because no frame runs in the
  // loop and the anchors stay the same entities.
  const Step steps[] = {
      {"kaz bob", "[KAZ] Setting view to 'bob'!\n", s.anchorOf(bob)},
      {"kaz carl", "[KAZ] Setting view to 'carl'!\n", s.anchorOf(player("carl"))},
      {"kaz_back", kReset, alice.edict()},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    const std::size_t before = s.messagesTo(alice).size();

    s.command(alice, step.line);

    const std::vector<sim::Message> fresh = messagesSince(alice, before);
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[0].kind, sim::MessageKind::Chat);
    EXPECT_EQ(fresh[0].text, step.text);
    EXPECT_EQ(fresh[1].kind, sim::MessageKind::SetView);
    // Compares what the client was told, not what the server remembers: the message carries an
    // entity number, so the expected edict is turned into one.
    EXPECT_EQ(fresh[1].viewEntity, indexOf(step.view));
  }
}

TEST_P(CommandTest, ANewTargetReplacesTheOldOneWithoutAReset) {
  populate();
  sim::Server& s = server();
  sim::Client& alice = player("alice");
  s.command(alice, "kaz bob");
  // Gives bob's details time to reach her HUD, so that the check on the last HUD text below can
  // tell the old target from the new.
  s.wait(1.5f);

  s.command(alice, "kaz carl");
  s.wait(1.5f);

  EXPECT_EQ(s.viewEntityOf(alice), s.anchorOf(player("carl")));
  EXPECT_EQ(chatOf(alice), (std::vector<std::string>{"[KAZ] Setting view to 'bob'!\n",
                                                     "[KAZ] Setting view to 'carl'!\n"}));
  const std::vector<sim::HudText> hud = s.hudOf(alice);
  ASSERT_FALSE(hud.empty());
  // rfind() with position 0 matches only at the start, so the text has to begin with carl's name.
  EXPECT_EQ(hud.back().text.rfind("carl (", 0), 0u) << hud.back().text;

  // bob is no longer watched: his leaving leaves alice alone.
  s.leave(player("bob"));
  EXPECT_EQ(s.viewEntityOf(alice), s.anchorOf(player("carl")));
  // Still the two watch texts: no reset came with the change of target and no word of bob's
  // departure.
  EXPECT_EQ(chatOf(alice).size(), 2u);
}

TEST_P(CommandTest, TheWatcherRendersFromTheTargetsAnchorFromTheNextPacketOn) {
  populate();
  sim::Server& s = server();
  sim::Client& alice = player("alice");
  sim::Client& bob = player("bob");

  s.command(alice, "kaz bob");
  // The server has set her view by now, but the client draws from what its last packet held.
  EXPECT_EQ(s.seenFrom(alice), alice.edict()) << "no packet with the anchor yet";
  // bob moves before the frame, so the first packet with his anchor must already show the new
  // place.
  s.setOrigin(bob, {300, -40, 16});
  s.setAngles(bob, {10, 200, 0});
  s.runFrame();

  const edict_t* anchor = s.anchorOf(bob);
  EXPECT_EQ(s.seenFrom(alice), anchor);
  EXPECT_FLOAT_EQ(anchor->v.origin[0], 300.0f);
  // With the usual eye height of 28 this is 16 + 28 = 44.
  EXPECT_FLOAT_EQ(anchor->v.origin[2], 16.0f + bob.edict()->v.view_ofs[2]);
  EXPECT_FLOAT_EQ(anchor->v.angles[1], 200.0f);

  s.command(alice, "kaz_back");
  // The way back needs a packet as well before she sees from her own eyes.
  s.runFrame();
  EXPECT_EQ(s.seenFrom(alice), alice.edict());
}

// TEST_P bodies run only for a suite that is instantiated with parameters, and nothing else in
// this file does that.
KAZ_SERVER_TEST_BOTH_ENGINES(CommandTest);

}  // namespace
