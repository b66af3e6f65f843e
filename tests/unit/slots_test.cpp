// The slot table: index operations, a player's slot set-up and release, the
// resets at level start and end, and the table's bounds on big servers.
#include <string.h>

#include <algorithm>
#include <string>

#include "control/lookup.h"
#include "players/level.h"
#include "tests/unit/plugin_test.h"
#include "view/visibility.h"

namespace {

using unit::Call;

// An entity's player index: 1 to maxClients as the engine counts it, 0 for
// everything else; null is answered without asking the engine.
TEST_F(PluginTest, IndexOfAnEntityIsItsPlayerIndexOrZero) {
  // Validity is asserted only for null, the world and the first client; rows marked kNotChecked
  // test the index alone.
  enum Validity { kInvalid, kValid, kNotChecked };
  edict_t* prop = engine->CreateEntity("info_target");
  const struct {
    const char* what;
    edict_t* edict;
    int maxClients;
    int index;
    Validity validity;
  } cases[] = {
      {"null", nullptr, 8, 0, kInvalid},
      {"world", engine->Edict(0), 8, 0, kInvalid},
      {"first client", engine->Edict(1), 8, 1, kValid},
      {"client at maxClients", engine->Edict(8), 8, 8, kNotChecked},
      {"edict at maxClients + 1", engine->Edict(9), 8, 0, kNotChecked},
      {"an entity of the level", prop, 8, 0, kNotChecked},
      // maxClients is read at every call.
      {"edict 5 with maxClients 4", engine->Edict(5), 4, 0, kNotChecked},
      {"edict 5 with maxClients 6", engine->Edict(5), 6, 5, kNotChecked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The limit is changed in the live globals between rows. Edict 5 therefore maps to 0 under a
    // limit of 4 and to 5 under 6, which fails if EntityIndexOf works from a remembered limit.
    engine->Globals()->maxClients = c.maxClients;
    engine->ClearRecords();

    EXPECT_EQ(EntityIndexOf(c.edict), c.index);
    if (c.validity != kNotChecked) {
      EXPECT_EQ(IsValidEntity(c.edict), c.validity == kValid);
    }

    // The null row is also marked kInvalid, so this count covers both EntityIndexOf and
    // IsValidEntity: neither may reach the engine for null.
    if (c.edict == nullptr) {
      EXPECT_EQ(engine->TotalCalls(), 0);
    }
  }
}

// A player by index: outside 1 to maxClients null without asking the engine,
// inside it whatever the engine answers.
TEST_F(PluginTest, PlayerByIndexAsksTheEngineOnlyInTheClientRange) {
  // Index 8 is the last one in range here and 9 the first outside it, so the two rows pin the
  // upper bound from both sides.
  edict_t* present = engine->AddPlayer(8, "eight");
  const struct {
    int index;
    edict_t* player;
    bool asksEngine;
  } cases[] = {
      {0, nullptr, false},
      {-1, nullptr, false},
      {-2147483647 - 1, nullptr, false},
      {9, nullptr, false},
      {33, nullptr, false},
      {2147483647, nullptr, false},
      {8, present, true},
      {1, engine->PEntityOfEntIndex(1), true},  // a client edict without a player yet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    engine->ClearRecords();

    EXPECT_EQ(PlayerByIndex(c.index), c.player);

    // The whole list is compared, so an index in range must be asked for exactly once and
    // unchanged, and one out of range not at all.
    EXPECT_EQ(engine->EntityIndexRequests(),
              c.asksEngine ? std::vector<int>{c.index} : std::vector<int>{});
    if (!c.asksEngine) {
      EXPECT_EQ(engine->TotalCalls(), 0);
    }
  }
}

TEST_F(PluginTest, EnteringPlayerGetsAFreshSlot) {
  engine->SetTime(12.5f);
  edict_t* player = engine->AddPlayer(3, "carol");
  // The slot starts with leftover views, a 5 and a set jump flag, so the nulls and zeros expected
  // below can only come from the set-up.
  Slot(3) = PlayerSlot{0,    1, 1,       nullptr, engine->Edict(1), engine->Edict(1),
                       0.0f, 5, nullptr, nullptr, nullptr};

  EXPECT_EQ(engine->CallPre(&DLL_FUNCTIONS::pfnClientPutInServer, player), MRES_IGNORED);

  const PlayerSlot& slot = Slot(3);
  EXPECT_EQ(slot.connected, 1);
  // Judged by the user info the engine holds: no password is set, so open.
  EXPECT_EQ(slot.authorised, 1);
  EXPECT_EQ(slot.jumpHeld, 0);
  EXPECT_EQ(slot.anchor, nullptr);
  EXPECT_EQ(slot.viewAnchor, nullptr);
  EXPECT_EQ(slot.viewTarget, nullptr);
  EXPECT_EQ(slot.cycleIndex, 0);
  // Set-up puts the first text one second after the current time: 12.5 + 1 = 13.5. Both values are
  // exact in a float, so plain equality works.
  EXPECT_EQ(slot.nextInfoTime, 13.5f);
  EXPECT_TRUE(engine->Messages().empty());
  // The leftover view target is dropped without a view call; entering by itself neither switches a
  // view nor sends a message.
  EXPECT_TRUE(engine->Views().empty());
}

TEST_F(PluginTest, EnteringAgainInTheSameConnectionChangesNothing) {
  edict_t* player = Join(2, "bob");  // user info already granted access
  ASSERT_EQ(Slot(2).authorised, 1);
  edict_t* anchor = Slot(2).anchor;
  // A full copy is compared afterwards, so a second set-up shows up in whichever field it alters.
  // It would also release the anchor, which the flag check at the end catches.
  const PlayerSlot before = Slot(2);

  EXPECT_EQ(engine->CallPre(&DLL_FUNCTIONS::pfnClientPutInServer, player), MRES_IGNORED);

  EXPECT_TRUE(SameSlots(&Slot(2), &before));
  EXPECT_EQ(anchor->v.flags & FL_KILLME, 0);
}

TEST_F(PluginTest, EnteringNonPlayerSetsUpSlotZero) {
  engine->SetTime(4.0f);
  // All three have player index 0: no entity, the edict just past maxClients, and the world. Each
  // must end in slot 0 and not in a player's slot.
  for (edict_t* e : {static_cast<edict_t*>(nullptr), engine->Edict(9), engine->Edict(0)}) {
    SCOPED_TRACE(e == nullptr ? -1 : engine->IndexOfEdict(e));
    // Refilled in every round, because the round before leaves connected at 1 and the other fields
    // already reset.
    Slot(0) = PlayerSlot{0, 1, 1, nullptr, nullptr, nullptr, 0.0f, 4, nullptr, nullptr, nullptr};

    EXPECT_EQ(engine->CallPre(&DLL_FUNCTIONS::pfnClientPutInServer, e), MRES_IGNORED);

    EXPECT_EQ(Slot(0).connected, 1);
    // Unlike a real player, who is authorised when no password is set, slot 0 is never granted
    // access by the set-up.
    EXPECT_EQ(Slot(0).authorised, 0);
    EXPECT_EQ(Slot(0).jumpHeld, 0);
    EXPECT_EQ(Slot(0).cycleIndex, 0);
    EXPECT_EQ(Slot(0).nextInfoTime, 5.0f);
  }
  for (int i = 1; i < kSlotCount; ++i) EXPECT_EQ(Slot(i).connected, 0) << i;
}

TEST_F(PluginTest, SlotSetUpReleasesAnAnchorLeftInIt) {
  edict_t* player = engine->AddPlayer(4, "dave");
  edict_t* stale = engine->CreateEntity("func_wall");
  Slot(4).anchor = stale;

  // Called directly, not through the hook. The slot may still hold an anchor at this point, and
  // overwriting the handle without a release would leave that entity in the level with no slot
  // pointing to it.
  InitPlayerSlot(player);

  EXPECT_NE(stale->v.flags & FL_KILLME, 0);
  EXPECT_EQ(Slot(4).anchor, nullptr);
}

TEST_F(PluginTest, ReleasingWithoutAnAnchorDoesNothing) {
  ReleaseAnchor(5);
  EXPECT_EQ(engine->TotalCalls(), 0);
  EXPECT_EQ(Slot(5).anchor, nullptr);
}

TEST_F(PluginTest, ReleasingFlagsTheAnchorAndKeepsItsOtherFlags) {
  edict_t* anchor = engine->CreateEntity("func_wall");
  anchor->v.flags = 0x12;
  anchor->v.targetname = engine->AllocText("mark");
  Slot(5).anchor = anchor;
  // Creating the entity and allocating its name are engine calls too; they must not count in the
  // total checked at the end.
  engine->ClearRecords();

  ReleaseAnchor(5);

  // The kill flag is added to the bits already set, not assigned over them.
  EXPECT_EQ(anchor->v.flags, 0x12 | FL_KILLME);
  // Release also clears the class name and target name, so the flagged entity carries neither
  // while it waits to be freed.
  EXPECT_EQ(anchor->v.classname, 0);
  EXPECT_EQ(anchor->v.targetname, 0);
  EXPECT_EQ(Slot(5).anchor, nullptr);
  // The engine frees it; the plugin asks only whether it is valid.
  EXPECT_EQ(engine->TotalCalls(), engine->Count(Call::kEntOffsetOfPEntity));
}

TEST_F(PluginTest, ReleasingAnInvalidHandleLeavesEverything) {
  edict_t* world = engine->Edict(0);
  const int worldFlags = world->v.flags;
  const string_t worldClass = world->v.classname;
  // The world is edict 0, which IsValidEntity turns down although the pointer is not null.
  Slot(5).anchor = world;

  ReleaseAnchor(5);

  // The handle stays in the slot: validity is tested before anything is written, to the entity or
  // to the slot.
  EXPECT_EQ(Slot(5).anchor, world);
  EXPECT_EQ(world->v.flags, worldFlags);
  EXPECT_EQ(world->v.classname, worldClass);
}

TEST_F(PluginTest, LevelStartPrecachesTheSpriteAndResetsEverySlot) {
  Join(1, "alice");
  Join(2, "bob");
  Command(engine->Edict(1), {"kaz", "bob"});
  // Bob's held jump key gives slot 2 a set jumpHeld, the one field checked here that the level
  // start leaves alone.
  Jump(engine->Edict(2), true);
  edict_t* anchor = Slot(1).anchor;
  engine->SetTime(30.0f);
  engine->ClearRecords();

  engine->StartLevel();

  EXPECT_EQ(engine->Count(Call::kPrecacheModel), 1);
  for (int i = 0; i < kSlotCount; ++i) {
    SCOPED_TRACE(i);
    const PlayerSlot& slot = Slot(i);
    EXPECT_EQ(slot.connected, 0);
    EXPECT_EQ(slot.authorised, 0);
    EXPECT_EQ(slot.anchor, nullptr);
    EXPECT_EQ(slot.viewAnchor, nullptr);
    EXPECT_EQ(slot.viewTarget, nullptr);
    EXPECT_EQ(slot.cycleIndex, 0);
    // Compared with the clock as it reads after the level start, not with a fixed 31, so the check
    // holds whatever StartLevel does to the time.
    EXPECT_EQ(slot.nextInfoTime, engine->Globals()->time + 1.0f);
  }
  EXPECT_EQ(Slot(2).jumpHeld, 1);  // until his next slot set-up
  // Level start only forgets the handles. Flagging the entities is the job of the level end,
  // tested further down.
  EXPECT_EQ(anchor->v.flags & FL_KILLME, 0);
  EXPECT_EQ(engine->MetaGlobals()->mres, MRES_HANDLED);
  EXPECT_TRUE(engine->Messages().empty());
}

TEST_F(PluginTest, FirstThinkOfTheNewLevelCanSetTheSpriteModel) {
  // The order matters: the join makes the anchor, and making it sets the sprite model, which has
  // to be precached by then.
  engine->StartLevel();
  Join(1, "alice");
  EXPECT_EQ(engine->ModelCalls().size(), 1u);  // precached: no engine error
}

// The engine keeps the precached pointer all level: after a forced unload it
// must not point into the unmapped library.
TEST_F(PluginTest, SpriteIsPrecachedFromTheEnginesOwnCopy) {
  engine->ClearRecords();
  engine->StartLevel();
  Join(1, "alice");

  ASSERT_EQ(engine->PrecachePointers().size(), 1u);
  const char* precached = engine->PrecachePointers()[0];
  EXPECT_STREQ(precached, "sprites/laserdot.spr");
  // This tests where the pointer lies, not what it says; the text check above would also pass for
  // the plugin's own constant.
  EXPECT_TRUE(engine->InStringPool(precached));
  ASSERT_EQ(engine->ModelCalls().size(), 1u);
  EXPECT_EQ(engine->ModelCalls()[0].path, "sprites/laserdot.spr");
}

TEST_F(PluginTest, LevelEndFlagsAnchorsAndClearsEverySlotWhileOneWatchesAnother) {
  edict_t* a = Join(1, "alice");
  Join(2, "bob");
  Command(a, {"kaz", "bob"});
  Jump(a, true);
  // The handles are saved first because the level end sets the slots to null, after which the
  // anchors could not be reached through them.
  edict_t* anchors[] = {Slot(1).anchor, Slot(2).anchor};
  const PlayerSlot before = Slot(1);
  engine->ClearRecords();

  EXPECT_EQ(engine->CallPost(&DLL_FUNCTIONS::pfnServerDeactivate), MRES_HANDLED);

  for (edict_t* anchor : anchors) EXPECT_NE(anchor->v.flags & FL_KILLME, 0);
  for (int i = 0; i < kSlotCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Slot(i).connected, 0);
    EXPECT_EQ(Slot(i).authorised, 0);
    // Here jumpHeld is cleared as well, unlike at level start.
    EXPECT_EQ(Slot(i).jumpHeld, 0);
    EXPECT_EQ(Slot(i).anchor, nullptr);
    EXPECT_EQ(Slot(i).viewAnchor, nullptr);
    EXPECT_EQ(Slot(i).viewTarget, nullptr);
  }
  // The level end leaves the text time and the cycle position as they were; the next level start
  // resets both.
  EXPECT_EQ(Slot(1).nextInfoTime, before.nextInfoTime);
  EXPECT_EQ(Slot(1).cycleIndex, before.cycleIndex);
  EXPECT_TRUE(engine->Messages().empty());
  // The watcher has his own view back; bob watched nobody.
  ASSERT_EQ(engine->Views().size(), 1u);
  // Exactly one view call is expected, and it gives the watcher his own entity as view.
  EXPECT_EQ(engine->Views()[0].client, a);
  EXPECT_EQ(engine->Views()[0].view, a);
}

// A server set for more players than the table holds: indices above 32 map to
// slot 0 and are never scanned, so nothing reaches past the 33 slots.
class BigServerTest : public PluginTest, public ::testing::WithParamInterface<int> {
 protected:
  unit::Rig::Options EngineOptions() const override {
    unit::Rig::Options options;
    options.maxClients = GetParam();
    // Anchors leave a tenth of all edicts free: room for 32 beyond that.
    options.extraEntities = 256;
    return options;
  }

