// Each fresh press of jump moves a watcher on to the next connected player.
#include <string.h>

#include <string>
#include <vector>

#include "tests/unit/plugin_test.h"

namespace {

using unit::Call;

class CyclingTest : public PluginTest {
 protected:
  // Joins player 1 and has him watch the given index. Any other target must have joined before
  // this call, or the command finds nobody; index 1 makes him watch himself.
  edict_t* WatcherOf(int targetIndex) {
    edict_t* watcher = Join(1, "watcher");
    Command(watcher, {"kaz", "#" + std::to_string(targetIndex)});
    engine->ClearRecords();
    return watcher;
  }

  // A fresh engine and plugin, for the next case of a table.
  void Restart() {
    TearDown();
    SetUp();
  }

  // Takes the texts of all messages, whoever they are for, so a message to the wrong player shows
  // up as an extra entry.
  std::vector<std::string> Chat() const {
    std::vector<std::string> texts;
    for (const unit::Message& m : engine->Messages()) texts.push_back(m.Text());
    return texts;
  }
};

// The button state before and after a movement command gives four cases, and only up to down moves
// the view. MRES_HANDLED marks that fresh press.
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
    // Both values are set by hand for each case. With only players 1 and 2 present, a move from
    // index 2 wraps round to 1, which is the change checked below.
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
  // Five commands with the button down make one press, which moves from 2 to 3. After the release
  // the next press finds 4 to 8 empty and wraps to 1, so there are two view changes in all.
  for (int i = 0; i < 5; ++i) Jump(watcher, true);
  EXPECT_EQ(Slot(1).cycleIndex, 3);
  Jump(watcher, false);
  Jump(watcher, true);
  EXPECT_EQ(Slot(1).cycleIndex, 1);
  EXPECT_EQ(engine->Views().size(), 2u);
}

// The result reports a fresh press even though there is no view to move, and the button is still
// noted as held.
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

// Following the button without access keeps its state true: a player authorised again while
// holding jump has not made a fresh press.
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
  // The slot starts out unauthorised, so even this fresh press is answered with MRES_IGNORED.
  EXPECT_EQ(Slot(3).authorised, 0);
  EXPECT_EQ(Slot(3).jumpHeld, 1);
  // Set up at 6.0, the slot gets its first info time one second later. The anchor is left for a
  // think to make, hence no creation.
  EXPECT_EQ(Slot(3).nextInfoTime, 7.0f);
  EXPECT_EQ(engine->Count(Call::kCreateNamedEntity), 0);
}

