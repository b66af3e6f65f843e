// Anchors never take the edicts the game may still need: the engine ends the
// whole server when an entity is created with every edict in use.
#include <cstddef>
#include <string>
#include <vector>

#include "frame/host.h"
#include "tests/unit/plugin_test.h"
#include "view/edict_room.h"

namespace {

using unit::Call;

// 8 player slots and 41 edicts beyond them: 50 in all, 5 of them the margin.
class EdictRoomTest : public PluginTest {
 protected:
  static constexpr int kBeyondPlayers = 41;

  unit::Rig::Options EngineOptions() const override {
    unit::Rig::Options options;
    options.maxClients = 8;
    options.extraEntities = kBeyondPlayers;
    return options;
  }

  // The map's own entities, spawned by the game.
  std::vector<edict_t*> Fill(int count) {
    std::vector<edict_t*> made;
    made.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) made.push_back(engine->CreateEntity("info_target"));
    return made;
  }

  void Free(const std::vector<edict_t*>& entities, int count) {
    for (int i = 0; i < count; ++i) entities[static_cast<std::size_t>(i)]->v.flags |= FL_KILLME;
    engine->FreeFlaggedEntities();
  }
};

TEST_F(EdictRoomTest, TheMarginIsATenthOfTheServersEdicts) {
  EXPECT_EQ(gpGlobals->maxEntities, 50);
  EXPECT_EQ(AnchorEdictMargin(), 5);
}

TEST_F(EdictRoomTest, AnAnchorIsMadeOnlyWhileTheWholeMarginStaysFree) {
  const struct {
    int inUse;    // edicts beyond the players the map holds
    int freed;    // of those, freed again before the think
    bool anchor;  // whether the player gets one
  } cases[] = {
      {0, 0, true},   {35, 0, true},  // 6 free: one taken, 5 left
      {36, 0, false},                 // 5 free: the game's
      {41, 0, false},                 // none
      {40, 4, false},                 // freed edicts count as free: 5
      {40, 5, true},                  // 6
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("in use " + std::to_string(c.inUse) + ", freed " + std::to_string(c.freed));
    engine->StartLevel();
    const std::vector<edict_t*> map = Fill(c.inUse);
    Free(map, c.freed);
    edict_t* player = engine->AddPlayer(1, "alice");
    engine->ClearRecords();

    EXPECT_EQ(Think(player), MRES_HANDLED);

    EXPECT_EQ(IsValidEntity(Slot(1).anchor), c.anchor);
    EXPECT_EQ(engine->Count(Call::kCreateNamedEntity), c.anchor ? 1 : 0);
    EXPECT_TRUE(engine->Errors().empty());
  }
}

TEST_F(EdictRoomTest, PlayersJoiningANearlyFullLevelStopShortOfTheMargin) {
  Fill(32);  // 9 free: 4 anchors leave the margin of 5
  std::vector<edict_t*> players;
  for (int i = 1; i <= 8; ++i) players.push_back(Join(i, ("p" + std::to_string(i)).c_str()));
  for (int round = 0; round < 3; ++round) {
    for (edict_t* p : players) Think(p);
  }

  int anchors = 0;
  for (int i = 1; i <= 8; ++i) anchors += IsValidEntity(Slot(i).anchor) ? 1 : 0;
  EXPECT_EQ(anchors, 4);
  EXPECT_EQ(engine->Count(Call::kCreateNamedEntity), 4);
  // The game still has its margin: all of it can be taken without an error.
  Fill(AnchorEdictMargin());
  EXPECT_TRUE(engine->Errors().empty());
  // A player without an anchor cannot be watched.
  ASSERT_FALSE(IsValidEntity(Slot(8).anchor));
  engine->ClearRecords();
  Command(players[0], {"kaz", "p8"});
  EXPECT_TRUE(engine->Views().empty());
  EXPECT_EQ(Slot(1).viewTarget, nullptr);
}

TEST_F(EdictRoomTest, AfterARefusalTheLevelIsLookedAtAgainOnlyAfterASecond) {
  const std::vector<edict_t*> map = Fill(36);
  edict_t* player = engine->AddPlayer(1, "alice");
  engine->SetTime(10.0f);
  Think(player);
  ASSERT_FALSE(IsValidEntity(Slot(1).anchor));

  Free(map, 10);
  const struct {
    float time;
    bool anchor;
  } thinks[] = {{10.5f, false}, {10.99f, false}, {11.0f, true}};
  for (const auto& t : thinks) {
    SCOPED_TRACE(t.time);
    engine->SetTime(t.time);
    Think(player);
    EXPECT_EQ(IsValidEntity(Slot(1).anchor), t.anchor);
  }
}

TEST_F(EdictRoomTest, ANewLevelForgetsTheLastRefusal) {
  Fill(36);
  edict_t* player = engine->AddPlayer(1, "alice");
  engine->SetTime(10.0f);
  Think(player);
  ASSERT_FALSE(IsValidEntity(Slot(1).anchor));

  engine->StartLevel();  // the map's entities go with the level
  engine->SetTime(1.0f);
  Think(player);

  EXPECT_TRUE(IsValidEntity(Slot(1).anchor));
}

TEST_F(EdictRoomTest, AnAttachInMidLevelLearnsTheEdictsFromThePlayer) {
  Fill(36);
  g_edictArray = nullptr;
  edict_t* player = engine->AddPlayer(1, "alice");

  Think(player);

  EXPECT_FALSE(IsValidEntity(Slot(1).anchor));
  EXPECT_EQ(g_edictArray, engine->Edict(0));
}

}  // namespace
