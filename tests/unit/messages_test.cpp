// Chat and HUD texts to one player, and the shared formatting buffer.
#include <string.h>

#include <string>
#include <vector>

#include "feedback/messages.h"
#include "frame/host.h"
#include "tests/unit/plugin_test.h"

namespace {

using unit::Call;
using unit::Field;

// Both receivers are known to the engine only and never join through the plugin, so nothing but
// the call under test sends to them. Clearing the records makes its message number 0.
class MessagesTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    player = engine->AddPlayer(1, "alice");
    bot = engine->AddPlayer(2, "bot", true);
    engine->ClearRecords();
  }

  edict_t* player = nullptr;
  edict_t* bot = nullptr;
};

TEST_F(MessagesTest, ChatTextIsOneDestinationByteAndOneString) {
  PrintToPlayer(player, HUD_PRINTTALK, "[KAZ] hello\n");

  ASSERT_EQ(engine->Messages().size(), 1u);
  const unit::Message& m = engine->Messages()[0];
  EXPECT_EQ(m.dest, MSG_ONE);
  EXPECT_EQ(m.type, textMsgId);
  EXPECT_FALSE(m.hasOrigin);
  EXPECT_EQ(m.to, player);
  ASSERT_EQ(m.fields.size(), 2u);
  EXPECT_EQ(m.fields[0].kind, Field::kByte);
  EXPECT_EQ(m.fields[0].value, 3);
  EXPECT_EQ(m.fields[1].kind, Field::kString);
  EXPECT_EQ(m.fields[1].text, "[KAZ] hello\n");
}

// Starts the plugin under a game that has not yet registered TextMsg, so the id cannot be found at
// first.
class LateTextMsgTest : public MessagesTest {
 protected:
  bool TextMsgAtLoad() const override { return false; }
};

TEST_F(LateTextMsgTest, TextMsgIdIsLookedUpUntilTheGameHasItThenKept) {
  // While the id is unknown the text is dropped, not queued: "first" is the first message that
  // arrives later.
  PrintToPlayer(player, HUD_PRINTTALK, "lost");
  EXPECT_TRUE(engine->Messages().empty());
  EXPECT_EQ(g_textMsgId, 0);

  engine->RegisterTextMsg();
  textMsgId = engine->TextMsgId();
  PrintToPlayer(player, HUD_PRINTTALK, "first");
  PrintToPlayer(player, HUD_PRINTTALK, "second");

  EXPECT_EQ(g_textMsgId, textMsgId);
  ASSERT_EQ(engine->Messages().size(), 2u);
  EXPECT_EQ(engine->Messages()[0].Text(), "first");
  const auto& requests = engine->UserMsgIdRequests();
  // The first call asks in vain, the second gets the id and stores it in g_textMsgId, and the
  // third uses the stored one.
  ASSERT_EQ(requests.size(), 2u);  // the third call asks nobody
  for (const unit::UserMsgIdRequest& request : requests) {
    EXPECT_EQ(request.plugin, &g_pluginInfo);  // the plugin's identity to the host
    EXPECT_EQ(request.name, "TextMsg");
    EXPECT_EQ(request.size, nullptr);
  }
}

TEST_F(MessagesTest, IdSurvivesLevelChangeAndDetach) {
  PrintToPlayer(player, HUD_PRINTTALK, "x");
  engine->StartLevel();
  Meta_Detach(PT_CHANGELEVEL, PNL_COMMAND);
  EXPECT_EQ(g_textMsgId, textMsgId);
}

TEST_F(MessagesTest, NoChatTextToBotsOrNobodyButTheLookupIsMade) {
  for (edict_t* to : {bot, static_cast<edict_t*>(nullptr)}) {
    // Forgetting the id forces a new lookup. It is made before the receiver is judged, so even a
    // text that nobody gets leaves the id stored for later calls.
    g_textMsgId = 0;
    engine->ClearRecords();

    PrintToPlayer(to, HUD_PRINTTALK, "unseen");

    EXPECT_EQ(engine->Count(Call::kGetUserMsgID), 1);
    EXPECT_EQ(engine->Count(Call::kMessageBegin), 0);
    EXPECT_EQ(g_textMsgId, textMsgId);
  }
}

TEST_F(MessagesTest, ChatTextIsCutToStayWithinTheUserMessageLimit) {
  // One destination byte, 190 characters and the closing zero make 192 bytes, the limit for a user
  // message. So 190 passes whole and 191 loses its last character.
  for (size_t length : {0u, 189u, 190u, 191u, 1023u, 4000u}) {
    SCOPED_TRACE(length);
    const std::string text(length, 't');
    engine->ClearRecords();

    PrintToPlayer(player, HUD_PRINTTALK, text.c_str());

    ASSERT_EQ(engine->Messages().size(), 1u);
    EXPECT_EQ(engine->Messages()[0].Text(), text.substr(0, 190));
  }
}

