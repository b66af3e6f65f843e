// One frame as the engine runs it: movement commands and thinks per client,
// then the game's frame and physics, then a packet for every real client.
#include <algorithm>

#include "tests/sim/sim_test_support.h"

namespace {

namespace gs = sim::game_slot;

// Sets up one of each thing a frame treats differently: a real client, a bot, an entity with a
// model and one without. The raw pointers belong to the server that SetUp makes.
class FrameTest : public SimTest {
 protected:
  void SetUp() override {
    makeServer(sim::Options{.maxClients = 4});
    // Comes before startLevel, because this probe cannot attach while a level runs and its loading
    // would be deferred.
    loadAttached(SIM_PROBE_A);
    server().startLevel("crossfire");
    alice_ = &server().join("alice");
    bot_ = &server().addBot("bot");
    thing_ = server().spawnEntity("func_wall", "models/crate.mdl");
    bare_ = server().spawnEntity("info_target", "");
  }
  // Returns the game slots called in one frame, in order. The log is cleared and switched on just
  // before the frame, so setup calls stay out, and only the Pre phase is kept so that a call is
  // not listed again for Post.
  std::vector<int> preSlotsOfOneFrame() {
    server().host().clearDispatchLog();
    server().host().setDispatchLog(true);
    server().runFrame();
    server().host().setDispatchLog(false);
    std::vector<int> slots;
    for (const sim::DispatchLogEntry& e : server().host().dispatchLog()) {
      if (e.phase == sim::Phase::Pre) slots.push_back(e.slot);
    }
    return slots;
  }
  std::vector<int> packetNumbers(const sim::Client& c) {
    std::vector<int> numbers;
    for (const sim::PacketEntry& p : server().lastPacket(c)) numbers.push_back(p.number);
    return numbers;
  }
  sim::Client* alice_ = nullptr;
  sim::Client* bot_ = nullptr;
  edict_t* thing_ = nullptr;
  edict_t* bare_ = nullptr;
};

TEST_F(FrameTest, OneFrameRunsInTheEnginesOrder) {
  // alice's user command, then StartFrame, in which the game moves its bot
  // through pfnRunPlayerMove.
  std::vector<int> expected = {gs::CmdStart,       gs::PlayerPreThink,  gs::PlayerPostThink,
                               gs::CmdEnd,         gs::StartFrame,      gs::CmdStart,
                               gs::PlayerPreThink, gs::PlayerPostThink, gs::CmdEnd};
  // Only alice gets a packet (bots get none): every edict in use is asked.
  const int considered = server().engine().edictCount() - 1;
  // edictCount() includes the world, edict 0, which is not offered to the packet, hence the one
  // less.
  expected.insert(expected.end(), static_cast<std::size_t>(considered), gs::AddToFullPack);
  EXPECT_EQ(preSlotsOfOneFrame(), expected);
}

TEST_F(FrameTest, TimeAndScriptedMovementAdvanceByTheFrameTime) {
  const float start = server().engine().globals().time;
  server().setOrigin(*alice_, {0, 0, 0});
  server().setVelocity(*alice_, {100, 0, -50});
  server().runFrames(10);
  // Ten frames make 0.1 seconds, or 0.01 each. At a speed of 100 that moves x by 10, and -50 moves
  // z by -5; the tolerances allow for float rounding.
  EXPECT_NEAR(server().engine().globals().time, start + 0.1f, 1e-4);
  EXPECT_NEAR(alice_->edict()->v.origin[0], 10.0f, 1e-3);
  EXPECT_NEAR(alice_->edict()->v.origin[2], -5.0f, 1e-3);
}

TEST_F(FrameTest, JumpButtonIsCarriedInEveryMovementCommandUntilReleased) {
  server().pressJump(*alice_);
  server().runFrames(2);
  EXPECT_EQ(probe(0).buttonsSeen, IN_JUMP);
  EXPECT_EQ(alice_->edict()->v.button, IN_JUMP);
  server().releaseJump(*alice_);
  // Cleared so that the next reading can only come from the frame after the release.
  probe(0).buttonsSeen = 0;
  server().runFrame();
  EXPECT_EQ(probe(0).buttonsSeen, 0);
}

TEST_F(FrameTest, PacketHoldsPlayersAndEntitiesWithAModel) {
  server().runFrame();
  const int thing = server().engine().indexOfEdict(thing_);
  // bare_ is missing because it has no model.
  EXPECT_EQ(packetNumbers(*alice_), (std::vector<int>{alice_->index(), bot_->index(), thing}));
  EXPECT_TRUE(server().lastPacket(*bot_).empty()) << "bots are sent nothing";
  const auto packet = server().lastPacket(*alice_);
  EXPECT_EQ(packet.back().modelindex, thing_->v.modelindex);
  EXPECT_EQ(packet.back().eflags, 0);
}

TEST_F(FrameTest, PluginOverrideLeavesAnEntityOut) {
  // The post hook's 0 replaces the game's own answer for every entity. Three are then listed as
  // left out: alice, the bot and the wall. bare_ is not among them, as the game had not wanted it
  // sent anyway.
  probe(0).post[gs::AddToFullPack] = {MRES_OVERRIDE, 0};
  server().showNextPacket(*alice_);
  server().runFrame();
  EXPECT_TRUE(server().lastPacket(*alice_).empty());
  EXPECT_EQ(alice_->lastLeftOut().size(), 3u);
  EXPECT_TRUE(server().transcript().contains(
      "alice receives: nothing; left out: alice, bot, entity 5 (func_wall)"))
      << server().transcript().text();
}

TEST_F(FrameTest, PacketBuildingCanBeSwitchedOffOrThinned) {
  const auto packs = [&] { return server().host().lastDispatch(gs::AddToFullPack).count; };
  // An interval of 0 turns packet building off, so the count must not move.
  server().setPacketEvery(0);
  std::uint64_t before = packs();
  server().runFrames(3);
  EXPECT_EQ(packs(), before);
  // With an interval of 3, any three frames in a row hold exactly one round, and only alice gets a
  // packet: one call for each edict but the world.
  server().setPacketEvery(3);
  before = packs();
  server().runFrames(3);
  EXPECT_EQ(packs() - before, static_cast<std::uint64_t>(server().engine().edictCount() - 1));
}

TEST_F(FrameTest, PacketBuildingMakesNoEngineCallsForAPluginThatIgnoresIt) {
  // Drops the calls made during setup, so the counts cover this one frame alone.
  server().resetEngineCalls();
  server().runFrame();
  const auto& calls = server().engine().callCounts();
  EXPECT_TRUE(std::all_of(calls.begin(), calls.end(), [](std::uint64_t n) { return n == 0; }));
}

}  // namespace