  // Gives 0 when nothing was asked, since max_element on an empty list returns the end, which must
  // not be dereferenced. As client indices start at 1, 0 can stand for no request.
  int HighestIndexAsked() const {
    const auto& asked = engine->EntityIndexRequests();
    return asked.empty() ? 0 : *std::max_element(asked.begin(), asked.end());
  }
};

TEST_P(BigServerTest, PlayersPastTheTableHaveNoIndex) {
  const int last = GetParam();
  edict_t* high = engine->AddPlayer(33, "high");
  // 32 is the last index with a slot of its own and 33 the first without, although the engine
  // counts both as clients.
  EXPECT_EQ(EntityIndexOf(engine->Edict(32)), 32);
  EXPECT_EQ(EntityIndexOf(high), 0);
  EXPECT_EQ(EntityIndexOf(engine->Edict(last)), 0);
  EXPECT_EQ(PlayerByIndex(33), nullptr);
  EXPECT_EQ(PlayerByIndex(last), nullptr);
  EXPECT_EQ(HighestIndexAsked(), 0);
}

TEST_P(BigServerTest, HooksForPlayersPastTheTableTouchOnlySlotZero) {
  const int last = GetParam();
  edict_t* low = Join(1, "low");
  edict_t* high = engine->AddPlayer(last, "high");
  PlayerSlot table[kSlotCount];
  // Taken after low has joined, so his filled slot is part of what must stay unchanged.
  memcpy(table, g_playerSlots, sizeof table);

  engine->CallPre(&DLL_FUNCTIONS::pfnClientPutInServer, high);
  EXPECT_EQ(Slot(0).connected, 1);
  memcpy(&table[0], &Slot(0), sizeof table[0]);

  // One after another, high goes through the user info, think, jump, command, packet and
  // disconnect paths. Each has to cope with player index 0.
  UserInfo(high, "\\name\\high");
  Think(high);
  Jump(high, true);
  Command(high, {"kaz", "low"});
  entity_state_t state{};
  engine->AddToFullPack(&state, low, high, 1);
  engine->CallPost(&DLL_FUNCTIONS::pfnClientDisconnect, high);

  // Compares slots 1 to 32; slot 0 is left out because the hooks may write there.
  EXPECT_TRUE(SameSlots(&Slot(1), &table[1], kSlotCount - 1));
  // The records were not cleared after the join, so low's anchor counts as the one. High's think
  // makes none, since the post-think hook skips the view update for index 0.
  EXPECT_EQ(engine->Count(unit::Call::kCreateNamedEntity), 1);  // low's anchor only
  EXPECT_TRUE(engine->Views().empty());
  (void)low;
}

TEST_P(BigServerTest, ScansStopAtTheLastSlotOfTheTable) {
  edict_t* watcher = Join(1, "watcher");
  // Every slot from 1 to 32 is taken, so a scan finds no gap to stop at and has to end at the
  // table's limit.
  for (int i = 2; i <= 32; ++i) Join(i, ("p" + std::to_string(i)).c_str());
  edict_t* beyond = engine->AddPlayer(33, "beyond");
  engine->ClearRecords();

  EXPECT_EQ(FindTargetPlayer("beyond"), nullptr);
  EXPECT_EQ(FindTargetPlayer("#33"), nullptr);
  Command(watcher, {"kaz", "p32"});
  // Choosing a target by name also moves the cycle position to his index, and the next jump walks
  // on from there.
  EXPECT_EQ(Slot(1).cycleIndex, 32);
  Jump(watcher, true);  // from 32 the walk wraps to 1, never to 33
  // Index 1 is the watcher himself: the walk does not skip him.
  EXPECT_EQ(Slot(1).cycleIndex, 1);
  entity_state_t state{};
  engine->AddToFullPack(&state, beyond, watcher, 1);
  engine->CallPost(&DLL_FUNCTIONS::pfnClientDisconnect, engine->Edict(32));

  // The records were cleared after the joins, so this bound covers both searches, the command, the
  // jump, the packet and the disconnect together.
  EXPECT_LE(HighestIndexAsked(), 32);
}

// Both limits exceed the 32 player slots, 40 by a little and 1000 by far; each test above runs
// once with either.
INSTANTIATE_TEST_SUITE_P(MaxClients, BigServerTest, ::testing::Values(40, 1000));

}  // namespace
