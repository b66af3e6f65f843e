// The last place of a watcher's packet: the engine's count is read from where
// the state entry it hands the game lies in its array, from the first entity
// of each packet that SetupVisibility announced.
#include <vector>

#include "sim/engine_rules.h"
#include "tests/unit/plugin_test.h"

namespace {

class PacketRoomTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    // Made before the anchors: lower in the engine's order than any of them.
    lowProp = engine->CreateEntity("info_target");
    watcher = Join(1, "watcher");
    target = Join(2, "target");
    other = Join(3, "other");
    highProp = engine->CreateEntity("info_target");
    Command(watcher, {"kaz", "target"});
    anchor = Slot(2).anchor;
    ASSERT_NE(anchor, nullptr);
    ASSERT_LT(lowProp, anchor);
    ASSERT_GT(highProp, anchor);
    limit = static_cast<int>(sim::rules::PacketEntityLimit(engine->Sim().kind()));
    mended = engine->Sim().kind() == sim::EngineKind::Hlds;
    states.assign(static_cast<std::size_t>(limit) + 1, entity_state_t{});
  }

  // The engine begins a client's packet, from his view entity: the anchor
  // while he watches.
  void BeginPacketOf(edict_t* client) {
    unsigned char* pvs = nullptr;
    unsigned char* pas = nullptr;
    edict_t* view = Slot(engine->IndexOfEdict(client)).viewAnchor;
    if (view == nullptr) view = client;
    EXPECT_EQ(engine->CallPre(&DLL_FUNCTIONS::pfnSetupVisibility, view, client, &pvs, &pas),
              MRES_IGNORED);
  }
  // The entity asked about when the packet holds `held` entities.
  unit::Rig::PackAnswer Ask(int held, edict_t* ent, edict_t* host, int gameAnswer = 1) {
    return engine->AddToFullPack(&states[static_cast<std::size_t>(held)], ent, host, gameAnswer);
  }
  bool Kept(int held, edict_t* ent, edict_t* host) {
    const unit::Rig::PackAnswer a = Ask(held, ent, host);
    return a.mres == MRES_IGNORED;
  }

  edict_t* lowProp = nullptr;
  edict_t* highProp = nullptr;
  edict_t* watcher = nullptr;
  edict_t* target = nullptr;
  edict_t* other = nullptr;
  edict_t* anchor = nullptr;
  int limit = 0;
  // Only HLDS stops at its limit: Xash3D's 2047 lies beyond its own edict
  // limit, and past it every entity is handed one spare entry.
  bool mended = false;
  std::vector<entity_state_t> states;
};

TEST_F(PacketRoomTest, AtTheLastPlaceOnlyTheViewedAnchorOrWhatComesAfterItIsSent) {
  if (!mended) GTEST_SKIP() << "no last place kept on this engine";
  BeginPacketOf(watcher);
  // The first entity measures the packet even when nothing sends it.
  EXPECT_EQ(Ask(0, watcher, watcher, 0).mres, MRES_IGNORED);
  EXPECT_TRUE(Kept(limit - 2, lowProp, watcher)) << "two places left";
  const unit::Rig::PackAnswer yielded = Ask(limit - 1, lowProp, watcher);
  EXPECT_EQ(yielded.mres, MRES_OVERRIDE);
  EXPECT_EQ(yielded.returned, 0);
  EXPECT_TRUE(Kept(limit - 1, anchor, watcher)) << "the anchor he views";
  EXPECT_EQ(states[static_cast<std::size_t>(limit - 1)].modelindex, 0);
  EXPECT_TRUE(Kept(limit - 1, highProp, watcher)) << "after the anchor: the engine decides";
}

TEST_F(PacketRoomTest, PacketsThatAreNotAWatchersMeasuredOneKeepEveryAnswer) {
  if (!mended) GTEST_SKIP() << "no last place kept on this engine";
  struct Case {
    const char* what;
    edict_t* announced;  // whose packet SetupVisibility began
    edict_t* host;       // whose packet the entities are asked for
  };
  for (const Case& k :
       {Case{"a non-watcher's packet", other, other},
        Case{"a watcher's packet that SetupVisibility did not announce", other, watcher}}) {
    SCOPED_TRACE(k.what);
    BeginPacketOf(k.announced);
    EXPECT_TRUE(Kept(0, other, k.host));
    EXPECT_TRUE(Kept(limit - 1, lowProp, k.host));
  }
  // After kaz_back his next packet is his own.
  Command(watcher, {"kaz_back"});
  BeginPacketOf(watcher);
  EXPECT_TRUE(Kept(0, watcher, watcher));
  EXPECT_TRUE(Kept(limit - 1, lowProp, watcher));
}

TEST_F(PacketRoomTest, EachPacketIsMeasuredFromItsOwnFirstEntity) {
  if (!mended) GTEST_SKIP() << "no last place kept on this engine";
  BeginPacketOf(watcher);
  EXPECT_TRUE(Kept(0, watcher, watcher));
  BeginPacketOf(watcher);
  // The next packet's array starts one entry later: its last place too.
  EXPECT_TRUE(Kept(1, watcher, watcher));
  EXPECT_TRUE(Kept(limit - 1, lowProp, watcher));
  EXPECT_EQ(Ask(limit, lowProp, watcher).mres, MRES_OVERRIDE);
}

TEST_F(PacketRoomTest, Xash3dPacketsKeepEveryAnswer) {
  if (mended) GTEST_SKIP() << "this engine stops at " << limit << " entities";
  BeginPacketOf(watcher);
  EXPECT_TRUE(Kept(0, watcher, watcher));
  for (const int held : {255, limit - 1, limit}) EXPECT_TRUE(Kept(held, lowProp, watcher)) << held;
}

}  // namespace
