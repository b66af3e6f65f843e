// Messages as each recipient gets them: chat through "TextMsg" and HUD text
// through TE_TEXTMESSAGE, decoded for tests and for the transcript.
#include <string>

#include "tests/sim/sim_test_support.h"

namespace {

// Sends messages through the engine's shared function table, as a plugin would, and reads them
// back as chat, HUD text, raw messages and transcript lines. The Hud struct holds raw wire values,
// which sendHud writes between pfnMessageBegin and pfnMessageEnd; sendChat does the same for a
// destination byte and a string. SetUp starts a level and joins alice first, so tests can address
// her at once.
struct Hud {
  // Positions are sent in 1/8192 of the screen: 245 / 8192 is about 0.0299 and 819 / 8192 about
  // 0.09998.
  int channel = 1, x = 245, y = 819, effect = 0;
  int colour1[4] = {255, 255, 255, 0};
  int colour2[4] = {255, 255, 250, 0};
  // Times are sent in 1/256 s: 256 is 1 s and 1280 is 5 s.
  int fadeIn = 0, fadeOut = 256, hold = 1280, fxTime = 0;
  std::string text = "line 1\nline 2";
};

class MessagesTest : public SimTest {
 protected:
  void SetUp() override {
    makeServer(sim::Options{.maxClients = 4});
    server().startLevel("crossfire");
    alice_ = &server().join("alice");
  }
  // Fetched anew by each sender, so that it follows the server a test makes for itself.
  const enginefuncs_t& engine() { return server().engine().table().shared; }

