// Engine strings the plugin keeps for a level, on a 64-bit engine whose
// string array wraps round when full and overwrites the oldest texts: a kept
// copy is checked before it is used again, and made again if it now reads as
// another text.
#include <string.h>

#include <string>
#include <vector>

#include "frame/host.h"
#include "players/level.h"
#include "players/slots.h"
#include "sim/engine_rules.h"
#include "tests/unit/plugin_test.h"
#include "view/anchors.h"

namespace {

using unit::Call;

#if KAZ_TARGET_X86_64

class KeptStringsTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    if (!sim::rules::StringArrayWraps(engine->Sim().kind())) {
      GTEST_SKIP() << "only 64-bit Xash3D wraps its string array round";
    }
  }

  // What the wrap does to a kept text: another text, written over it.
  static void Overwrite(const char* kept, const char* other) {
    ASSERT_LE(strlen(other), strlen(kept));
    strcpy(const_cast<char*>(kept), other);
  }

  // The anchor is gone (as after a release) and the next think makes another.
  void MakeTheAnchorAgain(edict_t* player) {
    ReleaseAnchor(1);
    Think(player);
  }
};

TEST_F(KeptStringsTest, AnOverwrittenClassNameIsMadeAgainOnce) {
  edict_t* alice = Join(1, "alice");
  const string_t kept = Slot(1).anchor->v.classname;
  ASSERT_STREQ(STRING(kept), "func_wall");
  const int copies = engine->Count(Call::kAllocString);

  Overwrite(STRING(kept), "item_bomb");
  MakeTheAnchorAgain(alice);

  ASSERT_TRUE(IsValidEntity(Slot(1).anchor));
  EXPECT_STREQ(STRING(Slot(1).anchor->v.classname), "func_wall");
  EXPECT_EQ(engine->CreatedClasses().back(), "func_wall");
  EXPECT_EQ(engine->Count(Call::kAllocString), copies + 1);

  // The new copy is kept in turn: no copy while it still reads right.
  MakeTheAnchorAgain(alice);
  EXPECT_EQ(engine->Count(Call::kAllocString), copies + 1);
  EXPECT_EQ(engine->CreatedClasses().back(), "func_wall");
}

TEST_F(KeptStringsTest, AnOverwrittenSpritePathIsNotHandedToTheEngine) {
  edict_t* alice = Join(1, "alice");
  // The sprite path precached at level start: the engine's own copy.
  const char* kept = AnchorModel();
  ASSERT_TRUE(engine->InStringPool(kept));
  ASSERT_STREQ(kept, "sprites/laserdot.spr");

  Overwrite(kept, "models/wrong.mdl");
  MakeTheAnchorAgain(alice);

  ASSERT_TRUE(IsValidEntity(Slot(1).anchor));
  EXPECT_EQ(engine->ModelCalls().back().entity, Slot(1).anchor);
  EXPECT_EQ(engine->ModelCalls().back().path, "sprites/laserdot.spr");
}

#endif

}  // namespace
