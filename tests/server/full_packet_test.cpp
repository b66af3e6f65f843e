// A watch on a map where a player sees more than a packet holds. HLDS takes
// 256 entities into a client's packet, in index order, and the anchors come
// after the map's own entities: the last place of a watcher's packet is kept
// for the anchor he views, so that he receives what he is told he watches.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/engine_rules.h"
#include "sim/game_rules.h"
#include "tests/server/server_test.h"
#include "tests/sim/probe_control.h"

namespace {

constexpr int kClosetSprites = 20;
constexpr int kHallSprites = 300;

class FullPacketTest : public ServerTest {
 protected:
  // A hall where everyone stands and everything is seen, and a closet that
  // nobody in the hall sees; the closet's sprites come first in index order.
  // With `probeAfter`, a scriptable plugin answers after kaz_mm.
  sim::Server& startCrowd(bool probeAfter) {
    sim::Server& s = makeServer(sim::Options{.maxClients = 4, .maxEntities = 1200});
    s.addPlace("crowd", "hall", {-1280, -1280, 0}, {1280, 1280, 512});
    s.addPlace("crowd", "closet", {2000, 2000, 0}, {2200, 2200, 256});
    load();
    if (probeAfter) load(KAZ_PROBE_PLUGIN);
    s.startLevel("crowd");
    for (int i = 0; i < kClosetSprites; ++i)
      closet_.push_back(s.spawnEntity("env_sprite", "sprites/laserdot.spr", {2100, 2100, 64}));
    for (int i = 0; i < kHallSprites; ++i) {
      const int row = i / 20;
      const float x = static_cast<float>(i % 20) * 100.0f - 1000.0f;
      const float y = static_cast<float>(row) * 100.0f - 1000.0f;
      hall_.push_back(s.spawnEntity("env_sprite", "sprites/laserdot.spr", {x, y, 64}));
    }
    return s;
  }

  // Past Counter-Strike's memory of what a client saw (game_rules.h).
  void settle() { server().wait(sim::rules::RemembersVisibleEntitiesSeconds(setup_.game) + 0.05f); }

  // Everyone in the hall, still, but dave in the closet; settled.
  void placeEveryone() {
    sim::Server& s = server();
    if (sim::Client* dave = s.findClient("dave")) s.setOrigin(*dave, {2100, 2050, 0});
    float x = 0;
    for (const char* name : {"alice", "bob", "carl"}) {
      s.setOrigin(s.client(name), {x, 0, 0});
      x += 64;
    }
    settle();
  }

  // The crowd with alice, bob and carl in the hall, alice watching bob.
  void watchOnCrowd() {
    sim::Server& s = startCrowd(false);
    joinAndThink("alice");
    joinAndThink("bob");
    joinAndThink("carl");
    commenceGame();
    placeEveryone();
    s.command(s.client("alice"), "kaz bob");
    s.runFrame();
  }

  ProbeControl& probe() {
    auto control =
        reinterpret_cast<ProbeControlFn>(server().host().plugin(1).symbol("Probe_Control"));
    if (control == nullptr) throw std::logic_error("plugin 1 is no probe");
    return *control();
  }

  int indexOf(const edict_t* e) { return server().engine().indexOfEdict(e); }

  static std::vector<int> numbers(const std::vector<sim::PacketEntry>& packet) {
    std::vector<int> out;
    out.reserve(packet.size());
    for (const sim::PacketEntry& p : packet) out.push_back(p.number);
    return out;
  }
  static bool holds(const std::vector<int>& packet, int number) {
    return std::find(packet.begin(), packet.end(), number) != packet.end();
  }

