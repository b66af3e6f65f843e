// Every player's view anchor: made at his first think, then kept at his eyes.
#include <string.h>

#include <algorithm>
#include <string>

#include "frame/engine_strings.h"
#include "frame/host.h"
#include "tests/unit/plugin_test.h"
#include "view/anchors.h"

namespace {

using unit::Call;

// Puts the player at a position with his eyes the given height above it. The sideways parts of
// view_ofs are left as they are.
void Place(edict_t* player, float x, float y, float z, float eyes) {
  player->v.origin[0] = x;
  player->v.origin[1] = y;
  player->v.origin[2] = z;
  player->v.view_ofs[2] = eyes;
}

// The player never goes through entry here, so the think alone has to connect the slot as well as
// make the anchor.
TEST_F(PluginTest, FirstThinkSetsUpTheSlotAndMakesAnAnchorAtTheEyes) {
  edict_t* player = engine->AddPlayer(3, "carol");
  Place(player, 10.0f, -20.0f, 30.0f, 17.0f);

  EXPECT_EQ(Think(player), MRES_HANDLED);

  EXPECT_EQ(Slot(3).connected, 1);
  edict_t* anchor = Slot(3).anchor;
  // Asserted, not just expected, because the lines below read through the pointer.
  ASSERT_TRUE(IsValidEntity(anchor));
  EXPECT_EQ(engine->CreatedClasses(), std::vector<std::string>{"func_wall"});
  EXPECT_EQ(engine->Text(anchor->v.classname), "func_wall");
  EXPECT_EQ(anchor->v.origin[0], 10.0f);
  EXPECT_EQ(anchor->v.origin[1], -20.0f);
  // Origin height plus eye height: 30 + 17 = 47.
  EXPECT_EQ(anchor->v.origin[2], 47.0f);
}

// The simulated engine keeps a copy of the entity's variables from the moment its model is set.
// Comparing that copy with the finished anchor shows which settings came before the model and
// which came after.
TEST_F(PluginTest, AnchorIsConfiguredInOrderModelBeforeOwner) {
  edict_t* player = Join(2, "bob");
  edict_t* anchor = Slot(2).anchor;

  ASSERT_EQ(engine->ModelCalls().size(), 1u);
  const unit::SetModelCall& call = engine->ModelCalls()[0];
  EXPECT_EQ(call.entity, anchor);
  EXPECT_EQ(call.path, "sprites/laserdot.spr");
  // Steps 1 to 5 come before the model, the owner after it.
  EXPECT_EQ(call.varsAtCall.solid, SOLID_NOT);
  EXPECT_EQ(call.varsAtCall.movetype, MOVETYPE_NOCLIP);
  EXPECT_EQ(call.varsAtCall.rendermode, kRenderGlow);
  EXPECT_EQ(call.varsAtCall.renderfx, kRenderFxNoDissipation);
  EXPECT_EQ(call.varsAtCall.renderamt, 255.0f);
  // Null in the copy but the player on the finished anchor: together these two checks place the
  // owner after the model.
  EXPECT_EQ(call.varsAtCall.owner, nullptr);
  EXPECT_EQ(anchor->v.owner, player);
  EXPECT_EQ(engine->Text(anchor->v.model), "sprites/laserdot.spr");
}

// One anchor is moved along with the player rather than made again. Its origin is origin plus view
// offset on each axis, and its angles are the view angles with no sign or range changed.
TEST_F(PluginTest, AnchorFollowsEyesAndViewAnglesAtEveryThink) {
  edict_t* player = Join(1, "alice");
  const struct {
    float origin[3];
    float viewOffset[3];
    float viewAngle[3];
  } poses[] = {
      {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
      {{100.5f, -3.25f, 64.0f}, {0.0f, 0.0f, 28.0f}, {-12.5f, 270.0f, 5.0f}},
      {{-4096.0f, 4095.75f, -1.0f}, {1.0f, -2.0f, 12.0f}, {89.0f, -180.0f, -45.0f}},
      {{7.0f, 8.0f, 9.0f}, {0.0f, 0.0f, 0.0f}, {1.0f, 2.0f, 3.0f}},  // eyes at the origin
  };
  // Drops the creation that Join caused, so the zero creations expected at the end count only the
  // four poses.
  engine->ClearRecords();
  for (const auto& pose : poses) {
    memcpy(player->v.origin, pose.origin, sizeof pose.origin);
    memcpy(player->v.view_ofs, pose.viewOffset, sizeof pose.viewOffset);
    memcpy(player->v.v_angle, pose.viewAngle, sizeof pose.viewAngle);

    EXPECT_EQ(Think(player), MRES_HANDLED);

    edict_t* anchor = Slot(1).anchor;
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      // Exact equality works because the poses use fractions that floats hold exactly, for example
      // 4095.75 + -2.0 = 4093.75.
      EXPECT_EQ(anchor->v.origin[i], pose.origin[i] + pose.viewOffset[i]);
      EXPECT_EQ(anchor->v.angles[i], pose.viewAngle[i]);
    }
  }
  EXPECT_EQ(engine->Count(Call::kCreateNamedEntity), 0);
  // One move for each of the four poses, even for the one whose eyes are at the origin.
  EXPECT_EQ(engine->Count(Call::kSetOrigin), 4);
}

TEST_F(PluginTest, ReleasedAnchorIsMadeAfreshAtTheNextThink) {
  edict_t* player = Join(1, "alice");
  // Releasing only marks the entity with FL_KILLME. The next line plays the engine's part and
  // frees it, so the think starts with no anchor and must build a complete new one.
  ReleaseAnchor(1);
  engine->FreeFlaggedEntities();
  engine->ClearRecords();

  Think(player);

  edict_t* anchor = Slot(1).anchor;
  ASSERT_TRUE(IsValidEntity(anchor));
  // The new entity must not carry the kill flag of the old one, or the engine would remove it as
  // well.
  EXPECT_EQ(anchor->v.flags & FL_KILLME, 0);
  EXPECT_EQ(anchor->v.owner, player);
  EXPECT_EQ(anchor->v.rendermode, kRenderGlow);
  EXPECT_EQ(engine->Count(Call::kCreateNamedEntity), 1);
  EXPECT_EQ(engine->Count(Call::kSetModel), 1);
}

// A think whose creation fails must leave the slot's anchor null and do nothing to the entity it
// did not get. The null is also what makes the next think try again.
TEST_F(PluginTest, FailedCreationLeavesNoAnchorAndIsTriedAgain) {
  edict_t* player = engine->AddPlayer(1, "alice");
  engine->SetGameKnowsClass("func_wall", false);

  EXPECT_EQ(Think(player), MRES_HANDLED);
  EXPECT_EQ(Slot(1).anchor, nullptr);
  EXPECT_EQ(engine->Count(Call::kSetModel), 0);
  EXPECT_EQ(engine->Count(Call::kSetOrigin), 0);

  engine->SetGameKnowsClass("func_wall", true);
  Think(player);
  EXPECT_TRUE(IsValidEntity(Slot(1).anchor));
  // The records were not cleared, so this is the failed attempt plus the successful one.
  EXPECT_EQ(engine->Count(Call::kCreateNamedEntity), 2);
}

TEST_F(PluginTest, FailedCreationStillShowsTheTargetInfo) {
  edict_t* watcher = Join(1, "watcher");
  edict_t* target = Join(2, "target");
  // The state is set by hand: a watcher with a target, no anchor of his own, and a next info time
  // of 0 so that the info is due at this think.
  Slot(1).viewTarget = target;
  Slot(1).anchor = nullptr;
  Slot(1).nextInfoTime = 0.0f;
  engine->SetGameKnowsClass("func_wall", false);
  engine->ClearRecords();

  EXPECT_EQ(Think(watcher), MRES_HANDLED);

  EXPECT_EQ(Slot(1).anchor, nullptr);
  ASSERT_EQ(engine->Messages().size(), 1u);
  // The target info goes out as a temp entity message; it depends on the target, not on the
  // watcher's own anchor.
  EXPECT_EQ(engine->Messages()[0].type, SVC_TEMPENTITY);
}

// The think hook answers MRES_HANDLED for any entity, so the result cannot tell players from
// others. The absence of creations and connected slots does.
TEST_F(PluginTest, ThinkOfANonPlayerDoesNoSlotOrAnchorWork) {
  edict_t* prop = engine->CreateEntity("info_target");
  engine->ClearRecords();
  for (edict_t* e : {static_cast<edict_t*>(nullptr), engine->Edict(0), prop}) {
    EXPECT_EQ(Think(e), MRES_HANDLED);
  }
  EXPECT_EQ(engine->Count(Call::kCreateNamedEntity), 0);
  for (int i = 0; i < kSlotCount; ++i) EXPECT_EQ(Slot(i).connected, 0) << i;
}

#if !KAZ_TARGET_X86_64
// On 32-bit engines every offset wraps round to any text of the process.
TEST_F(PluginTest, AnchorClassNameNeedsNoEngineCopyWhenTheOffsetReachesIt) {
  Join(1, "alice");
  Join(2, "bob");
  // Two anchors are made without asking the engine to store a single string.
  EXPECT_EQ(engine->Count(Call::kAllocString), 0);
  EXPECT_EQ(engine->CreatedClasses(), (std::vector<std::string>{"func_wall", "func_wall"}));
}
#endif

#if KAZ_TARGET_X86_64

// The simulated 64-bit engine's strings lie too far for a 32-bit offset to
// reach ours, as on 64-bit engines.
using FarStringsTest = PluginTest;

// Several anchors in one level share one engine copy of the class name. A new level needs a new
// copy, as a string offset kept from the old one would no longer point at the text.
TEST_F(FarStringsTest, ClassNameIsCopiedToTheEngineOncePerLevel) {
  // Counts by text, so other strings handed to the engine do not disturb the result.
  const auto classNameCopies = [this] {
    const std::vector<std::string>& texts = engine->AllocatedTexts();
    return std::count(texts.begin(), texts.end(), "func_wall");
  };
  Join(1, "alice");
  Join(2, "bob");
  // Forces a third creation within the same level, which must reuse the copy already made.
  ReleaseAnchor(1);
  Think(engine->Edict(1));
  EXPECT_EQ(classNameCopies(), 1);
  EXPECT_EQ(engine->CreatedClasses(),
            (std::vector<std::string>{"func_wall", "func_wall", "func_wall"}));

  engine->StartLevel();  // the engine's copies do not outlive the level
  Join(1, "alice");
  // The list of texts runs on across levels: one copy from the first and one from the second.
  EXPECT_EQ(classNameCopies(), 2);
  EXPECT_EQ(engine->CreatedClasses().back(), "func_wall");
}

TEST_F(FarStringsTest, NoCopyMeansNoEntityThatThink) {
  edict_t* player = engine->AddPlayer(1, "alice");
  engine->SetAllocStringFails(true);

  EXPECT_EQ(Think(player), MRES_HANDLED);
  EXPECT_EQ(engine->Count(Call::kCreateNamedEntity), 0);  // class name 0 would be fatal
  EXPECT_EQ(Slot(1).anchor, nullptr);

  engine->SetAllocStringFails(false);
  Think(player);
  EXPECT_TRUE(IsValidEntity(Slot(1).anchor));
  // One failed request and one that worked: a failure is not remembered as the result for the
  // level.
  EXPECT_EQ(engine->Count(Call::kAllocString), 2);
}

#endif

}  // namespace
