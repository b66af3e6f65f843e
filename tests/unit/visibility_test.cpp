// What each client's packet holds: no anchor but the one he views through,
// that one without a model, and never the player he watches.
#include <string>

#include "tests/unit/plugin_test.h"

namespace {

// The people in the packet tests.
enum Who { kWatcher, kTarget, kOther, kSelfWatcher, kSecondWatcher, kNobody };
// What is being sent.
enum What { kPlayer, kAnchor, kProp, kWorld };

// Passes entities through the test engine's AddToFullPack and checks both the answer of the
// visibility hook and what it did to the entity state. Three of the five players watch someone, so
// their slots' viewAnchor is the watched player's anchor, which for the self watcher is his own.
// The table covers mixes of host, entity and earlier answers; the tests after it change a slot or
// end a watch to reach states the table does not.
class VisibilityTest : public PluginTest {
 protected:
  // Slots count from 1 and Who from 0, so kOther is players[2] but Slot(3), the number used
  // directly further down.
  void SetUp() override {
    PluginTest::SetUp();
    // watcher and second watcher watch target; other watches nobody; self
    // watcher watches himself.
    players[kWatcher] = Join(1, "watcher");
    players[kTarget] = Join(2, "target");
    players[kOther] = Join(3, "other");
    players[kSelfWatcher] = Join(4, "self");
    players[kSecondWatcher] = Join(5, "second");
    Command(players[kWatcher], {"kaz", "target"});
    Command(players[kSecondWatcher], {"kaz", "target"});
    Command(players[kSelfWatcher], {"kaz", "self"});
    // This entity is in no slot's anchor field, so the hook's scan finds no match and leaves its
    // state alone.
    prop = engine->CreateEntity("info_target");
    engine->ClearRecords();
  }

  // Only a player or an anchor depends on who. An anchor is read from its slot at the time of the
  // call, so a test that clears the slot must fetch the anchor first.
  edict_t* Entity(Who who, What what) {
    switch (what) {
      case kPlayer:
        return players[who];
      case kAnchor:
        return Slot(engine->IndexOfEdict(players[who])).anchor;
      case kProp:
        return prop;
      case kWorld:
        return engine->Edict(0);
    }
    return nullptr;
  }

