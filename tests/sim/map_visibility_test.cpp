// A compiled map's visibility: a client's packet holds what his view entity's
// place sees, and the map's unnamed lights free low edicts as it loads.
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "sim/scenario.h"
#include "tests/sim/sim_test_support.h"

namespace {

const sim::EngineKind kEngines[] = {sim::EngineKind::Hlds, sim::EngineKind::Xash3d};

// Three rooms in a row: A sees B, B sees C, A and C do not see each other.
void AddRooms(sim::Server& s, const std::string& map) {
  s.addPlace(map, "A", {0, 0, 0}, {768, 768, 256});
  s.addPlace(map, "B", {1024, 1280, 0}, {2048, 2048, 384});
  s.addPlace(map, "C", {-128, 2560, 192}, {640, 3328, 448});
  s.letSee(map, "A", "B");
  s.letSee(map, "B", "C");
}

const sim::Vec3 kCentreA{384, 384, 64};
const sim::Vec3 kCentreB{1536, 1664, 64};
const sim::Vec3 kCentreC{256, 2944, 256};

edict_t* Sprite(sim::Server& s, sim::Vec3 at) {
  return s.spawnEntity("env_sprite", "sprites/laserdot.spr", at);
}

std::vector<int> Numbers(const sim::Client& c) {
  std::vector<int> out;
  for (const sim::PacketEntry& p : c.lastPacket()) out.push_back(p.number);
  return out;
}

bool Holds(const std::vector<int>& numbers, const edict_t* e, const sim::Server& s) {
  const int index = static_cast<int>(e - s.entity(0));
  return std::find(numbers.begin(), numbers.end(), index) != numbers.end();
}

TEST(MapVisibility, APacketHoldsWhatTheViewEntitysPlaceSeesAndTheClientHimself) {
  struct Case {
    const char* what;
    sim::Vec3 view;  // where the view entity stands
    bool a, b, c;    // which rooms' sprites are sent
    bool viewSent;   // the view entity itself
  };
  const Case cases[] = {
      {"from room A", kCentreA, true, true, false, true},
      {"from room B", kCentreB, true, true, true, true},
      {"from room C", kCentreC, false, true, true, true},
      // In solid or outside the map: the engines' visible set is everything,
      // but the view entity there is in no place, so nobody's set has it.
      {"from no place", {5000, 5000, 5000}, true, true, true, false},
  };
  for (const sim::EngineKind engine : kEngines) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(sim::EngineName(engine)) + ", " + k.what);
      sim::Server s(sim::Options{.engine = engine, .maxClients = 4});
      AddRooms(s, "rooms");
      s.startLevel("rooms");
      edict_t* inA = Sprite(s, kCentreA);
      edict_t* inB = Sprite(s, kCentreB);
      edict_t* inC = Sprite(s, kCentreC);
      edict_t* nowhere = Sprite(s, {5000, 5000, 5000});
      sim::Client& alice = s.join("alice");
      sim::Client& bob = s.join("bob");
      s.setOrigin(alice, {100, 100, 0});   // room A
      s.setOrigin(bob, {200, 2700, 200});  // room C
      const enginefuncs_t& t = s.engine().table().shared;
      edict_t* camera = t.pfnCreateNamedEntity(t.pfnAllocString("env_sprite"));
      t.pfnSetModel(camera, "sprites/laserdot.spr");
      const float at[3] = {k.view.x, k.view.y, k.view.z};
      t.pfnSetOrigin(camera, at);
      t.pfnSetView(alice.edict(), camera);
      s.runFrame();

      const std::vector<int> sent = Numbers(alice);
      EXPECT_TRUE(Holds(sent, alice.edict(), s)) << "the client himself";
      EXPECT_EQ(Holds(sent, inA, s), k.a);
      EXPECT_EQ(Holds(sent, inB, s), k.b);
      EXPECT_EQ(Holds(sent, inC, s), k.c);
      EXPECT_EQ(Holds(sent, bob.edict(), s), k.c) << "a player in room C";
      EXPECT_FALSE(Holds(sent, nowhere, s)) << "an entity in no place is in no visible set";
      EXPECT_EQ(Holds(sent, camera, s), k.viewSent) << "the view entity";
    }
  }
}

