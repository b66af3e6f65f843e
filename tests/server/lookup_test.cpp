// Whom "kaz ARG" makes a player watch: a name fragment (case-sensitive, the
// lowest index wins) or "#" and an entity index, as the engine splits the
// typed line into arguments.
#include <cstddef>
#include <string>
#include <vector>

#include "tests/server/server_test.h"

namespace {

struct LookupCase {
  const char* line;
  const char* watched;  // null: nothing happens and nothing is sent
};

int SlotOf(const std::string& joined) {
  const char* const order[] = {"alice", "Bob", "bob", "#hash", "bo b", "robo", "fresh"};
  for (int i = 0; i < 7; ++i) {
    if (joined == order[i]) return i + 1;
  }
  throw std::out_of_range(joined + " never joined");
}

class LookupTest : public ServerTest {
 protected:
  // 1 alice (who asks), 2 Bob, 3 bob, 4 #hash, 5 "bo b", 6 robo (a bot),
  // 7 fresh (joined, no frame yet, so no anchor), 8 empty.
  void populate() {
    sim::Server& s = start();
    for (const char* name : {"alice", "Bob", "bob", "#hash", "bo b"}) s.join(name);
    s.addBot("robo");
    s.runFrame();
    s.join("fresh");
  }
};

TEST_P(LookupTest, KazArgumentChoosesWhomToWatch) {
  populate();
  sim::Server& s = server();
  sim::Client& alice = s.client("alice");
  ASSERT_EQ(s.anchorOf(s.client("fresh")), nullptr);
  ASSERT_EQ(s.client("robo").index(), 6);

  const LookupCase cases[] = {
      // Name fragments: anywhere in the name, exact bytes, lowest index first.
      {"kaz alice", "alice"},
      {"kaz lic", "alice"},
      {"kaz ob", "Bob"},
      {"kaz b", "Bob"},
      {"kaz Bob", "Bob"},
      {"kaz bob", "bob"},
      {"kaz bo", "bob"},
      {"kaz BOB", nullptr},
      {"kaz oB", nullptr},
      {"kaz ash", "#hash"},
      {"kaz robo", "robo"},
      {"kaz fresh", nullptr},
      {"kaz zed", nullptr},
      // Index forms.
      {"kaz #1", "alice"},
      {"kaz #3", "bob"},
      {"kaz \"# 3\"", "bob"},
      {"kaz #3x", "bob"},
      {"kaz #+3", "bob"},
      {"kaz #4", "#hash"},
      {"kaz #6", "robo"},
      {"kaz #7", nullptr},
      {"kaz #8", nullptr},
      {"kaz #0", nullptr},
      {"kaz #-1", nullptr},
      {"kaz #99", nullptr},
      {"kaz #", nullptr},
      {"kaz #abc", nullptr},
      {"kaz #hash", nullptr},
      {"kaz #99999999999999999999", nullptr},
      {"kaz #4294967299", nullptr},
      {"kaz #-4294967293", nullptr},
      // The engine splits at blanks; quotes hold words together.
      {"kaz # 3", nullptr},
      {"kaz bob alice", "bob"},
      {"kaz zed bob", nullptr},
      {"kaz \"bo b\"", "bo b"},
      {"kaz bo b", "bob"},
      {"kaz \"bo b", "bo b"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.line);
    const std::size_t before = s.messagesTo(alice).size();

    const sim::CommandResult r = s.command(alice, c.line);

    EXPECT_FALSE(r.reachedGame);
    const std::vector<sim::Message> fresh(
        s.messagesTo(alice).begin() + static_cast<std::ptrdiff_t>(before),
        s.messagesTo(alice).end());
    if (c.watched == nullptr) {
      EXPECT_TRUE(fresh.empty()) << fresh.size() << " messages";
      EXPECT_EQ(s.viewEntityOf(alice), alice.edict());
      continue;
    }
    // Found by slot: ReHLDS gives "#hash" a full-width '#'.
    const sim::Client& target = s.engine().client(SlotOf(c.watched));
    ASSERT_NE(s.anchorOf(target), nullptr);
    EXPECT_EQ(s.viewEntityOf(alice), s.anchorOf(target)) << s.describe(s.viewEntityOf(alice));
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(fresh.front().text, "[KAZ] Setting view to '" + target.name() + "'!\n");
    s.command(alice, "kaz_back");
  }
}

KAZ_SERVER_TEST_BOTH_ENGINES(LookupTest);

}  // namespace
