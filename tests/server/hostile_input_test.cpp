// Whatever players type or call themselves, and whatever the operator or the
// game puts in names and variables: the server keeps running, no message
// breaks the engine's limits, and texts are cut where they must be.
#include <algorithm>
#include <string>
#include <vector>

#include "sim/user_info.h"
#include "tests/server/server_test.h"

namespace {

// Feeds awkward texts of many sizes into the server by four ways: command lines, names set through
// user info, names the game writes straight into the edict, and the variables that decide access.
// Every test loops over the same table on one running server, with alice watching or a guest
// joining for each round. Each round therefore has to undo its watches, names and joins before the
// next begins. At its end all messages are checked against the limits, and the loop stops at the
// first failure so that later rounds do not repeat it.
struct Payload {
  std::string what;
  std::string text;
};

std::string HighBytes() {
  std::string out;
  // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
  // never end. The result is 128 bytes, so the 126-byte payload lacks the last two.
  for (int c = 0x80; c <= 0xFF; ++c) out += static_cast<char>(c);
  return out;
}

// Each pattern repeated to each size; 126 is the longest value the engine
// lets into user info.
std::vector<Payload> Payloads() {
  const std::vector<std::pair<std::string, std::string>> patterns = {
      {"printf conversions", "%s%n%x%p"},
      {"quotes", "\"q\"'"},
      {"backslashes", "\\a\\"},
      {"bytes 0x80-0xFF", HighBytes()},
      {"# and a huge number", "#99999999999999999999"},
      {"# and a negative number", "#-2147483649"},
  };
  std::vector<Payload> out;
  for (const auto& [what, pattern] : patterns) {
    for (std::size_t size : {0u, 1u, 126u, 255u, 256u, 1023u, 1024u, 4096u}) {
      std::string text;
      while (text.size() < size) text += pattern;
      // The cut can fall inside a pattern. At 255 bytes the 8-byte conversions repeat 31 times and
      // 7 bytes follow, which leaves a bare % at the end. Size 0 skips the loop and gives an empty
      // text.
      text.resize(size);
      out.push_back({what + ", " + std::to_string(size) + " bytes", text});
    }
  }
  return out;
}

// A chat text as sent so that the client, which formats it with printf,
// shows it as it is: every '%' doubled, cut to 190 bytes, never inside "%%".
std::string AsSentInChat(const std::string& shown) {
  std::string sent;
  for (char c : shown) {
    if (sent.size() + (c == '%' ? 2 : 1) > 190) break;
    sent += c;
    if (c == '%') sent += '%';
  }
  return sent;
}

class HostileInputTest : public ServerTest {
 protected:
  // alice (1) and bob (2), each with an anchor.
  void populate() {
    start();
    // The order of joining fixes the indices, and later commands address bob as #2.
    server().join("alice");
    server().join("bob");
    server().runFrame();
  }

  sim::Client& player(const char* name) { return server().client(name); }

  // What the engine would refuse, the sim reports; this says where.
  void expectHealthyAndWithinLimits() {
    sim::Server& s = server();
    EXPECT_FALSE(s.crashed());
    for (const sim::Error& e : s.errors()) ADD_FAILURE() << e.text;
    // Client indices start at 1 and include maxClients.
    for (int i = 1; i <= s.engine().maxClients(); ++i) {
      const sim::Client& c = s.engine().client(i);
      for (const sim::Message& m : c.messages()) {
        if (m.kind == sim::MessageKind::Chat) {
          EXPECT_LE(m.data.size(), static_cast<std::size_t>(kMaxUserMessageBytes));
          EXPECT_LE(m.text.size(), 190u);
          // rfind from position 0 can match only at the start, so this asks whether the text
          // begins with the prefix.
          EXPECT_EQ(m.text.rfind("[KAZ] ", 0), 0u) << m.text;
        } else if (m.kind == sim::MessageKind::Hud) {
          EXPECT_LT(m.text.size(), static_cast<std::size_t>(kMaxTextMessageChars));
        }
      }
    }
  }