// Counter-Strike keeps sending what a client saw within the last second
// until his own place changes; hl.so asks the engine every time.
TEST(MapVisibility, CounterStrikeKeepsSendingWhatAClientSawForASecond) {
  struct Case {
    sim::GameKind game;
    bool movesHimself;  // the client walks into another place meanwhile
    bool keptAtFirst;
  };
  const Case cases[] = {{sim::GameKind::Valve, false, false},
                        {sim::GameKind::Cstrike, false, true},
                        {sim::GameKind::Cstrike, true, false}};
  for (const sim::EngineKind engine : kEngines) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(sim::EngineName(engine)) + ", " + sim::GameName(k.game) +
                   (k.movesHimself ? ", moving" : ""));
      sim::Server s(sim::Options{.engine = engine, .game = k.game, .maxClients = 2});
      AddRooms(s, "rooms");
      s.startLevel("rooms");
      edict_t* inA = Sprite(s, kCentreA);
      sim::Client& alice = s.join("alice");
      s.setOrigin(alice, {100, 100, 0});
      const enginefuncs_t& t = s.engine().table().shared;
      edict_t* camera = t.pfnCreateNamedEntity(t.pfnAllocString("info_target"));
      const float inC[3] = {kCentreC.x, kCentreC.y, kCentreC.z};
      t.pfnSetOrigin(camera, inC);
      s.runFrame();
      ASSERT_TRUE(Holds(Numbers(alice), inA, s));

      t.pfnSetView(alice.edict(), camera);
      if (k.movesHimself) s.setOrigin(alice, {1500, 1600, 0});  // into B
      s.runFrame();
      EXPECT_EQ(Holds(Numbers(alice), inA, s), k.keptAtFirst);
      s.wait(0.9f);
      EXPECT_EQ(Holds(Numbers(alice), inA, s), k.keptAtFirst) << "within the second";
      s.wait(0.2f);
      EXPECT_FALSE(Holds(Numbers(alice), inA, s)) << "after it";
    }
  }
}

// Counter-Strike's observer modes take the packet's visible set from the
// player they follow; hl.so knows no such modes and keeps the view entity's.
TEST(MapVisibility, CounterStrikeObserversSeeWhatTheFollowedPlayerSees) {
  for (const sim::EngineKind engine : kEngines) {
    for (const sim::GameKind game : {sim::GameKind::Valve, sim::GameKind::Cstrike}) {
      SCOPED_TRACE(std::string(sim::EngineName(engine)) + ", " + sim::GameName(game));
      sim::Server s(sim::Options{.engine = engine, .game = game, .maxClients = 2});
      AddRooms(s, "rooms");
      s.startLevel("rooms");
      edict_t* inA = Sprite(s, kCentreA);
      edict_t* inC = Sprite(s, kCentreC);
      sim::Client& alice = s.join("alice");
      sim::Client& bob = s.join("bob");
      s.setOrigin(alice, {100, 100, 0});
      s.setOrigin(bob, {200, 2700, 200});
      alice.edict()->v.iuser1 = 4;  // an observer mode
      alice.edict()->v.iuser2 = bob.index();
      s.runFrame();
      const bool fromBob = game == sim::GameKind::Cstrike;
      EXPECT_EQ(Holds(Numbers(alice), inC, s), fromBob);
      EXPECT_EQ(Holds(Numbers(alice), inA, s), !fromBob);
    }
  }
}

TEST(MapVisibility, AMapWithoutPlacesSendsEverythingAndPlacesBelongToTheirMap) {
  for (const sim::EngineKind engine : kEngines) {
    SCOPED_TRACE(sim::EngineName(engine));
    sim::Server s(sim::Options{.engine = engine, .maxClients = 2});
    AddRooms(s, "rooms");
    s.startLevel("box1");
    edict_t* far = Sprite(s, kCentreC);
    edict_t* nowhere = Sprite(s, {5000, 5000, 5000});
    sim::Client& alice = s.join("alice");
    s.setOrigin(alice, {100, 100, 0});
    s.runFrame();
    EXPECT_TRUE(Holds(Numbers(alice), far, s));
    EXPECT_TRUE(Holds(Numbers(alice), nowhere, s));

    s.changeLevel("rooms");
    far = Sprite(s, kCentreC);
    edict_t* near = Sprite(s, kCentreA);
    s.setOrigin(alice, {100, 100, 0});
    s.runFrame();
    EXPECT_FALSE(Holds(Numbers(alice), far, s));
    EXPECT_TRUE(Holds(Numbers(alice), near, s));
  }
}