  std::vector<edict_t*> closet_;
  std::vector<edict_t*> hall_;
};

// Other plugins' answers count as the engine counts them: an entity another
// plugin leaves out takes no place, one it sends that the game left out
// takes one (dave, in the closet, is the first entity of every packet).
struct ProbeCase {
  const char* what;
  bool probeAfter;
  bool leavesHallSpritesOut;
  bool sendsTheCloset;
};

TEST_P(FullPacketTest, TheWatcherReceivesHisAnchorInEveryPacketAndOthersKeepTheirs) {
  // Xash3D's packet holds more than the hall shows.
  const std::size_t limit = hlds() ? sim::rules::PacketEntityLimit(engine()) : 0;
  for (const ProbeCase& k :
       {ProbeCase{"kaz_mm alone", false, false, false},
        ProbeCase{"a plugin after it leaves some out", true, true, false},
        ProbeCase{"a plugin after it sends what the game left out", true, false, true},
        ProbeCase{"both", true, true, true}}) {
    SCOPED_TRACE(k.what);
    sim::Server& s = startCrowd(k.probeAfter);
    if (k.leavesHallSpritesOut) {
      for (int i = 0; i < 40; i += 4) probe().packetAnswer[indexOf(hall_[i])] = kProbeLeaveOut;
    }
    sim::Client& dave = joinAndThink("dave");
    if (k.sendsTheCloset) {
      for (const edict_t* e : closet_) probe().packetAnswer[indexOf(e)] = kProbeSend;
      probe().packetAnswer[dave.index()] = kProbeSend;
    }
    sim::Client& alice = joinAndThink("alice");
    sim::Client& bob = joinAndThink("bob");
    sim::Client& carl = joinAndThink("carl");
    commenceGame();
    placeEveryone();
    const edict_t* anchor = s.anchorOf(bob);
    ASSERT_NE(anchor, nullptr);
    ASSERT_GT(indexOf(anchor), indexOf(hall_.back())) << "the anchors come after the map's";
    const std::vector<int> carlBefore = numbers(s.lastPacket(carl));
    if (limit != 0) {
      ASSERT_EQ(carlBefore.size(), limit) << "the hall fills a packet";
    }
    // What the engine would give alice without the mend: carl's packet
    // without bob.
    std::vector<int> unmended = carlBefore;
    unmended.erase(std::remove(unmended.begin(), unmended.end(), bob.index()), unmended.end());

    ASSERT_FALSE(s.command(alice, "kaz bob").reachedGame);
    ASSERT_EQ(s.viewEntityOf(alice), anchor);
    for (int frame = 0; frame < 5; ++frame) {
      SCOPED_TRACE(frame);
      s.setOrigin(bob, {static_cast<float>(frame) * 40.0f, 200, 0});
      s.runFrame();
      const std::vector<sim::PacketEntry>& packet = s.lastPacket(alice);
      const std::vector<int> sent = numbers(packet);
      EXPECT_EQ(s.seenFrom(alice), anchor);
      EXPECT_FALSE(holds(sent, bob.index())) << "the target is left out";
      ASSERT_TRUE(holds(sent, indexOf(anchor))) << "the anchor he views";
      const sim::PacketEntry& last = packet.back();
      EXPECT_EQ(last.number, indexOf(anchor));
      EXPECT_EQ(last.modelindex, 0);
      EXPECT_NE(last.eflags & EFLAG_SLERP, 0);
      if (limit != 0) {
        // He loses only the entity that would have taken the last place.
        ASSERT_EQ(sent.size(), limit);
        EXPECT_TRUE(std::equal(sent.begin(), sent.end() - 1, unmended.begin()));
      } else {
        // An engine without that limit gives him all he would have had.
        for (const int number : unmended) EXPECT_TRUE(holds(sent, number)) << number;
      }
      EXPECT_EQ(numbers(s.lastPacket(carl)), carlBefore) << "a non-watcher's packet";
    }

    s.command(alice, "kaz_back");
    placeEveryone();
    EXPECT_EQ(s.viewEntityOf(alice), alice.edict());
    std::vector<int> own = numbers(s.lastPacket(carl));
    EXPECT_EQ(own, carlBefore);
    EXPECT_EQ(numbers(s.lastPacket(alice)), own) << "his own packets, as carl's";
    endServer();
    closet_.clear();
    hall_.clear();
  }
}

// The target leaves while a full packet is built for his watcher: the next
// packets are the watcher's own again, and nothing lost its place for an
// anchor that is gone.
TEST_P(FullPacketTest, TheTargetLeavingMidWatchGivesTheWatcherHisWholePacketBack) {
  watchOnCrowd();
  sim::Server& s = server();
  sim::Client& alice = s.client("alice");
  sim::Client& bob = s.client("bob");
  sim::Client& carl = s.client("carl");
  ASSERT_EQ(s.viewEntityOf(alice), s.anchorOf(bob));
  s.leave(bob);
  settle();
  EXPECT_EQ(s.viewEntityOf(alice), alice.edict());
  EXPECT_EQ(numbers(s.lastPacket(alice)), numbers(s.lastPacket(carl)));
}

// The level changes while he watches on a crowded map: the next level's
// packets are his own, and a watch there keeps the last place again.
TEST_P(FullPacketTest, ALevelChangeMidWatchLeavesNothingOfTheLastPlaceBehind) {
  watchOnCrowd();
  sim::Server& s = server();
  sim::Client& alice = s.client("alice");
  sim::Client& bob = s.client("bob");
  sim::Client& carl = s.client("carl");
  ASSERT_EQ(s.viewEntityOf(alice), s.anchorOf(bob));

  s.changeLevel("crowd");
  closet_.clear();
  hall_.clear();
  for (int i = 0; i < kHallSprites; ++i)
    hall_.push_back(s.spawnEntity("env_sprite", "sprites/laserdot.spr", {0, 0, 64}));
  s.runFrame();
  if (cstrike()) {
    for (sim::Client* c : {&alice, &bob, &carl}) s.joinTeam(*c, c->index() % 2 + 1);
    s.wait(3.1f);  // Game Commencing
  }
  placeEveryone();
  EXPECT_EQ(s.viewEntityOf(alice), alice.edict());
  EXPECT_EQ(numbers(s.lastPacket(alice)), numbers(s.lastPacket(carl)));

  s.command(alice, "kaz bob");
  placeEveryone();
  const edict_t* anchor = s.anchorOf(bob);
  ASSERT_NE(anchor, nullptr);
  EXPECT_EQ(s.viewEntityOf(alice), anchor);
  EXPECT_EQ(s.lastPacket(alice).back().number, indexOf(anchor));
  EXPECT_EQ(s.seenFrom(alice), anchor);
}

KAZ_SERVER_TEST_BOTH_ENGINES_AND_GAMES(FullPacketTest);

}  // namespace
