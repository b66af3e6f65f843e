// A watch on a map of rooms: the watcher's packets hold what the target's
// eyes see, not what his own position sees, and come back to his own room
// with his own view; and where the anchors land among the map's entities.
#include <algorithm>
#include <string>
#include <vector>

#include "sim/game_rules.h"
#include "tests/server/server_test.h"

namespace {

const sim::Vec3 kCentreA{384, 384, 64};
const sim::Vec3 kCentreB{1536, 1664, 64};
const sim::Vec3 kCentreC{256, 2944, 256};

class RoomsTest : public ServerTest {
 protected:
  // Rooms A, B and C in a row: A sees B, B sees C, A and C do not see each
  // other; two sprites a room.
  sim::Server& startRooms(sim::Options options = {}) {
    sim::Server& s = makeServer(options);
    s.addPlace("rooms", "A", {0, 0, 0}, {768, 768, 256});
    s.addPlace("rooms", "B", {1024, 1280, 0}, {2048, 2048, 384});
    s.addPlace("rooms", "C", {-128, 2560, 192}, {640, 3328, 448});
    s.letSee("rooms", "A", "B");
    s.letSee("rooms", "B", "C");
    load();
    s.startLevel("rooms");
    for (const sim::Vec3 at : {kCentreA, kCentreB, kCentreC}) {
      for (int i = 0; i < 2; ++i) {
        sprites_.push_back(s.spawnEntity("env_sprite", "sprites/laserdot.spr",
                                         {at.x + 32.0f * static_cast<float>(i), at.y, at.z}));
      }
    }
    return s;
  }

  // Past Counter-Strike's memory of what a client saw (game_rules.h).
  void settle() { server().wait(sim::rules::RemembersVisibleEntitiesSeconds(setup_.game) + 0.05f); }

  int indexOf(const edict_t* e) { return server().engine().indexOfEdict(e); }

  std::vector<int> sent(const sim::Client& c) {
    std::vector<int> out;
    for (const sim::PacketEntry& p : c.lastPacket()) out.push_back(p.number);
    return out;
  }
  bool holds(const sim::Client& c, const edict_t* e) {
    const std::vector<int> numbers = sent(c);
    return std::find(numbers.begin(), numbers.end(), indexOf(e)) != numbers.end();
  }
  // Which rooms' sprites the client's last packet held, as "AB", "C", ...
  std::string roomsSent(const sim::Client& c) {
    std::string rooms;
    for (std::size_t i = 0; i < sprites_.size(); ++i) {
      const char room = static_cast<char>('A' + i / 2);
      if (holds(c, sprites_[i]) && rooms.find(room) == std::string::npos) rooms += room;
    }
    return rooms;
  }

