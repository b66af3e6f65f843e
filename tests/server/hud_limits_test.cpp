// The HUD line is one temporary-entity message, and HLDS builds every message
// in one 512-byte buffer: its header, text and zero must fit, whatever name
// the game gives the watched player.
#include <cstddef>
#include <string>
#include <vector>

#include "tests/server/server_test.h"

namespace {

using HudLimitsTest = ServerTest;

// TE_TEXTMESSAGE with effect 0: type, channel, x, y, effect, two colours,
// fade-in, fade-out, hold.
constexpr std::size_t kHeaderBytes = 21;

TEST_P(HudLimitsTest, TheWholeMessageFitsTheEnginesBufferAndOnlyLongTextsAreCut) {
  sim::Server& s = start();
  sim::Client& alice = joinAndThink("alice");
  sim::Client& bob = joinAndThink("bob");
  s.command(alice, "kaz bob");
  const std::string rest = " (0 0)\nH:100 A:0 Sp:0 (0%)";

  for (std::size_t length : {489u, 490u, 491u, 511u, 900u}) {
    SCOPED_TRACE(length);
    // Only the game can give a name this long; the engine's setinfo cannot.
    const std::string name(length - rest.size(), 'n');
    bob.edict()->v.netname = s.engine().internString(name);
    const std::size_t before = s.messagesTo(alice).size();

    s.wait(1.0f);

    const std::vector<sim::Message>& all = s.messagesTo(alice);
    const sim::Message* hud = nullptr;
    for (std::size_t i = before; i < all.size(); ++i) {
      if (all[i].kind == sim::MessageKind::Hud) hud = &all[i];
    }
    ASSERT_NE(hud, nullptr);
    const std::string text = (name + rest).substr(0, 490);
    EXPECT_EQ(hud->hud.text, text);
    EXPECT_EQ(hud->data.size(), kHeaderBytes + text.size() + 1);
    EXPECT_LE(hud->data.size(), static_cast<std::size_t>(kMaxMessageBytes));
  }
}

KAZ_SERVER_TEST_BOTH_ENGINES(HudLimitsTest);

}  // namespace