// Only what is sent counts towards HLDS's 256: sprites the view cannot see
// leave room for those it can.
TEST(MapVisibility, EntitiesOutOfSightTakeNoPlaceInHldsFullPacket) {
  sim::Server s(sim::Options{.maxClients = 2, .maxEntities = 1024});
  AddRooms(s, "rooms");
  s.startLevel("rooms");
  for (int i = 0; i < 300; ++i) Sprite(s, kCentreC);
  for (int i = 0; i < 100; ++i) Sprite(s, kCentreA);
  edict_t* last = Sprite(s, kCentreA);
  sim::Client& alice = s.join("alice");
  s.setOrigin(alice, {100, 100, 0});
  s.runFrame();
  EXPECT_EQ(alice.lastPacket().size(), 102u);
  EXPECT_TRUE(Holds(Numbers(alice), last, s));
  EXPECT_FALSE(s.transcript().contains("packet is full"));
}

TEST(MapVisibility, AnUnnamedLightIsRemovedAsItSpawnsAndItsSlotGoesToTheNextEntity) {
  for (const sim::EngineKind engine : kEngines) {
    for (const sim::GameKind game : {sim::GameKind::Valve, sim::GameKind::Cstrike}) {
      SCOPED_TRACE(std::string(sim::EngineName(engine)) + ", " + sim::GameName(game));
      sim::Server s(sim::Options{.engine = engine, .game = game, .maxClients = 4});
      s.startLevel("rooms");
      edict_t* first = Sprite(s, kCentreA);
      const int f = static_cast<int>(first - s.entity(0));
      // A light among the map's entities: removed, and the next entity of
      // the map takes its slot (the first free one, freed while loading).
      EXPECT_EQ(s.spawnEntity("light", "", kCentreA), nullptr);
      EXPECT_TRUE(s.entity(f + 1)->free);
      EXPECT_EQ(Sprite(s, kCentreB), s.entity(f + 1));
      for (int i = 0; i < 9; ++i) Sprite(s, kCentreB);
      // The map's lights listed last: each takes the slot the one before
      // freed, so only the last one's is left, above everything else.
      for (int i = 0; i < 5; ++i) EXPECT_EQ(s.spawnEntity("light", "", kCentreC), nullptr);
      const int top = s.engine().edictCount() - 1;
      EXPECT_EQ(top, f + 11);
      EXPECT_TRUE(s.entity(top)->free);
      for (int i = f; i < top; ++i) EXPECT_FALSE(s.entity(i)->free) << "entity " << i;

      // Both engines give a new entity the first free slot.
      const enginefuncs_t& t = s.engine().table().shared;
      EXPECT_EQ(t.pfnCreateNamedEntity(t.pfnAllocString("info_target")), s.entity(top));
      EXPECT_EQ(t.pfnCreateNamedEntity(t.pfnAllocString("info_target")), s.entity(top + 1));
    }
  }
}

TEST(MapVisibility, ScenarioPlacesAndSightLinesWithTheirMistakes) {
  auto run = [](const std::string& text) {
    std::istringstream in(text);
    sim::RunSettings settings;
    settings.pluginPath = SIM_FLOOR_PLUGIN;
    return sim::RunScenario(sim::Scenario::Parse(in, "story.txt"), settings);
  };
  const sim::RunResult ok =
      run("place rooms A 0 0 0 768 768 256\n"
          "place rooms C -128 2560 192 640 3328 448\n"
          "level start rooms\n"
          "spawn env_sprite sprites/laserdot.spr 384 384 64\n"
          "spawn env_sprite sprites/laserdot.spr 256 2944 256\n"
          "spawn light -\n"
          "join alice\n"
          "set alice origin 100 100 0\n"
          "packets alice\n"
          "frames 1\n"
          "expect alice receives: alice, 1 other entity (A 1)\n"
          "sees rooms A C\n"
          "packets alice\n"
          "frames 1\n"
          "expect alice receives: alice, 2 other entities (A 1, C 1)\n");
  EXPECT_TRUE(ok.problems.empty()) << (ok.problems.empty() ? "" : ok.problems[0]);
  EXPECT_EQ(ok.expectationsHeld, 2);

  const std::pair<const char*, const char*> mistakes[] = {
      {"place rooms A 0 0 0 768 768 256\nplace rooms A 0 0 0 1 1 1\n",
       "story.txt:2: a place called A exists already"},
      {"place rooms A 0 0 0 0 768 256\n", "story.txt:1: the box of place A is empty"},
      {"place rooms A 0 0 0 768 768 256\nsees rooms A Z\n", "story.txt:2: no place called Z"},
  };
  for (const auto& [text, message] : mistakes) {
    SCOPED_TRACE(text);
    const sim::RunResult r = run(text);
    ASSERT_FALSE(r.problems.empty());
    EXPECT_NE(r.problems[0].find(message), std::string::npos) << r.problems[0];
  }
}

}  // namespace