  // The fields carry no tags on the wire: their order and widths are the format, so a swapped or
  // missing write shifts all that follows.
  void sendHud(sim::Client& to, const Hud& h) {
    const enginefuncs_t& t = engine();
    t.pfnMessageBegin(MSG_ONE, SVC_TEMPENTITY, nullptr, to.edict());
    t.pfnWriteByte(TE_TEXTMESSAGE);
    t.pfnWriteByte(h.channel);
    t.pfnWriteShort(h.x);
    t.pfnWriteShort(h.y);
    t.pfnWriteByte(h.effect);
    for (int c : h.colour1) t.pfnWriteByte(c);
    for (int c : h.colour2) t.pfnWriteByte(c);
    t.pfnWriteShort(h.fadeIn);
    t.pfnWriteShort(h.fadeOut);
    t.pfnWriteShort(h.hold);
    // The time is part of the message only for effect 2. Sent with another effect, its two bytes
    // would be read as the start of the text.
    if (h.effect == 2) t.pfnWriteShort(h.fxTime);
    t.pfnWriteString(h.text.c_str());
    t.pfnMessageEnd();
  }
  void sendChat(sim::Client& to, const char* text, int destination = HUD_PRINTTALK) {
    const enginefuncs_t& t = engine();
    t.pfnMessageBegin(MSG_ONE, server().engine().userMessages().byName("TextMsg")->id, nullptr,
                      to.edict());
    t.pfnWriteByte(destination);
    t.pfnWriteString(text);
    t.pfnMessageEnd();
  }
  sim::Client* alice_ = nullptr;
};

TEST_F(MessagesTest, ChatTextIsRecordedAsSentAndToldAsAPlayerSeesIt) {
  sendChat(*alice_, "[KAZ] Setting view to 'bob'!\n");
  EXPECT_EQ(server().chatOf(*alice_), std::vector<std::string>{"[KAZ] Setting view to 'bob'!\n"});
  EXPECT_TRUE(server().transcript().contains("alice sees in chat: [KAZ] Setting view to 'bob'!"));
  const sim::Message& m = alice_->messages().back();
  EXPECT_EQ(m.typeName, "TextMsg");
  EXPECT_EQ(m.dest, MSG_ONE);
  // One destination byte, the text, and the terminating zero.
  EXPECT_EQ(m.data.size(), 1 + std::string("[KAZ] Setting view to 'bob'!\n").size() + 1);
}

TEST_F(MessagesTest, HudTextIsDecodedWithPositionsAndTimesInTheirUnits) {
  sendHud(*alice_, Hud{});
  ASSERT_EQ(server().hudOf(*alice_).size(), 1u);
  const sim::HudText h = server().hudOf(*alice_).front();
  EXPECT_EQ(h.channel, 1);
  EXPECT_NEAR(h.x, 0.0299, 1e-4);
  EXPECT_NEAR(h.y, 0.09998, 1e-5);
  EXPECT_EQ(h.colour2.b, 250);
  EXPECT_FLOAT_EQ(h.fadeOut, 1.0f);
  EXPECT_FLOAT_EQ(h.hold, 5.0f);
  EXPECT_EQ(h.text, "line 1\nline 2");
  // The transcript keeps a message on one line: the newline in the text is told as " | ".
  EXPECT_TRUE(
      server().transcript().contains("alice sees on HUD (channel 1 at 0.03,0.10, white, fade "
                                     "0.0/1.0 s, hold 5.0 s): line 1 | line 2"));

  Hud scan;
  // 128 / 256 gives 0.5 s, and the negative position keeps its sign: -8192 / 8192 is -1.
  scan.effect = 2;
  scan.fxTime = 128;
  scan.x = -8192;
  sendHud(*alice_, scan);
  EXPECT_FLOAT_EQ(server().hudOf(*alice_).back().fxTime, 0.5f) << "only effect 2 carries a time";
  EXPECT_FLOAT_EQ(server().hudOf(*alice_).back().x, -1.0f);
}

TEST_F(MessagesTest, AMessageToABotIsDroppedButRecorded) {
  sim::Client& bot = server().addBot("bot");
  sendChat(bot, "hello\n");
  ASSERT_EQ(bot.messages().size(), 1u);
  EXPECT_TRUE(bot.messages().front().dropped);
  EXPECT_TRUE(server().transcript().contains("message to bot dropped (a bot): in chat: hello"));
}

// Xash3D: HLDS's 512-byte buffer would end the server at the long text.
TEST_F(MessagesTest, FlawedMessagesAreErrorsThatTheServerSurvives) {
  makeServer(sim::Options{.engine = sim::EngineKind::Xash3d, .maxClients = 4});
  server().startLevel("crossfire");
  // The client joined in SetUp belonged to the previous server, so the pointer must be taken
  // again.
  alice_ = &server().join("alice");
  Hud longText;
  // 512 is the shortest length that is refused.
  longText.text = std::string(512, 'x');
  sendHud(*alice_, longText);
  expectError("TE_TEXTMESSAGE text of 512 characters (it must be under 512)");

  const enginefuncs_t& t = engine();
  t.pfnMessageBegin(MSG_ONE, server().engine().userMessages().byName("TextMsg")->id, nullptr,
                    alice_->edict());
  // The string is left out on purpose, so the message ends after its destination byte.
  t.pfnWriteByte(HUD_PRINTTALK);
  t.pfnMessageEnd();
  expectError("malformed TextMsg of 1 bytes");
  EXPECT_FALSE(server().crashed());
}

TEST_F(MessagesTest, ABroadcastReachesEveryConnectedClient) {
  sim::Client& bob = server().join("bob");
  const enginefuncs_t& t = engine();
  // Destination 0 is MSG_BROADCAST, which names no single recipient, hence the null edict.
  t.pfnMessageBegin(0, server().engine().userMessages().byName("TextMsg")->id, nullptr, nullptr);
  t.pfnWriteByte(HUD_PRINTTALK);
  t.pfnWriteString("all\n");
  t.pfnMessageEnd();
  EXPECT_EQ(server().chatOf(*alice_).back(), "all\n");
  EXPECT_EQ(server().chatOf(bob).back(), "all\n");
}

}  // namespace
