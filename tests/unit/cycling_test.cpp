// Each fresh press of jump moves a watcher on to the next connected player.
#include <string.h>

#include <string>
#include <vector>

#include "tests/unit/plugin_test.h"

namespace {

using fake::Call;

class CyclingTest : public PluginTest {
 protected:
  edict_t* WatcherOf(int targetIndex) {
    edict_t* watcher = Join(1, "watcher");
    Command(watcher, {"kaz", "#" + std::to_string(targetIndex)});
    engine->ClearRecords();
    return watcher;
  }

  std::vector<std::string> Chat() const {
    std::vector<std::string> texts;
    for (const fake::Message& m : engine->Messages()) texts.push_back(m.Text());
    return texts;
  }
};

TEST_F(CyclingTest, OnlyAFreshPressMovesTheView) {
  const struct {
    int heldBefore;
    bool pressed;
    int heldAfter;
    bool moves;
    META_RES result;
  } cases[] = {
      {0, false, 0, false, MRES_IGNORED},  // idle
      {0, true, 1, true, MRES_HANDLED},    // fresh press
      {1, true, 1, false, MRES_IGNORED},   // held
      {1, false, 0, false, MRES_IGNORED},  // released
  };
  Join(2, "two");
  edict_t* watcher = WatcherOf(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.heldBefore) + (c.pressed ? " pressed" : " up"));
    Slot(1).jumpHeld = c.heldBefore;
    Slot(1).cycleIndex = 2;
    engine->ClearRecords();

    EXPECT_EQ(Jump(watcher, c.pressed), c.result);

    EXPECT_EQ(Slot(1).jumpHeld, c.heldAfter);
    EXPECT_EQ(engine->Views().size(), c.moves ? 1u : 0u);
    EXPECT_EQ(Slot(1).cycleIndex, c.moves ? 1 : 2);
  }
}

TEST_F(CyclingTest, HeldButtonCountsOnceUntilReleased) {
  Join(2, "two");
  Join(3, "three");
  edict_t* watcher = WatcherOf(2);
  for (int i = 0; i < 5; ++i) Jump(watcher, true);
  EXPECT_EQ(Slot(1).cycleIndex, 3);
  Jump(watcher, false);
  Jump(watcher, true);
  EXPECT_EQ(Slot(1).cycleIndex, 1);
  EXPECT_EQ(engine->Views().size(), 2u);
}

TEST_F(CyclingTest, FreshPressWhileWatchingNobodyChangesNothing) {
  edict_t* player = Join(1, "alone");
  Join(2, "two");
  const PlayerSlot before = Slot(1);
  engine->ClearRecords();

  EXPECT_EQ(Jump(player, true), MRES_HANDLED);

  EXPECT_EQ(Slot(1).jumpHeld, 1);
  EXPECT_EQ(Slot(1).cycleIndex, before.cycleIndex);
  EXPECT_EQ(Slot(1).viewTarget, nullptr);
  EXPECT_TRUE(engine->Views().empty());
  EXPECT_TRUE(engine->Messages().empty());
}

TEST_F(CyclingTest, UnauthorisedPressIsIgnoredButTheButtonIsFollowed) {
  Join(2, "two");
  edict_t* watcher = WatcherOf(2);
  Slot(1).authorised = 0;

  EXPECT_EQ(Jump(watcher, true), MRES_IGNORED);
  EXPECT_EQ(Slot(1).jumpHeld, 1);
  EXPECT_EQ(Jump(watcher, false), MRES_IGNORED);
  EXPECT_EQ(Slot(1).jumpHeld, 0);
  EXPECT_EQ(Slot(1).cycleIndex, 2);
  EXPECT_TRUE(engine->Views().empty());
}

TEST_F(CyclingTest, FirstMovementCommandSetsUpTheSlotAndOnlyNotesTheButton) {
  engine->SetTime(6.0f);
  edict_t* player = engine->AddPlayer(3, "newcomer");

  EXPECT_EQ(Jump(player, true), MRES_IGNORED);

  EXPECT_EQ(Slot(3).connected, 1);
  EXPECT_EQ(Slot(3).authorised, 0);
  EXPECT_EQ(Slot(3).jumpHeld, 1);
  EXPECT_EQ(Slot(3).nextInfoTime, 7.0f);
  EXPECT_EQ(engine->Count(Call::kCreateNamedEntity), 0);
}