  std::vector<std::string> chatSince(const sim::Client& c, std::size_t first) {
    const std::vector<std::string> all = chatOf(c);
    // The start is clamped to the size, so a mark beyond the end gives an empty list instead of an
    // invalid range.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
  }
};

TEST_P(HostileInputTest, CommandArgumentsFindNobodyAndBreakNothing) {
  populate();
  sim::Server& s = server();
  sim::Client& alice = player("alice");
  const std::vector<std::string> usage = {"[KAZ] usage: kaz <part_of_username>|#playerid\n",
                                          "[KAZ] usage: kaz_back\n"};

  for (const Payload& p : Payloads()) {
    SCOPED_TRACE(p.what);
    struct Line {
      std::string text;
      bool ours;
    };
    // The flag says whether the plugin keeps the line from the game. It does so for kaz with any
    // argument, while kaz_back goes on to the game, as alice watches nobody at that point.
    std::vector<Line> lines = {{"kaz " + p.text, true},
                               {"kaz \"" + p.text + "\"", true},
                               {"kaz bob " + p.text, true},
                               {"kaz_back " + p.text, false}};
    // The payload is also sent as a command of its own, unless it splits into no words and so
    // names no command.
    if (!sim::CommandArgs::Split(p.text, engine()).empty()) lines.push_back({p.text, false});
    for (const Line& line : lines) {
      const std::size_t before = chatOf(alice).size();

      const sim::CommandResult r = s.command(alice, line.text);

      EXPECT_EQ(r.reachedGame, !line.ours);
      const std::vector<std::string> chat = chatSince(alice, before);
      // Only the first argument picks the target here, so bob is found whatever follows his name.
      const bool watchesBob = line.text.rfind("kaz bob ", 0) == 0;
      if (watchesBob) {
        EXPECT_EQ(chat, std::vector<std::string>{"[KAZ] Setting view to 'bob'!\n"});
        // Ends the watch again, so the check below can ask for alice's own view after every line.
        s.command(alice, "kaz_back");
      } else if (line.ours) {
        // Nobody matches; a line that leaves no argument gets the usage.
        EXPECT_TRUE(chat.empty() || chat == usage) << chat.size() << " texts";
      }
      EXPECT_EQ(s.viewEntityOf(alice), alice.edict());
    }
    s.runFrame();
    expectHealthyAndWithinLimits();
    if (HasFailure()) break;
  }
}

TEST_P(HostileInputTest, PlayerNamesAreShownAsTheyAreWithinTheEnginesLimits) {
  populate();
  sim::Server& s = server();
  sim::Client& alice = player("alice");
  int accepted = 0;

  for (const Payload& p : Payloads()) {
    SCOPED_TRACE(p.what);
    std::string info;
    if (sim::SetInfoValue(info, "name", p.text.empty() ? "unnamed" : p.text, true) !=
        sim::InfoChange::Set) {
      continue;  // the engine would not let this name in
    }
    ++accepted;
    sim::Client& target = s.join(p.text);
    const std::string name = target.name();
    s.runFrame();
    const std::size_t before = chatOf(alice).size();

    s.command(alice, "kaz #" + std::to_string(target.index()));
    s.wait(1.1f);

    EXPECT_EQ(chatSince(alice, before),
              std::vector<std::string>{AsSentInChat("[KAZ] Setting view to '" + name + "'!\n")});
    EXPECT_EQ(s.viewEntityOf(alice), s.anchorOf(target));
    const std::vector<sim::HudText> hud = s.hudOf(alice);
    ASSERT_FALSE(hud.empty());
    EXPECT_EQ(hud.back().text, name + " (0 0)\nH:100 A:0 Sp:0 (0%)");

    // The same name taken by a player already in the game.
    sim::Client& bob = player("bob");
    s.leave(target);
    const sim::InfoChange renamed = s.setInfo(bob, "name", p.text);
    // ReHLDS's full-width forms may make the name too long for a new value.
    const bool lengthened = name.size() > p.text.size();
    if (!lengthened || renamed == sim::InfoChange::Set) {
      ASSERT_EQ(renamed, sim::InfoChange::Set);
      s.command(alice, "kaz #2");
      EXPECT_EQ(chatOf(alice).back(), AsSentInChat("[KAZ] Setting view to '" + name + "'!\n"));
      s.setInfo(bob, "name", "bob");
    } else {
      EXPECT_EQ(renamed, sim::InfoChange::KeyOrValueTooLong);
      s.command(alice, "kaz #2");
    }

    s.leave(bob);
    EXPECT_EQ(chatOf(alice).back(), "[KAZ] Reset to normal! (Target disconnected from server)\n");
    s.join("bob");
    s.runFrame();
    expectHealthyAndWithinLimits();
    if (HasFailure()) break;
  }
  EXPECT_GT(accepted, 10) << "the table reaches the engine at every size it allows";
}

TEST_P(HostileInputTest, NamesTheGameSetsBeyondTheEnginesLimitsAreCutInChatAndHud) {
  populate();
  sim::Server& s = server();
  sim::Client& alice = player("alice");
  sim::Client& bob = player("bob");

  for (const Payload& p : Payloads()) {
    SCOPED_TRACE(p.what);
    // A game may give its players any name; only the engine's setinfo is bounded.
    bob.edict()->v.netname = s.engine().internString(p.text);
    const std::size_t before = chatOf(alice).size();

    s.command(alice, "kaz #2");
    s.wait(1.1f);

    const std::string text = "[KAZ] Setting view to '" + p.text + "'!\n";
    EXPECT_EQ(chatSince(alice, before), std::vector<std::string>{AsSentInChat(text)});
    const std::vector<sim::HudText> hud = s.hudOf(alice);
    ASSERT_FALSE(hud.empty());
    EXPECT_EQ(hud.back().text, (p.text + " (0 0)\nH:100 A:0 Sp:0 (0%)").substr(0, 490));
    s.command(alice, "kaz_back");
    expectHealthyAndWithinLimits();
    if (HasFailure()) break;
  }
}

TEST_P(HostileInputTest, UserInfoAndAccessVariablesDecideAccessAndBreakNothing) {
  populate();
  sim::Server& s = server();

  for (const Payload& p : Payloads()) {
    SCOPED_TRACE(p.what);
    struct Variant {
      const char* what;
      std::string key;       // kaz_setinfo
      std::string password;  // kaz_password
    };
    // Each payload serves once as the password under an ordinary key and once as the key for an
    // ordinary password.
    const Variant variants[] = {{"as the password", "_tgw_yq", p.text},
                                {"as the key", p.text, "pw"}};
    for (const Variant& v : variants) {
      SCOPED_TRACE(v.what);
      // The variables are set before the guest's user info, because the verdict on access is made
      // when user info reaches the game.
      s.setCvar("kaz_setinfo", v.key);
      s.setCvar("kaz_password", v.password);
      sim::Client& guest = s.join("guest");
      const sim::InfoChange change = s.setInfo(guest, v.key, v.password);
      // Other values at the same sizes change nothing about access.
      s.setInfo(guest, "model", p.text);
      s.setInfo(guest, "_hostile", p.text);
      s.runFrame();
      // An empty payload leaves the password or the key empty, and then everyone is served.
      // Otherwise the guest is served only if the engine accepted his entry: a 255-byte password
      // is too long for user info, so he cannot present it.
      const bool served = p.text.empty() || change == sim::InfoChange::Set;

      const sim::CommandResult r = s.command(guest, "kaz bob");

      EXPECT_EQ(r.reachedGame, !served) << sim::DescribeInfoChange(change);
      EXPECT_EQ(s.viewEntityOf(guest), served ? s.anchorOf(player("bob")) : guest.edict());
      // Frees the slot, so the next variant starts with a guest who has no earlier verdict or
      // watch.
      s.leave(guest);
      expectHealthyAndWithinLimits();
      // This leaves only the loop over variants; the same check after it ends the loop over
      // payloads.
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
}

KAZ_SERVER_TEST_BOTH_ENGINES(HostileInputTest);

}  // namespace
