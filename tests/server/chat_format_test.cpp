// Chat texts reach a client that formats them with printf (the game's client
// library, with four string arguments): a '%' directive in one reads or
// writes the watcher's memory. A name is shown as it is, whatever it holds,
// and the text sent stays within the user-message limit.
#include <cstddef>
#include <string>
#include <vector>

#include "tests/server/server_test.h"

namespace {

// The first '%' that the client's printf would take for a directive, or npos.
std::size_t FirstDirective(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 1 < text.size() && text[i + 1] == '%') {
      ++i;
      continue;
    }
    return i;
  }
  return std::string::npos;
}

// What the client shows for a text without directives.
std::string AsShown(const std::string& sent) {
  std::string shown;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    shown += sent[i];
    if (sent[i] == '%') ++i;
  }
  return shown;
}

class ChatFormatTest : public ServerTest {
 protected:
  // The last chat message to `c`, checked as the client would take it.
  std::string lastChatChecked(const sim::Client& c) {
    const sim::Message* last = nullptr;
    for (const sim::Message& m : server().messagesTo(c)) {
      if (m.kind == sim::MessageKind::Chat) last = &m;
    }
    if (last == nullptr) {
      ADD_FAILURE() << c.name() << " got no chat text";
      return {};
    }
    EXPECT_EQ(FirstDirective(last->text), std::string::npos) << last->text;
    EXPECT_LE(last->data.size(), static_cast<std::size_t>(kMaxUserMessageBytes));
    // Destination byte, text, zero.
    EXPECT_EQ(last->data.size(), last->text.size() + 2);
    return last->text;
  }

  std::string nameOf(const sim::Client& c) {
    return server().engine().textOf(c.edict()->v.netname);
  }
};

TEST_P(ChatFormatTest, NamesWithDirectivesAreShownAsTheyAre) {
  sim::Server& s = start();
  sim::Client& alice = joinAndThink("alice");
  struct Case {
    const char* what;
    bool bot;
    std::string name;
  };
  // The engine keeps '%' in a bot's name; in a human's only where it lets
  // it through (the text is checked against the name the engine holds).
  const std::vector<Case> cases = {
      {"a bot", true, "%s%s%s%n"},
      {"a player", false, "100%"},
      {"a player, every kind", false, "%d%x%p%%%-5s%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Client& target = c.bot ? s.addBot(c.name) : s.join(c.name);
    s.runFrame();
    const std::string name = nameOf(target);

    s.command(alice, "kaz #" + std::to_string(target.index()));

    EXPECT_EQ(s.viewEntityOf(alice), s.anchorOf(target));
    EXPECT_EQ(AsShown(lastChatChecked(alice)), "[KAZ] Setting view to '" + name + "'!\n");
    s.command(alice, "kaz_back");
    s.leave(target);
  }
}

TEST_P(ChatFormatTest, TheBytesSentAreCutToTheLimitNeverInsideADoubledPercent) {
  sim::Server& s = start();
  sim::Client& alice = joinAndThink("alice");
  sim::Client& bob = joinAndThink("bob");
  const std::string prefix = "[KAZ] Setting view to '";
  struct Case {
    const char* what;
    std::string name;  // as the game sets it: beyond the engine's own limits
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"all '%'", std::string(300, '%'), prefix + std::string(166, '%')},
      // 189 bytes, then a '%' that needs two: the text ends before it.
      {"a '%' at the limit", std::string(166, 'a') + "%b", prefix + std::string(166, 'a')},
      {"a '%' just fitting", std::string(165, 'a') + "%b", prefix + std::string(165, 'a') + "%%"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bob.edict()->v.netname = s.engine().internString(c.name);

    s.command(alice, "kaz #" + std::to_string(bob.index()));

    EXPECT_EQ(lastChatChecked(alice), c.sent);
    s.command(alice, "kaz_back");
  }
}

KAZ_SERVER_TEST_BOTH_ENGINES(ChatFormatTest);

}  // namespace
