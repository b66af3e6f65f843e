// A player leaves: whoever watched him gets his own view back, and his slot
// is freed.
#include <string.h>

#include <string>
#include <vector>

#include "tests/unit/plugin_test.h"

namespace {

const char kTargetLeft[] = "[KAZ] Reset to normal! (Target disconnected from server)\n";

// Five joined players, p1 to p5, from whom each test picks watchers, targets and the one who
// leaves.
class DisconnectTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    for (int i = 1; i <= 5; ++i) players[i] = Join(i, ("p" + std::to_string(i)).c_str());
    engine->ClearRecords();
  }

  // Runs the hook that comes after the game's own disconnect handling, which is where the plugin
  // cleans up.
  META_RES Leave(edict_t* leaver) {
    return engine->CallPost(&DLL_FUNCTIONS::pfnClientDisconnect, leaver);
  }

  // Indexed by player number, so element 0 stays null.
  edict_t* players[6] = {};
};

TEST_F(DisconnectTest, WatchersOfTheLeaverGetTheirOwnViewLowerIndexFirst) {
  // Player 3 starts watching before player 1, so the order found below can come only from the slot
  // indexes, not from who began first.
  Command(players[3], {"kaz", "#2"});
  Command(players[1], {"kaz", "#2"});
  Command(players[4], {"kaz", "#5"});
  // Fetched now because leaving clears the slot's pointer, while the entity's flags are still to
  // be checked.
  edict_t* anchor = Slot(2).anchor;
  engine->ClearRecords();

  EXPECT_EQ(Leave(players[2]), MRES_IGNORED);

  const auto& messages = engine->Messages();
  const auto& views = engine->Views();
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_EQ(views.size(), 3u);
  // Watcher 1: message, then view; then watcher 3; then the leaver's own view.
  EXPECT_EQ(messages[0].to, players[1]);
  EXPECT_EQ(messages[0].Text(), kTargetLeft);
  EXPECT_EQ(views[0].client, players[1]);
  EXPECT_EQ(views[0].view, players[1]);
  EXPECT_EQ(messages[1].to, players[3]);
  EXPECT_EQ(views[1].client, players[3]);
  EXPECT_EQ(views[1].view, players[3]);
  EXPECT_EQ(views[2].client, players[2]);
  EXPECT_EQ(views[2].view, players[2]);
  EXPECT_LT(messages[0].sequence, views[0].sequence);
  EXPECT_LT(views[0].sequence, messages[1].sequence);
  for (int i : {1, 3}) {
    EXPECT_EQ(Slot(i).viewAnchor, nullptr) << i;
    EXPECT_EQ(Slot(i).viewTarget, nullptr) << i;
    // Only the view is undone; the index stays where kaz put it.
    EXPECT_EQ(Slot(i).cycleIndex, 2) << i;
  }
  EXPECT_EQ(Slot(4).viewTarget, players[5]);  // watches someone else
  // The leaver's anchor is marked for the engine to remove, not freed on the spot.
  EXPECT_NE(anchor->v.flags & FL_KILLME, 0);
}

TEST_F(DisconnectTest, LeaversSlotIsClearedButKeepsItsCounters) {
  Command(players[2], {"kaz", "#3"});
  Jump(players[2], true);  // walks on to 4 and keeps the button down
  // A copy, since the slot itself is about to change; it supplies the info time that has to
  // survive.
  const PlayerSlot before = Slot(2);
  ASSERT_EQ(before.cycleIndex, 4);

  Leave(players[2]);

  const PlayerSlot& slot = Slot(2);
  EXPECT_EQ(slot.connected, 0);
  EXPECT_EQ(slot.authorised, 0);
  EXPECT_EQ(slot.anchor, nullptr);
  EXPECT_EQ(slot.viewAnchor, nullptr);
  EXPECT_EQ(slot.viewTarget, nullptr);
  EXPECT_EQ(slot.jumpHeld, 1);
  EXPECT_EQ(slot.nextInfoTime, before.nextInfoTime);
  EXPECT_EQ(slot.cycleIndex, 4);
  EXPECT_EQ(Slot(4).connected, 1);  // the one he watched stays
}

// He is both leaver and watcher, but counts only as the leaver: one view change for himself and no
// message about his target.
TEST_F(DisconnectTest, SelfWatcherLeavingGetsNoMessage) {
  Command(players[3], {"kaz", "p3"});
  engine->ClearRecords();

  EXPECT_EQ(Leave(players[3]), MRES_IGNORED);

  EXPECT_TRUE(engine->Messages().empty());
  ASSERT_EQ(engine->Views().size(), 1u);
  EXPECT_EQ(engine->Views()[0].client, players[3]);
  EXPECT_EQ(Slot(3).viewTarget, nullptr);
  EXPECT_EQ(Slot(3).connected, 0);
}

TEST_F(DisconnectTest, WatcherWhoseEntityIsGoneIsLeftAlone) {
  Command(players[1], {"kaz", "#2"});
  const PlayerSlot before = Slot(1);
  // Player 1 still watches the leaver, but with no entity to address, his slot must be passed over
  // whole, including the pointers to his target and view.
  engine->Edict(1)->free = 1;  // the engine answers null for his index
  engine->ClearRecords();

  Leave(players[2]);

  EXPECT_TRUE(SameSlots(&Slot(1), &before));
  EXPECT_TRUE(engine->Messages().empty());
  ASSERT_EQ(engine->Views().size(), 1u);  // the leaver's own only
  engine->Edict(1)->free = 0;
}

// A null leaver equals the null target of everyone who watches nobody. Without a guard, all five
// players would be told that their target had left.
TEST_F(DisconnectTest, NullLeaverTouchesNoWatcherAndSetsNoView) {
  // Null maps to slot 0. Marking it connected makes it visible that this slot is the one cleared.
  Slot(0).connected = 1;
  PlayerSlot table[kSlotCount];
  memcpy(table, g_playerSlots, sizeof table);

  EXPECT_EQ(Leave(nullptr), MRES_IGNORED);

  // Everyone watching nobody has a null target: none of them may be "restored".
  EXPECT_TRUE(engine->Messages().empty());
  EXPECT_TRUE(engine->Views().empty());
  // Slots from 1 on must be unchanged; slot 0 is left out because it is meant to change.
  EXPECT_TRUE(SameSlots(&Slot(1), &table[1], kSlotCount - 1));
  EXPECT_EQ(Slot(0).connected, 0);
}

TEST_F(DisconnectTest, LeaverWithoutPlayerIndexGetsNoViewChange) {
  edict_t* prop = engine->CreateEntity("info_target");
  for (edict_t* e : {engine->Edict(0), prop}) {
    engine->ClearRecords();
    EXPECT_EQ(Leave(e), MRES_IGNORED);
    // A view change for a non-client ends a real server.
    EXPECT_TRUE(engine->Views().empty());
  }
  // An edict that is no player must not free the slot of anyone who is.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(Slot(i).connected, 1) << i;
}

TEST_F(DisconnectTest, BotWatcherIsResetWithoutAChatText) {
  edict_t* bot = Join(6, "bot", true);
  Command(bot, {"kaz", "#2"});
  ASSERT_EQ(Slot(6).viewTarget, players[2]);
  engine->ClearRecords();

  Leave(players[2]);

  // The bot is sent no text, but his target is still cleared and his view set back, ahead of the
  // leaver's own view change.
  EXPECT_TRUE(engine->Messages().empty());
  EXPECT_EQ(Slot(6).viewTarget, nullptr);
  ASSERT_EQ(engine->Views().size(), 2u);
  EXPECT_EQ(engine->Views()[0].client, bot);
}

}  // namespace