TEST_F(MessagesTest, HudTextFieldsAreInTheirOrder) {
  SendHudText(player, 1, "line one\nline two");

  ASSERT_EQ(engine->Messages().size(), 1u);
  const unit::Message& m = engine->Messages()[0];
  EXPECT_EQ(m.dest, MSG_ONE);
  EXPECT_EQ(m.type, SVC_TEMPENTITY);
  EXPECT_FALSE(m.hasOrigin);
  EXPECT_EQ(m.to, player);
  // The client reads the fields by position, so order and width matter as much as value. Positions
  // are in units of 1/8192: 0.03 * 8192 = 245.76, cut to 245, and 0.1 * 8192 = 819.2, cut to 819.
  // Times are in 1/256 s: 5 * 256 = 1280. The text is the 17th field and is checked after the
  // loop.
  const struct {
    Field::Kind kind;
    int value;
  } expected[] = {
      {Field::kByte, TE_TEXTMESSAGE},
      {Field::kByte, 1},     // channel
      {Field::kShort, 245},  // x: 0.03 of the width
      {Field::kShort, 819},  // y: 0.1 of the height
      {Field::kByte, 0},     // fade in and out
      {Field::kByte, 255},
      {Field::kByte, 255},
      {Field::kByte, 255},
      {Field::kByte, 0},
      {Field::kByte, 255},
      {Field::kByte, 255},
      {Field::kByte, 250},
      {Field::kByte, 0},
      {Field::kShort, 0},     // fade-in
      {Field::kShort, 256},   // fade-out 1 s
      {Field::kShort, 1280},  // hold 5 s
  };
  ASSERT_EQ(m.fields.size(), 17u);
  for (size_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(m.fields[i].kind, expected[i].kind);
    EXPECT_EQ(m.fields[i].value, expected[i].value);
  }
  EXPECT_EQ(m.fields[16].kind, Field::kString);
  EXPECT_EQ(m.fields[16].text, "line one\nline two");
}

TEST_F(MessagesTest, HudChannelIsItsLowByte) {
  // 257 is 256 + 1 and leaves 1, 256 leaves 0 and -1 leaves 255. Passed on uncut, 257 would be
  // recorded as an error by the fake engine.
  for (const auto& c : {std::pair<int, int>{257, 1}, {255, 255}, {256, 0}, {-1, 255}}) {
    engine->ClearRecords();
    SendHudText(player, c.first, "x");
    ASSERT_EQ(engine->Messages().size(), 1u);
    EXPECT_EQ(engine->Messages()[0].fields[1].value, c.second) << c.first;
  }
}

// Unlike chat text, HUD text is not held back from bots.
TEST_F(MessagesTest, HudTextGoesToBotsToo) {
  SendHudText(bot, 1, "x");
  ASSERT_EQ(engine->Messages().size(), 1u);
  EXPECT_TRUE(engine->Messages()[0].toBot);
}

// 21 bytes of header, the text and its zero fill at most the engine's
// 512-byte message buffer.
TEST_F(MessagesTest, HudTextIsCutBelowTheEnginesLimit) {
  for (size_t length : {489u, 490u, 491u, 510u, 511u, 512u, 1023u}) {
    SCOPED_TRACE(length);
    const std::string text(length, 'h');
    engine->ClearRecords();

    SendHudText(player, 1, text.c_str());

    ASSERT_EQ(engine->Messages().size(), 1u);
    // The header is 11 bytes and 5 shorts, 11 + 10 = 21. With 490 characters and the closing zero
    // that makes 21 + 490 + 1 = 512.
    EXPECT_EQ(engine->Messages()[0].Text(), text.substr(0, 490));
  }
}

TEST_F(MessagesTest, FormattedTextIsBoundedTo1023Characters) {
  const std::string name(2000, 'n');
  const char* text = FormatText("[KAZ] Setting view to '%s'!\n", name.c_str());
  EXPECT_EQ(strlen(text), 1023u);
  // The words before the name take 23 characters, so 1000 of the 2000 letters fit and the closing
  // quote, the "!" and the line end are lost.
  EXPECT_EQ(std::string(text), ("[KAZ] Setting view to '" + name).substr(0, 1023));

  // Two brackets and 1021 letters make exactly 1023 characters, which must come through whole.
  const std::string exact(1023 - 2, 'e');
  EXPECT_EQ(std::string(FormatText("<%s>", exact.c_str())), "<" + exact + ">");
  EXPECT_EQ(engine->TotalCalls(), 0);
}

TEST_F(MessagesTest, FormatTextSharesOneBuffer) {
  const char* first = FormatText("%s and %d", "a much longer first text", 1);
  const char* second = FormatText("%d", 2);
  // A returned text lasts only until the next call: the second call has overwritten the first, and
  // its own terminator hides what is left of the longer text.
  EXPECT_EQ(first, second);
  EXPECT_EQ(second, g_formatBuffer);
  EXPECT_STREQ(second, "2");
}

}  // namespace
