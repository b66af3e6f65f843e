// Chat texts: they need the game's "TextMsg", which some games register only
// after a while; they never go to bots; and every one has the same frame.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sim/engine_slots.h"
#include "tests/server/server_test.h"

namespace {

// Follows chat texts from the command that causes them to the messages recorded for each client.
// idLookups() counts how often the plugin asks Metamod for a message id, which shows from outside
// whether it has kept one: it asks for every text while the answer is missing and stops after the
// first success. Options::textMsgAfterFrames sets when the game registers the message, so the
// early commands have to be sent before those frames have run. The last two tests go through whole
// message lists for recipient and form.
class ChatTest : public ServerTest {
 protected:
  std::uint64_t idLookups() { return server().host().utilCallCount(sim::kMutilGetUserMsgId); }
};

TEST_P(ChatTest, TextsBeforeTheGameHasTextMsgAreDroppedLaterOnesArriveAndTheIdIsKept) {
  sim::Options o;
  o.textMsgAfterFrames = 20;
  sim::Server& s = start(o);
  sim::Client& alice = s.join("alice");
  sim::Client& bob = s.join("bob");
  s.join("carl");
  s.runFrame();
  ASSERT_FALSE(s.game().textMsgRegistered());
  // Only differences from a reading like this one are compared, so lookups made during the start
  // do not matter.
  const std::uint64_t lookupsAtStart = idLookups();

  // Too early: the view changes all the same, the texts are lost without a word.
  EXPECT_FALSE(s.command(alice, "kaz bob").reachedGame);
  EXPECT_EQ(s.viewEntityOf(alice), s.anchorOf(bob));
  s.command(alice, "kaz");
  s.command(alice, "kaz_back");
  EXPECT_TRUE(chatOf(alice).empty());
  // One text for "kaz bob", two usage lines for "kaz" and one for "kaz_back" make four.
  EXPECT_EQ(idLookups(), lookupsAtStart + 4) << "asked again for every text";

  // With the frame above this makes 21, past the 20 set in the options.
  s.runFrames(20);
  ASSERT_TRUE(s.game().textMsgRegistered());
  const std::uint64_t lookupsBefore = idLookups();

  s.command(alice, "kaz bob");
  s.command(alice, "kaz carl");
  s.command(alice, "kaz");
  s.command(alice, "kaz_back");
  EXPECT_EQ(chatOf(alice), (std::vector<std::string>{
                               "[KAZ] Setting view to 'bob'!\n",
                               "[KAZ] Setting view to 'carl'!\n",
                               "[KAZ] usage: kaz <part_of_username>|#playerid\n",
                               "[KAZ] usage: kaz_back\n",
                               "[KAZ] Reset to normal!\n",
                           }));
  // Five texts went out, but only the first had to ask.
  EXPECT_EQ(idLookups(), lookupsBefore + 1) << "one successful lookup, then the kept id";

  // Kept across levels as well.
  s.changeLevel("bounce");
  s.setInfo(alice, "model", "gordon");  // access is judged again at the new level
  s.runFrame();
  s.command(alice, "kaz bob");
  EXPECT_EQ(chatOf(alice).back(), "[KAZ] Setting view to 'bob'!\n");
  EXPECT_EQ(idLookups(), lookupsBefore + 1);
}

TEST_P(ChatTest, ATextForABotBeforeTextMsgExistsStillAsksForTheId) {
  sim::Options o;
  o.textMsgAfterFrames = 20;
  sim::Server& s = start(o);
  sim::Client& robo = s.addBot("robo");
  s.runFrame();
  const std::uint64_t before = idLookups();

  // Causes exactly one text, hence one lookup below: the id is asked for before the bot is passed
  // over.
  s.command(robo, "kaz_back");

  EXPECT_EQ(idLookups(), before + 1);
  EXPECT_TRUE(chatOf(robo).empty());
}

TEST_P(ChatTest, NoChatTextEverGoesToABot) {
  sim::Server& s = start();
  s.join("alice");
  sim::Client& bob = s.join("bob");
  sim::Client& robo = s.addBot("robo");
  s.runFrame();

  for (const char* line : {"kaz", "kaz bob", "kaz #2", "kaz robo", "kaz_back", "kaz bob"}) {
    s.command(robo, line);
  }
  s.pressJump(robo);
  s.runFrame();
  s.releaseJump(robo);
  // The jump may have moved the bot on to another target. It has to watch bob again for his
  // leaving to concern it.
  s.command(robo, "kaz bob");
  s.wait(1.5f);
  s.leave(bob);
  s.runFrame();

  for (const sim::Message& m : s.messagesTo(robo)) {
    EXPECT_NE(m.kind, sim::MessageKind::Chat) << m.text;
  }
  // A text that was sent and then dropped would be missing from the list above as well; the
  // transcript shows the attempt.
  EXPECT_FALSE(s.transcript().contains("message to robo dropped (a bot): in chat"));
  EXPECT_FALSE(s.hudOf(robo).empty()) << "the bot did watch: it was sent the HUD texts";
}

TEST_P(ChatTest, EveryChatTextIsOneKazLineToOneClientInTheChatArea) {
  sim::Server& s = start();
  for (const char* name : {"alice", "bob", "carl"}) s.join(name);
  s.runFrame();
  sim::Client& alice = s.client("alice");
  sim::Client& carl = s.client("carl");
  // Every text the plugin has: usage, watch, jump step, reset, target gone.
  s.command(alice, "kaz");
  s.command(alice, "kaz bob");
  // Moves alice from bob on to carl, which brings the text with carl's name.
  s.pressJump(alice);
  s.runFrame();
  s.releaseJump(alice);
  s.runFrame();
  s.command(alice, "kaz_back");
  // Somebody has to be watching bob when he leaves, or the text about a lost target never appears.
  s.command(carl, "kaz bob");
  s.leave(s.client("bob"));

  const std::set<std::string> known = {
      "[KAZ] usage: kaz <part_of_username>|#playerid\n",
      "[KAZ] usage: kaz_back\n",
      "[KAZ] Setting view to 'bob'!\n",
      "[KAZ] Setting view to 'carl'!\n",
      "[KAZ] Reset to normal!\n",
      "[KAZ] Reset to normal! (Target disconnected from server)\n",
  };
  std::set<std::string> seen;
  for (const sim::Client* c : {&alice, &carl}) {
    for (const sim::Message& m : s.messagesTo(*c)) {
      if (m.kind != sim::MessageKind::Chat) continue;
      SCOPED_TRACE(m.text);
      EXPECT_EQ(m.text.rfind("[KAZ] ", 0), 0u);
      // Stops here on an empty text, for which back() below would be undefined.
      ASSERT_FALSE(m.text.empty());
      EXPECT_EQ(m.text.back(), '\n');
      EXPECT_EQ(m.dest, MSG_ONE);
      EXPECT_EQ(m.typeName, "TextMsg");
      EXPECT_EQ(m.chatDestination, HUD_PRINTTALK);
      // One destination byte and one string, nothing else.
      EXPECT_EQ(m.data.size(), m.text.size() + 2);
      EXPECT_EQ(known.count(m.text), 1u);
      seen.insert(m.text);
    }
  }
  // Unknown texts were caught in the loop; this adds that none of the six is missing.
  EXPECT_EQ(seen, known) << "the story reaches every text";
}

KAZ_SERVER_TEST_BOTH_ENGINES(ChatTest);

}  // namespace