// How the walk from a watcher's position finds the next stop. The watcher
// is player 1; every press is followed by a release.
TEST_F(CyclingTest, WalkFindsTheNextStop) {
  // Three stages of arrival: joined with an anchor, present in the engine with a slot not set up,
  // and entered but without an anchor because no think has happened.
  enum Kind { kJoined, kEngineOnly, kNoAnchor };
  struct Player {
    int index;
    Kind kind;
  };
  // What one press should lead to. The index and the player watched can differ: {3, 2, false}
  // means the walk reached 3 while the view stayed on 2.
  struct Stop {
    int cycleIndex;
    int target;  // the player watched after the press
    bool viewMoves;
  };
  const struct {
    const char* what;
    std::vector<Player> others;
    int watches;
    std::vector<Stop> stops;
  } cases[] = {
      // 3 to 8 are empty: the walk wraps to 1.
      {"wraps past maxClients and stops at the watcher himself",
       {{2, kJoined}},
       2,
       {{1, 1, true}, {2, 2, true}}},
      {"the only player stops at himself at every press",
       {},
       1,
       {{1, 1, true}, {1, 1, true}, {1, 1, true}}},
      {"the step from maxClients goes to one", {{8, kJoined}}, 8, {{1, 1, true}}},
      {"a player at maxClients is a stop", {{7, kJoined}, {8, kJoined}}, 7, {{8, 8, true}}},
      {"players not set up are walked over",
       {{2, kJoined}, {3, kEngineOnly}, {4, kJoined}},
       2,
       {{4, 4, true}}},
      {"a stop without anchor only moves the index",
       {{2, kJoined}, {3, kNoAnchor}, {4, kJoined}},
       2,
       {{3, 2, false}, {4, 4, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is already fresh for the first case; later ones need a new engine so that
    // earlier players do not become stops.
    if (&c != &cases[0]) Restart();
    for (const Player& p : c.others) {
      const std::string name = "p" + std::to_string(p.index);
      if (p.kind == kJoined) Join(p.index, name.c_str());
      if (p.kind == kEngineOnly) engine->AddPlayer(p.index, name.c_str());
      if (p.kind == kNoAnchor) {
        engine->CallPre(&DLL_FUNCTIONS::pfnClientPutInServer,
                        engine->AddPlayer(p.index, name.c_str()));
      }
    }
    edict_t* watcher = WatcherOf(c.watches);
    ASSERT_EQ(Slot(1).cycleIndex, c.watches);
    for (const Stop& stop : c.stops) {
      SCOPED_TRACE("stop at " + std::to_string(stop.cycleIndex));
      const std::string name = stop.target == 1 ? "watcher" : "p" + std::to_string(stop.target);

      EXPECT_EQ(Jump(watcher, true), MRES_HANDLED);

      EXPECT_EQ(Slot(1).cycleIndex, stop.cycleIndex);
      // At a stop without an anchor these keep the old target and view, yet the index has moved.
      // The next press therefore goes on from 3 to 4 instead of meeting 3 again and again.
      EXPECT_EQ(Slot(1).viewTarget, engine->Edict(stop.target));
      EXPECT_EQ(Slot(1).viewAnchor, Slot(stop.target).anchor);
      if (stop.viewMoves) {
        EXPECT_EQ(Chat(), std::vector<std::string>{"[KAZ] Setting view to '" + name + "'!\n"});
        ASSERT_EQ(engine->Views().size(), 1u);
        EXPECT_EQ(engine->Views()[0].view, Slot(stop.target).anchor);
        ASSERT_EQ(engine->Messages().size(), 1u);
        EXPECT_LT(engine->Messages()[0].sequence, engine->Views()[0].sequence);
      } else {
        EXPECT_TRUE(engine->Messages().empty());
        EXPECT_TRUE(engine->Views().empty());
      }
      // The walk may ask the engine only for real player indexes: it has to wrap from 8 to 1
      // without trying 9 or 0.
      for (int index : engine->EntityIndexRequests())
        EXPECT_TRUE(index >= 1 && index <= 8) << index;
      // Without the release the next press would count as held and move nothing.
      Jump(watcher, false);
      engine->ClearRecords();
    }
  }
}

TEST_F(CyclingTest, MovementCommandIsNeverChanged) {
  Join(2, "two");
  edict_t* watcher = WatcherOf(2);
  usercmd_t cmd;
  // Filling the whole structure with a known byte gives every field a value, so a write to any of
  // them shows in the comparison.
  memset(&cmd, 0x3C, sizeof cmd);
  // Jump is combined with other button bits: it has to be recognised among them, and they have to
  // survive.
  cmd.buttons = IN_JUMP | 0x401;
  const usercmd_t before = cmd;

  engine->CallPre(&DLL_FUNCTIONS::pfnCmdStart, static_cast<const edict_t*>(watcher),
                  static_cast<const usercmd_t*>(&cmd), 7u);

  // Shows that the command was really acted on; an ignored command would leave the structure
  // unchanged without proving anything.
  ASSERT_EQ(engine->Views().size(), 1u);  // the press moved the view
  EXPECT_EQ(memcmp(&cmd, &before, sizeof cmd), 0);
}

TEST_F(CyclingTest, MovementOfANonPlayerIsIgnored) {
  edict_t* prop = engine->CreateEntity("info_target");
  for (edict_t* e : {static_cast<edict_t*>(nullptr), engine->Edict(0), prop}) {
    EXPECT_EQ(Jump(e, true), MRES_IGNORED);
  }
  // Slot 0 is included, since a null or world edict taken for a player would note its button
  // there.
  for (int i = 0; i < kSlotCount; ++i) EXPECT_EQ(Slot(i).jumpHeld, 0) << i;
}

}  // namespace