  edict_t* players[kNobody + 1] = {};  // nobody has no entity
  edict_t* prop = nullptr;
};

struct PackCase {
  const char* what;
  float deathmatch;
  META_RES status;    // highest code so far for this event
  int gameAnswer;     // orig_ret
  int overrideSoFar;  // override_ret, read only when status is MRES_OVERRIDE
  // Looked up only when hostKind is kPlayer; the other rows carry kNobody.
  Who client;
  What hostKind;  // kPlayer, or kProp / kWorld for a host that is no player
  Who owner;
  What sent;
  // 1 only where the filter is off. Under MRES_IGNORED Metamod disregards the hook's own return
  // value, so a 0 there does not leave the entity out.
  int returned;
  META_RES result;
  // Also true for anchors that are left out: the hook marks an anchor found in a slot before
  // deciding whether this client gets it. The watched player is dropped ahead of that scan, so his
  // rows stay false.
  bool stateChanged;  // EFLAG_SLERP set and no model
};

constexpr float kDM = 1.0f;

// The decision table, row by row, and the same by what each client does.
const PackCase kPackCases[] = {
    {"filter off outside deathmatch", 0.0f, MRES_IGNORED, 1, 0, kWatcher, kPlayer, kOther, kAnchor,
     1, MRES_IGNORED, false},
    {"filter off for a negative zero too", -0.0f, MRES_IGNORED, 1, 0, kWatcher, kPlayer, kOther,
     kAnchor, 1, MRES_IGNORED, false},
    {"filter off: watched player still sent", 0.0f, MRES_IGNORED, 1, 0, kWatcher, kPlayer, kTarget,
     kPlayer, 1, MRES_IGNORED, false},
    {"game already left it out", kDM, MRES_IGNORED, 0, 0, kWatcher, kPlayer, kTarget, kAnchor, 0,
     MRES_IGNORED, false},
    {"game left out an ordinary entity", kDM, MRES_IGNORED, 0, 0, kOther, kPlayer, kNobody, kProp,
     0, MRES_IGNORED, false},
    {"another plugin left it out", kDM, MRES_OVERRIDE, 1, 0, kWatcher, kPlayer, kTarget, kAnchor, 0,
     MRES_IGNORED, false},
    {"another plugin put it back", kDM, MRES_OVERRIDE, 0, 1, kWatcher, kPlayer, kTarget, kAnchor, 0,
     MRES_IGNORED, true},
    {"another plugin superseded the game and sends it", kDM, MRES_SUPERCEDE, 1, 0, kWatcher,
     kPlayer, kOther, kAnchor, 0, MRES_OVERRIDE, true},
    {"another plugin superseded the game and leaves it out", kDM, MRES_SUPERCEDE, 0, 1, kWatcher,
     kPlayer, kTarget, kAnchor, 0, MRES_IGNORED, false},
    {"handled so far: the game's answer counts", kDM, MRES_HANDLED, 0, 1, kWatcher, kPlayer,
     kTarget, kAnchor, 0, MRES_IGNORED, false},
    {"host that is no player", kDM, MRES_IGNORED, 1, 0, kNobody, kProp, kTarget, kAnchor, 0,
     MRES_IGNORED, false},
    {"host that is the world", kDM, MRES_IGNORED, 1, 0, kNobody, kWorld, kTarget, kAnchor, 0,
     MRES_IGNORED, false},
    {"watcher does not get the watched player", kDM, MRES_IGNORED, 1, 0, kWatcher, kPlayer, kTarget,
     kPlayer, 0, MRES_OVERRIDE, false},
    {"watcher gets the watched player's anchor without model", kDM, MRES_IGNORED, 1, 0, kWatcher,
     kPlayer, kTarget, kAnchor, 0, MRES_IGNORED, true},
    {"watcher does not get his own anchor", kDM, MRES_IGNORED, 1, 0, kWatcher, kPlayer, kWatcher,
     kAnchor, 0, MRES_OVERRIDE, true},
    {"watcher does not get another player's anchor", kDM, MRES_IGNORED, 1, 0, kWatcher, kPlayer,
     kOther, kAnchor, 0, MRES_OVERRIDE, true},
    {"watcher gets other players", kDM, MRES_IGNORED, 1, 0, kWatcher, kPlayer, kOther, kPlayer, 0,
     MRES_IGNORED, false},
    {"watcher gets his own player entity", kDM, MRES_IGNORED, 1, 0, kWatcher, kPlayer, kWatcher,
     kPlayer, 0, MRES_IGNORED, false},
    {"watcher gets ordinary entities", kDM, MRES_IGNORED, 1, 0, kWatcher, kPlayer, kNobody, kProp,
     0, MRES_IGNORED, false},
    {"second watcher gets the same anchor", kDM, MRES_IGNORED, 1, 0, kSecondWatcher, kPlayer,
     kTarget, kAnchor, 0, MRES_IGNORED, true},
    {"second watcher does not get the watched player", kDM, MRES_IGNORED, 1, 0, kSecondWatcher,
     kPlayer, kTarget, kPlayer, 0, MRES_OVERRIDE, false},
    {"non-watcher gets the watched player", kDM, MRES_IGNORED, 1, 0, kOther, kPlayer, kTarget,
     kPlayer, 0, MRES_IGNORED, false},
    {"non-watcher gets no anchor", kDM, MRES_IGNORED, 1, 0, kOther, kPlayer, kTarget, kAnchor, 0,
     MRES_OVERRIDE, true},
    {"non-watcher does not get his own anchor", kDM, MRES_IGNORED, 1, 0, kOther, kPlayer, kOther,
     kAnchor, 0, MRES_OVERRIDE, true},
    {"self watcher gets his own anchor without model", kDM, MRES_IGNORED, 1, 0, kSelfWatcher,
     kPlayer, kSelfWatcher, kAnchor, 0, MRES_IGNORED, true},
    {"self watcher does not get his own player entity", kDM, MRES_IGNORED, 1, 0, kSelfWatcher,
     kPlayer, kSelfWatcher, kPlayer, 0, MRES_OVERRIDE, false},
    {"self watcher gets the target like anyone", kDM, MRES_IGNORED, 1, 0, kSelfWatcher, kPlayer,
     kTarget, kPlayer, 0, MRES_IGNORED, false},
};

TEST_F(VisibilityTest, PacketFollowsTheDecisionTable) {
  for (const PackCase& c : kPackCases) {
    SCOPED_TRACE(c.what);
    engine->SetDeathmatch(c.deathmatch);
    edict_t* host = c.hostKind == kPlayer ? players[c.client] : Entity(kNobody, c.hostKind);
    edict_t* sent = Entity(c.owner, c.sent);
    ASSERT_NE(sent, nullptr);
    entity_state_t state{};
    state.eflags = 0x80;
    state.modelindex = 7;
    engine->ClearRecords();

    const auto answer =
        engine->AddToFullPack(&state, sent, host, c.gameAnswer, c.status, c.overrideSoFar);

    EXPECT_EQ(answer.returned, c.returned);
    EXPECT_EQ(answer.mres, c.result);
    EXPECT_EQ(state.eflags, c.stateChanged ? 0x81 : 0x80);
    EXPECT_EQ(state.modelindex, c.stateChanged ? 0 : 7);
    // The cheap tests come first: an entity that is not being sent costs no
    // engine call.
    const int inForce = c.status == MRES_OVERRIDE ? c.overrideSoFar : c.gameAnswer;
    if (c.deathmatch == 0.0f || inForce == 0) {
      EXPECT_EQ(engine->TotalCalls(), 0);
    }
    // The level start handed over the edict array: no lookup of an index.
    EXPECT_EQ(engine->Count(unit::Call::kIndexOfEdict), 0);
    EXPECT_EQ(engine->Count(unit::Call::kEntOffsetOfPEntity), 0);
  }
}

// The hook compares the view anchor's owner before asking whether the anchor is valid. Making the
// target the world's owner passes the first test, so only the validity test keeps him in the
// packet.
TEST_F(VisibilityTest, ViewAnchorThatIsNoValidEntityHidesNobody) {
  edict_t* world = engine->Edict(0);
  world->v.owner = players[kTarget];
  Slot(3).viewAnchor = world;
  entity_state_t state{};

  const auto answer = engine->AddToFullPack(&state, players[kTarget], players[kOther], 1);

  EXPECT_EQ(answer.mres, MRES_IGNORED);
  // A failed EXPECT does not end the test, so the owner is reset in either case.
  world->v.owner = nullptr;
}

// With the watch over, the owner test no longer matches the target, so he is sent. His anchor is
// still in his slot but is not the watcher's view anchor any more, so the scan leaves it out.
TEST_F(VisibilityTest, WatchEndBringsBackTheTargetAndHidesTheAnchor) {
  Command(players[kWatcher], {"kaz_back"});
  entity_state_t state{};

  EXPECT_EQ(engine->AddToFullPack(&state, players[kTarget], players[kWatcher], 1).mres,
            MRES_IGNORED);
  EXPECT_EQ(engine->AddToFullPack(&state, Entity(kTarget, kAnchor), players[kWatcher], 1).mres,
            MRES_OVERRIDE);
}

// The hook knows an anchor by finding its handle in a slot, not by its class name or owner. With
// slot 3 emptied the scan ends without a match, and model index 7 stays.
TEST_F(VisibilityTest, AnchorMissingFromASlotIsAnOrdinaryEntity) {
  // An anchor handle left in no slot (for example released) is sent as decided.
  edict_t* loose = Entity(kOther, kAnchor);
  Slot(3).anchor = nullptr;
  entity_state_t state{};
  state.modelindex = 7;

  const auto answer = engine->AddToFullPack(&state, loose, players[kWatcher], 1);

  EXPECT_EQ(answer.mres, MRES_IGNORED);
  EXPECT_EQ(state.modelindex, 7);
}

TEST_F(VisibilityTest, EntityOwnedByAPlayerIsAnAnchorOnlyWhenHisSlotHoldsIt) {
  // A foreign entity of the anchor's class and owned by a player: as decided
  // for every client; so is a player's old anchor after he got a new one.
  edict_t* wall = engine->CreateEntity("func_wall");
  wall->v.owner = players[kTarget];
  edict_t* old = Entity(kOther, kAnchor);
  Slot(3).anchor = engine->CreateEntity("func_wall");
  Slot(3).anchor->v.owner = players[kOther];
  for (edict_t* sent : {wall, old}) {
    for (Who client : {kWatcher, kOther, kSelfWatcher}) {
      SCOPED_TRACE(std::string(sent == wall ? "foreign wall" : "old anchor") + " to client " +
                   std::to_string(client));
      entity_state_t state{};
      state.modelindex = 7;
      const auto answer = engine->AddToFullPack(&state, sent, players[client], 1);
      EXPECT_EQ(answer.mres, MRES_IGNORED);
      EXPECT_EQ(state.modelindex, 7);
    }
  }
  // The new one is an anchor like any other.
  entity_state_t state{};
  EXPECT_EQ(engine->AddToFullPack(&state, Slot(3).anchor, players[kWatcher], 1).mres,
            MRES_OVERRIDE);
  EXPECT_EQ(state.modelindex, 0);
}

TEST_F(VisibilityTest, EdictArrayUnknownIsLearntFromTheFirstHost) {
  // As after an attach in mid-level: no level start handed the array over.
  g_edictArray = nullptr;
  entity_state_t state{};

  // A null host is no player's: nothing learnt, no call.
  EXPECT_EQ(engine->AddToFullPack(&state, players[kTarget], nullptr, 1).mres, MRES_IGNORED);
  EXPECT_EQ(engine->TotalCalls(), 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(engine->AddToFullPack(&state, players[kTarget], players[kWatcher], 1).mres,
              MRES_OVERRIDE);
    EXPECT_EQ(engine->AddToFullPack(&state, Entity(kOther, kAnchor), players[kWatcher], 1).mres,
              MRES_OVERRIDE);
    // One lookup, the first time only.
    EXPECT_EQ(engine->Count(unit::Call::kIndexOfEdict), 1);
    EXPECT_EQ(g_edictArray, engine->Edict(0));
  }
}

TEST_F(VisibilityTest, EachLevelHandsItsEdictArrayOver) {
  EXPECT_EQ(g_edictArray, engine->Edict(0));
  // The next level's edicts may lie elsewhere (HLDS makes them anew).
  engine->CallPost(&DLL_FUNCTIONS::pfnServerDeactivate);
  EXPECT_EQ(g_edictArray, nullptr);
  engine->StartLevel();
  EXPECT_EQ(g_edictArray, engine->Edict(0));
}

}  // namespace