TEST_F(CyclingTest, WalkWrapsPastMaxClientsAndStopsAtTheWatcherHimself) {
  Join(2, "two");
  edict_t* watcher = WatcherOf(2);

  EXPECT_EQ(Jump(watcher, true), MRES_HANDLED);

  // 3 to 8 are empty: the walk wraps to 1.
  EXPECT_EQ(Slot(1).cycleIndex, 1);
  EXPECT_EQ(Slot(1).viewTarget, watcher);
  EXPECT_EQ(Slot(1).viewAnchor, Slot(1).anchor);
  EXPECT_EQ(Chat(), std::vector<std::string>{"[KAZ] Setting view to 'watcher'!\n"});
  ASSERT_EQ(engine->Views().size(), 1u);
  EXPECT_EQ(engine->Views()[0].view, Slot(1).anchor);
  EXPECT_LT(engine->Messages()[0].sequence, engine->Views()[0].sequence);

  Jump(watcher, false);
  Jump(watcher, true);
  EXPECT_EQ(Slot(1).cycleIndex, 2);
  EXPECT_EQ(Slot(1).viewAnchor, Slot(2).anchor);
  for (int index : engine->EntityIndexRequests()) EXPECT_TRUE(index >= 1 && index <= 8) << index;
}

TEST_F(CyclingTest, OnlyPlayerStopsAtHimselfAtEveryPress) {
  edict_t* watcher = WatcherOf(1);
  for (int i = 0; i < 3; ++i) {
    Jump(watcher, true);
    Jump(watcher, false);
  }
  EXPECT_EQ(Chat(), std::vector<std::string>(3, "[KAZ] Setting view to 'watcher'!\n"));
  EXPECT_EQ(Slot(1).viewTarget, watcher);
}

TEST_F(CyclingTest, StepFromMaxClientsGoesToOne) {
  Join(8, "eight");
  edict_t* watcher = WatcherOf(8);
  ASSERT_EQ(Slot(1).cycleIndex, 8);
  Jump(watcher, true);
  EXPECT_EQ(Slot(1).cycleIndex, 1);
}

TEST_F(CyclingTest, PlayerAtMaxClientsIsAStop) {
  Join(7, "seven");
  Join(8, "eight");
  edict_t* watcher = WatcherOf(7);
  Jump(watcher, true);
  EXPECT_EQ(Slot(1).cycleIndex, 8);
  EXPECT_EQ(Slot(1).viewTarget, engine->Edict(8));
}

TEST_F(CyclingTest, PlayersNotSetUpAreWalkedOver) {
  Join(2, "two");
  engine->AddPlayer(3, "ghost");  // known to the engine only
  Join(4, "four");
  edict_t* watcher = WatcherOf(2);
  Jump(watcher, true);
  EXPECT_EQ(Slot(1).cycleIndex, 4);
  EXPECT_EQ(Slot(1).viewTarget, engine->Edict(4));
}

TEST_F(CyclingTest, StopWithoutAnchorOnlyMovesTheIndex) {
  Join(2, "two");
  engine->CallPre(&DLL_FUNCTIONS::pfnClientPutInServer, engine->AddPlayer(3, "fresh"));
  Join(4, "four");
  edict_t* watcher = WatcherOf(2);

  EXPECT_EQ(Jump(watcher, true), MRES_HANDLED);
  EXPECT_EQ(Slot(1).cycleIndex, 3);
  EXPECT_EQ(Slot(1).viewTarget, engine->Edict(2));
  EXPECT_EQ(Slot(1).viewAnchor, Slot(2).anchor);
  EXPECT_TRUE(engine->Messages().empty());
  EXPECT_TRUE(engine->Views().empty());

  Jump(watcher, false);
  Jump(watcher, true);
  EXPECT_EQ(Slot(1).cycleIndex, 4);
  EXPECT_EQ(Slot(1).viewTarget, engine->Edict(4));
}

TEST_F(CyclingTest, MovementCommandIsNeverChanged) {
  Join(2, "two");
  edict_t* watcher = WatcherOf(2);
  usercmd_t cmd;
  memset(&cmd, 0x3C, sizeof cmd);
  cmd.buttons = IN_JUMP | 0x401;
  const usercmd_t before = cmd;

  engine->CallPre(&DLL_FUNCTIONS::pfnCmdStart, static_cast<const edict_t*>(watcher),
                  static_cast<const usercmd_t*>(&cmd), 7u);

  ASSERT_EQ(engine->Views().size(), 1u);  // the press moved the view
  EXPECT_EQ(memcmp(&cmd, &before, sizeof cmd), 0);
}

TEST_F(CyclingTest, MovementOfANonPlayerIsIgnored) {
  edict_t* prop = engine->CreateEntity("info_target");
  for (edict_t* e : {static_cast<edict_t*>(nullptr), engine->Edict(0), prop}) {
    EXPECT_EQ(Jump(e, true), MRES_IGNORED);
  }
  for (int i = 0; i < kSlotCount; ++i) EXPECT_EQ(Slot(i).jumpHeld, 0) << i;
}

}  // namespace
