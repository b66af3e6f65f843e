// Which player a "kaz" argument names: a fragment of his name, or "#" and his
// entity index.
#include <string>

#include "control/lookup.h"
#include "tests/unit/plugin_test.h"

namespace {

using unit::Call;

// Eight clients whose names overlap, so that search order and case decide the match: "bob" occurs
// in bobby and xbob, while "Bob" differs from it only by case. Slots 6 and 7 are incomplete in two
// ways, one without an anchor and one unknown to the plugin.
class LookupTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    Join(1, "alice");
    Join(2, "Bob");
    Join(3, "bobby");
    Join(4, "#hash");
    Join(5, "xbob");
    // Entered, but has had no think yet: no anchor.
    engine->CallPre(&DLL_FUNCTIONS::pfnClientPutInServer, engine->AddPlayer(6, "fresh"));
    // Known to the engine, not set up in the plugin.
    engine->AddPlayer(7, "ghost");
    // Two UTF-8 bytes at the front and 0xFF, which is never valid UTF-8, at the end: names are
    // matched as plain bytes.
    Join(8, "\xC3\xA9lise\xFF");
    engine->ClearRecords();
  }
};

struct LookupCase {
  const char* what;
  std::string text;
  int player;  // 0: nobody
};

// A leading "#" makes the rest a number: blanks are skipped, one sign may follow, and digits count
// up to the first other character. Without it the text is a fragment, tried on the names from
// index 1 upwards.
TEST_F(LookupTest, LookupFollowsTheRules) {
  const LookupCase cases[] = {
      {"fragment inside a name", "lic", 1},
      {"case-sensitive: bob is not Bob", "bob", 3},
      {"case-sensitive: Bob", "Bob", 2},
      {"lowest index wins", "o", 2},
      {"whole name", "xbob", 5},
      {"fragment longer than every name", "bobby!", 0},
      {"no such name", "zed", 0},
      {"empty text matches the first connected player", "", 1},
      {"player known to the engine only", "ghost", 0},
      {"player without anchor", "fresh", 6},
      {"index", "#3", 3},
      {"index with plus sign", "#+3", 3},
      {"index after blanks, digits then letters", "# 3x", 3},
      {"index after a tab", "#\t3", 3},
      {"index followed by letters", "#3x", 3},
      {"index of the last client", "#8", 8},
      {"index of the player without anchor", "#6", 6},
      {"index of a player not set up", "#7", 0},
      {"index 0", "#0", 0},
      {"negative index", "#-3", 0},
      {"index past maxClients", "#9", 0},
      {"hash alone", "#", 0},
      {"hash and letters", "#hash", 0},
      {"hash and a lone sign", "#-", 0},
      {"sign then blank", "#+ 3", 0},
      {"largest int", "#2147483647", 0},
      {"smallest int", "#-2147483648", 0},
      {"2^32 + 3 must not wrap to 3", "#4294967299", 0},
      {"-(2^32) + 3 must not wrap to 3", "#-4294967293", 0},
      {"twenty digits", "#99999999999999999999", 0},
      {"a later part of a name with a hash", "hash", 4},
      {"hash later in the text is a name fragment", "x#", 0},
      {"bytes above 0x7F", "\xC3\xA9", 8},
      {"byte 0xFF", "\xFF", 8},
      {"byte 0x80 alone", "\x80", 0},
      {"printf conversions", "%s%n%x", 0},
      {"4096 characters", std::string(4096, 'b'), 0},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.what);
    edict_t* expected = c.player == 0 ? nullptr : engine->Edict(c.player);

    EXPECT_EQ(FindTargetPlayer(c.text.c_str()), expected);
    // Slot 6 has no anchor, so for "fresh" and "#6" the player is found and the anchor is still
    // null.
    EXPECT_EQ(FindTargetAnchor(c.text.c_str()), c.player == 0 ? nullptr : Slot(c.player).anchor);
  }
  // Holds over all cases together: no text, however large its number, may lead to a request
  // outside clients 1 to 8.
  for (int index : engine->EntityIndexRequests()) {
    EXPECT_TRUE(index >= 1 && index <= 8) << index;
  }
}

TEST_F(LookupTest, NullTextMatchesNobodyWithoutAskingTheEngine) {
  EXPECT_EQ(FindTargetPlayer(nullptr), nullptr);
  EXPECT_EQ(FindTargetAnchor(nullptr), nullptr);
  // Null returns at once, unlike the empty text, which searches and matches the first connected
  // player.
  EXPECT_EQ(engine->TotalCalls(), 0);
}

TEST_F(LookupTest, PlayerWithoutAnchorIsFoundButHasNoAnchor) {
  EXPECT_EQ(FindTargetPlayer("fresh"), engine->Edict(6));
  EXPECT_EQ(FindTargetAnchor("fresh"), nullptr);
  ASSERT_NE(Slot(3).anchor, nullptr);
  // The search stops at the match: it does not go on to the next bob.
  Slot(3).anchor = nullptr;
  EXPECT_EQ(FindTargetAnchor("bob"), nullptr);
}

TEST_F(LookupTest, IndexOutsideTheClientsNeverReachesTheEngine) {
  // 4294967299 is 2^32 + 3. Cut to 32 bits it would be 3, a valid client, and the engine would be
  // asked.
  for (const char* text : {"#0", "#-1", "#9", "#4294967299", "#", "#abc"}) {
    FindTargetPlayer(text);
  }
  EXPECT_EQ(engine->Count(Call::kPEntityOfEntIndex), 0);
}

TEST_F(LookupTest, FreeClientEdictIsSkipped) {
  // The engine answers null for a free edict even inside the client range.
  engine->Edict(2)->free = 1;
  // With Bob's edict free, the search for "o" goes on to bobby. An index names one slot only, so
  // "#2" finds nobody.
  EXPECT_EQ(FindTargetPlayer("o"), engine->Edict(3));
  EXPECT_EQ(FindTargetPlayer("#2"), nullptr);
  engine->Edict(2)->free = 0;
}

}  // namespace