  std::vector<edict_t*> sprites_;
};

TEST_P(RoomsTest, AWatcherReceivesWhatTheTargetsEyesSeeAndHisOwnRoomAgainAfterKazBack) {
  sim::Server& s = startRooms();
  sim::Client& alice = joinAndThink("alice");
  sim::Client& bob = joinAndThink("bob");
  sim::Client& carl = joinAndThink("carl");
  commenceGame();
  s.setOrigin(alice, {100, 100, 0});   // room A
  s.setOrigin(carl, {200, 200, 0});    // room A too
  s.setOrigin(bob, {200, 2700, 200});  // room C, which A cannot see
  settle();
  EXPECT_EQ(roomsSent(alice), "AB");
  EXPECT_TRUE(holds(alice, carl.edict()));
  EXPECT_FALSE(holds(alice, bob.edict()));

  ASSERT_FALSE(s.command(alice, "kaz bob").reachedGame);
  settle();
  const edict_t* anchor = s.anchorOf(bob);
  ASSERT_NE(anchor, nullptr);
  EXPECT_EQ(s.viewEntityOf(alice), anchor);
  EXPECT_EQ(s.engine().placeOf(anchor), "C") << "the anchor stands at bob's eyes";
  EXPECT_EQ(roomsSent(alice), "BC");
  EXPECT_TRUE(holds(alice, anchor)) << "the anchor he views through";
  EXPECT_EQ(s.seenFrom(alice), anchor);
  EXPECT_FALSE(holds(alice, bob.edict())) << "the target is left out";
  EXPECT_FALSE(holds(alice, carl.edict())) << "room A's player";
  EXPECT_TRUE(holds(alice, alice.edict())) << "himself, always";

  // The target walks into B: the packets follow his eyes there.
  s.setOrigin(bob, {1500, 1600, 0});
  s.runFrame();
  EXPECT_EQ(s.engine().placeOf(anchor), "B");
  EXPECT_EQ(roomsSent(alice), "ABC");
  EXPECT_TRUE(holds(alice, carl.edict()));
  s.setOrigin(bob, {200, 2700, 200});
  settle();
  EXPECT_EQ(roomsSent(alice), "BC");

  s.command(alice, "kaz_back");
  settle();
  EXPECT_EQ(s.viewEntityOf(alice), alice.edict());
  EXPECT_EQ(roomsSent(alice), "AB");
  EXPECT_TRUE(holds(alice, carl.edict()));
  EXPECT_FALSE(holds(alice, bob.edict()));
  EXPECT_FALSE(holds(alice, anchor)) << "bob's anchor, in C";
}

// A level change while he watches: in the next level (another map, then
// rooms again) his view and his packets are his own, and a watch there
// follows the new target's eyes as before.
TEST_P(RoomsTest, ALevelChangeDuringAWatchGivesHimHisOwnViewAndPacketsInTheNextLevels) {
  sim::Server& s = startRooms();
  s.addPlace("crowd", "hall", {-1280, -1280, 0}, {1280, 1280, 512});
  sim::Client& alice = joinAndThink("alice");
  sim::Client& bob = joinAndThink("bob");
  commenceGame();
  s.setOrigin(alice, {100, 100, 0});
  s.setOrigin(bob, {200, 2700, 200});
  s.command(alice, "kaz bob");
  settle();
  ASSERT_EQ(roomsSent(alice), "BC");

  for (const char* map : {"crowd", "rooms"}) {
    SCOPED_TRACE(map);
    s.changeLevel(map);
    sprites_.clear();
    if (std::string(map) == "rooms") {
      for (const sim::Vec3 at : {kCentreA, kCentreB, kCentreC})
        for (int i = 0; i < 2; ++i)
          sprites_.push_back(s.spawnEntity("env_sprite", "sprites/laserdot.spr", at));
    }
    s.runFrame();
    if (cstrike()) {
      s.joinTeam(alice, 2);
      s.joinTeam(bob, 1);
      s.wait(3.1f);  // Game Commencing
    }
    s.setOrigin(alice, {100, 100, 0});
    s.setOrigin(bob, {200, 2700, 200});
    settle();
    EXPECT_EQ(s.viewEntityOf(alice), alice.edict());
    EXPECT_EQ(s.seenFrom(alice), alice.edict());
    for (const sim::PacketEntry& p : alice.lastPacket())
      EXPECT_FALSE(s.engine().isPluginEntity(p.number)) << "an anchor, entity " << p.number;
    if (std::string(map) == "rooms") {
      EXPECT_EQ(roomsSent(alice), "AB");
      s.command(alice, "kaz bob");
      settle();
      EXPECT_EQ(s.viewEntityOf(alice), s.anchorOf(bob));
      EXPECT_EQ(roomsSent(alice), "BC");
    }
  }
}

// The game removes the map's unnamed lights as they spawn, and the engine
// gives each new entity the first free slot: a light's slot goes to the next
// entity of the map, and only the lights listed last leave one free, right
// above the map's entities. The first anchor takes it, the others come after;
// a watcher on a crowded map still receives the one he views through (the
// packet's last place is kept for it: full_packet_test.cpp).
TEST_P(RoomsTest, AnchorsComeAfterTheMapsEntitiesAndAWatcherOnACrowdedMapReceivesHis) {
  struct Case {
    const char* what;
    int sprites;  // in room C, all seen from bob's eyes
  };
  for (const Case& k : {Case{"a crowd", 300}, Case{"a few", 20}}) {
    SCOPED_TRACE(k.what);
    sim::Server& s = startRooms(sim::Options{.maxClients = 4, .maxEntities = 1200});
    s.spawnEntity("light", "", kCentreA);
    for (int i = 0; i < k.sprites; ++i)
      s.spawnEntity("env_sprite", "sprites/laserdot.spr", kCentreC);
    for (int i = 0; i < 3; ++i) s.spawnEntity("light", "", kCentreC);
    const int mapEnd = s.engine().edictCount() - 1;  // the last light's, free
    ASSERT_TRUE(s.entity(mapEnd)->free);
    for (int i = s.engine().maxClients() + 1; i < mapEnd; ++i)
      ASSERT_FALSE(s.entity(i)->free) << "entity " << i;
    sim::Client& alice = joinAndThink("alice");
    sim::Client& bob = joinAndThink("bob");
    commenceGame();
    s.setOrigin(alice, {100, 100, 0});
    s.setOrigin(bob, {200, 2700, 200});
    s.runFrame();
    ASSERT_NE(s.anchorOf(alice), nullptr);
    const edict_t* anchor = s.anchorOf(bob);
    ASSERT_NE(anchor, nullptr);
    EXPECT_EQ(indexOf(s.anchorOf(alice)), mapEnd);
    EXPECT_EQ(indexOf(anchor), mapEnd + 1);

    s.command(alice, "kaz bob");
    s.runFrame();
    EXPECT_EQ(s.viewEntityOf(alice), anchor);
    EXPECT_TRUE(holds(alice, anchor));
    EXPECT_EQ(s.seenFrom(alice), anchor);
    endServer();
    sprites_.clear();
  }
}

KAZ_SERVER_TEST_BOTH_ENGINES_AND_GAMES(RoomsTest);

}  // namespace
