// The engine's strictness: what crashes a real server crashes the simulated
// one, and entity handles follow the engine's rules.
#include <sys/mman.h>

#include <functional>

#include "sim/loaded_images.h"
#include "tests/sim/sim_test_support.h"

namespace {

// Returns a reference into the server's own table, so calls made through it act on that server.
const enginefuncs_t& EngineOf(sim::Server& s) {
  return s.engine().table().shared;
}

// The engine takes a class name as a string offset, not a pointer, so the name is first put in the
// engine's string pool; each call therefore costs one pfnAllocString as well. An unknown class
// gives null. Repeated calls take successive edicts, which is why tests can predict entity
// numbers.
edict_t* Create(sim::Server& s, const char* className = "info_target") {
  const enginefuncs_t& t = EngineOf(s);
  return t.pfnCreateNamedEntity(t.pfnAllocString(className));
}

// One misuse of the engine. act runs on a fresh server with a level running and alice already in
// it, and fragment need only occur somewhere in the first error's text. A case that leaves out
// engine runs on HLDS.
struct FatalCase {
  const char* what;
  std::function<void(sim::Server&, sim::Client& alice)> act;
  const char* fragment;
  // HLDS, or the engine whose rule the case shows.
  sim::EngineKind engine = sim::EngineKind::Hlds;
};

TEST(EngineFatalErrors, EachCrashesTheServerWithAMessageNamingTheFault) {
  static const char kStaticPath[] = "sprites/laserdot.spr";
  const FatalCase cases[] = {
      {"a model that was never precached",
       [](sim::Server& s, sim::Client&) { EngineOf(s).pfnSetModel(Create(s), "models/never.mdl"); },
       "SetModel: model 'models/never.mdl' not precached"},
      {"a model precached in the previous level",
       [](sim::Server& s, sim::Client&) {
         EngineOf(s).pfnPrecacheModel(kStaticPath);
         // The level change empties the list of precached models, so the path precached a line
         // earlier is unknown again when SetModel asks for it.
         s.changeLevel("second");
         EngineOf(s).pfnSetModel(Create(s), kStaticPath);
       },
       "not precached", sim::EngineKind::Xash3d},  // HLDS stops at the late precache itself
      {"a precache once the level has loaded (HLDS)",
       [](sim::Server& s, sim::Client&) { EngineOf(s).pfnPrecacheModel("models/late.mdl"); },
       "precache can only be done while the level loads"},
      {"a message past HLDS's 512-byte buffer",
       [](sim::Server& s, sim::Client& alice) {
         const enginefuncs_t& t = EngineOf(s);
         t.pfnMessageBegin(MSG_ONE, SVC_TEMPENTITY, nullptr, alice.edict());
         // The loop runs i from 0 to 512, which is 513 single bytes, one more than the buffer
         // holds. The expected text names that size.
         for (int i = 0; i < 513; ++i) t.pfnWriteByte(TE_TEXTMESSAGE);
         t.pfnMessageEnd();
       },
       "the message buffer overflowed: svc_temp_entity of 513 bytes (512 at most)"},
      {"SetView on a client slot that never connected (HLDS)",
       [](sim::Server& s, sim::Client& alice) {
         // With eight client slots, entity 5 is a player's edict that nobody has used, since alice
         // holds slot 1. It fails for being unconnected, not for being the wrong kind of entity as
         // in the next case.
         EngineOf(s).pfnSetView(s.entity(5), alice.edict());
       },
       "client slot 5 never connected"},
      {"SetView on an entity that is no client",
       [](sim::Server& s, sim::Client& alice) { EngineOf(s).pfnSetView(Create(s), alice.edict()); },
       "SetView: entity 9 is not a client"},
      {"SetView with no view entity",
       [](sim::Server& s, sim::Client& alice) { EngineOf(s).pfnSetView(alice.edict(), nullptr); },
       "SetView: null view entity"},
      {"MSG_ONE to an entity that is no client",
       [](sim::Server& s, sim::Client&) {
         // The world is entity 0 and the clients are 1 to 8, so the first entity created in the
         // level is 9, the number in the fragment. A change of maxClients below would shift it.
         EngineOf(s).pfnMessageBegin(MSG_ONE, SVC_TEMPENTITY, nullptr, Create(s));
       },
       "entity 9 is not a client"},
      {"MSG_ONE_UNRELIABLE to an empty player slot",
       [](sim::Server& s, sim::Client&) {
         EngineOf(s).pfnMessageBegin(MSG_ONE_UNRELIABLE, SVC_TEMPENTITY, nullptr, s.entity(5));
       },
       "entity 5 is not a connected client"},
      {"a user message over 192 bytes",
       [](sim::Server& s, sim::Client& alice) {
         const enginefuncs_t& t = EngineOf(s);
         // The id is looked up by name, so the case does not depend on the number the message was
         // registered under.
         t.pfnMessageBegin(MSG_ONE, s.engine().userMessages().byName("TextMsg")->id, nullptr,
                           alice.edict());
         // 193 bytes is one over the user message limit but far below the 512 of the buffer case
         // above, so only the smaller limit can be what stops it.
         for (int i = 0; i < 193; ++i) t.pfnWriteByte(i);
         t.pfnMessageEnd();
       },
       "user message TextMsg of 193 bytes exceeds the limit of 192 bytes"},
      {"a message begun inside another",
       [](sim::Server& s, sim::Client& alice) {
         EngineOf(s).pfnMessageBegin(MSG_ONE, SVC_TEMPENTITY, nullptr, alice.edict());
         // The first message is still open here, and the error names that one: its type,
         // SVC_TEMPENTITY, is 23.
         EngineOf(s).pfnMessageBegin(MSG_ONE, SVC_TEMPENTITY, nullptr, alice.edict());
       },
       "begun while message type 23 is not ended"},
      {"a write outside any message",
       [](sim::Server& s, sim::Client&) { EngineOf(s).pfnWriteByte(1); },
       "WriteByte outside a message"},
      {"an unknown message type",
       [](sim::Server& s, sim::Client& alice) {
         EngineOf(s).pfnMessageBegin(MSG_ONE, 200, nullptr, alice.edict());
       },
       "unknown message type 200"},
      {"an engine slot the simulation does not provide",
       [](sim::Server& s, sim::Client&) {
         // The element must be cast to a function before it can be called. Index 9 of this
         // reserved run is slot 38 of the whole table, so the run begins at slot 29.
         reinterpret_cast<void (*)()>(EngineOf(s).reserved_after_pfnSetOrigin[9])();
       },
       "engine slot 38 called but not provided"},
      {"a slot of the host's extension beyond the shared 144",
       [](sim::Server& s, sim::Client&) {
         // The extension continues the numbering after the 144 shared slots, 0 to 143, so its
         // index 6 is slot 144 + 6 = 150.
         reinterpret_cast<void (*)()>(s.engine().table().extension[6])();
       },
       "engine slot 150 called but not provided"},
      {"a class name of 0",
       [](sim::Server& s, sim::Client&) { EngineOf(s).pfnCreateNamedEntity(0); },
       "CreateNamedEntity: class name 0"},
      {"a class-name offset into nothing",
       [](sim::Server& s, sim::Client&) {
         // Inside the pool's mapping but past every string handed out.
         EngineOf(s).pfnCreateNamedEntity(static_cast<string_t>(sim::StringPool::kCapacity - 64));
       },
       "bad string offset"},
      {"a pointer that is not on an edict boundary",
       [](sim::Server& s, sim::Client& alice) {
         // Four bytes into alice's edict is still inside the table's memory, but not at a multiple
         // of the edict size from its start.
         EngineOf(s).pfnEntOffsetOfPEntity(
             reinterpret_cast<edict_t*>(reinterpret_cast<char*>(alice.edict()) + 4));
       },
       "is not an entity of the edict table"},
      {"a pointer outside the edict table",
       [](sim::Server& s, sim::Client&) {
         // A whole edict_t of its own in static storage, so no entry of the server's table has its
         // address.
         static edict_t stray;
         EngineOf(s).pfnIndexOfEdict(&stray);
       },
       "is not an entity of the edict table"},
      {"running out of edicts (HLDS)",
       [](sim::Server& s, sim::Client&) {
         // 1000 is far more than the 64 edicts, so the table has to run out first. The crashed()
         // test stops at the fatal call, and the bound ends the loop even if no crash comes,
         // leaving the checks below to report it.
         for (int i = 0; i < 1000 && !s.crashed(); ++i) Create(s);
       },
       "ED_Alloc: no free edicts (all 64 in use)"},
      {"running out of edicts (Xash3D)",
       [](sim::Server& s, sim::Client&) {
         for (int i = 0; i < 1000 && !s.crashed(); ++i) Create(s);
       },
       "SV_AllocEdict: no free edicts (max is 64)", sim::EngineKind::Xash3d},
  };
  for (const FatalCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs its own server because the one before it has crashed; it is destroyed at the
    // end of the loop body, before the next is made. The sizes are part of the expected texts: 8
    // clients make 9 the first other entity, and 64 is the edict limit.
    sim::Server s(sim::Options{.engine = c.engine, .maxClients = 8, .maxEntities = 64});
    s.startLevel("crossfire");
    sim::Client& alice = s.join("alice");
    c.act(s, alice);
    // An assertion, not an expectation, because front() on an empty list is undefined. When it
    // fails it leaves the whole test, so the cases after it do not run.
    ASSERT_FALSE(s.errors().empty());
    EXPECT_TRUE(s.errors().front().fatal);
    EXPECT_NE(s.errors().front().text.find(c.fragment), std::string::npos)
        << s.errors().front().text;
    EXPECT_TRUE(s.crashed());
  }
}

// HLDS keeps the pointer a precache was given, so the caller's text must
// stay as it was for the whole level; Xash3D copies the name. (A precache
// while the level loads, as HLDS allows only then.)
TEST(PrecacheNames, HldsKeepsTheCallersTextXash3dCopiesIt) {
  const struct {
    sim::EngineKind engine;
    bool keepsPointer;
  } cases[] = {{sim::EngineKind::Hlds, true}, {sim::EngineKind::Xash3d, false}};
  for (const auto& [engine, keepsPointer] : cases) {
    SCOPED_TRACE(sim::EngineName(engine));
    sim::Server s(sim::Options{.engine = engine, .maxClients = 4});
    s.startLevel("crossfire");
    s.endLevel();
    // beginLevel and finishLoading are called separately to open the time between them, when HLDS
    // accepts a precache. startLevel and changeLevel leave the level already loaded, too late for
    // it.
    s.engine().beginLevel("bounce");
    char path[] = "models/mine.mdl";
    const int index = EngineOf(s).pfnPrecacheModel(path);
    s.engine().finishLoading();
    ASSERT_NE(index, 0);
    // "models/" takes indices 0 to 6, so this turns the name into "models/Xine.mdl" in the
    // caller's own array.
    path[7] = 'X';
    edict_t* e = Create(s);
    ASSERT_NE(e, nullptr);
    // The name is asked for by its original spelling from a separate literal. Xash3D finds its
    // copy, while HLDS looks at the caller's array and meets the changed text.
    EngineOf(s).pfnSetModel(e, "models/mine.mdl");
    if (keepsPointer) {
      ASSERT_FALSE(s.errors().empty());
      EXPECT_TRUE(s.errors().front().fatal);
      EXPECT_NE(s.errors().front().text.find("the engine keeps the caller's pointer"),
                std::string::npos)
          << s.errors().front().text;
    } else {
      EXPECT_TRUE(s.errors().empty()) << s.errors().front().text;
      EXPECT_EQ(e->v.modelindex, index);
      EXPECT_EQ(s.engine().textOf(e->v.model), "models/mine.mdl");
    }
    // The text is ours and about to go: the engine must not read it again.
    s.engine().precache().dropCallerTexts([&](const char* p) { return p == path; });
  }
}

// Every test starts on HLDS in a running level with client slots 1 to 4, so the first entity a
// test creates is number 5. A test for Xash3D calls makeServer again and must start a level
// itself.
class EngineTest : public SimTest {
 protected:
  void SetUp() override {
    makeServer(sim::Options{.maxClients = 4, .maxEntities = 64});
    server().startLevel("crossfire");
  }
  // Asks for the current server on every call, so it stays right after a test has replaced the
  // server. A reference kept from before makeServer would not.
  const enginefuncs_t& engine() { return EngineOf(server()); }
  globalvars_t& globals() { return server().engine().globals(); }
};

TEST_F(EngineTest, ACrashedServerRunsNoMoreEvents) {
  sim::Plugin& floor = loadAttached(SIM_FLOOR_PLUGIN);
  server().join("alice");
  engine().pfnCreateNamedEntity(0);
  expectError("class name 0");
  // Both readings are taken after the crash, so the five frames that follow must change neither.
  // On a live server alice's PlayerPostThink count and the clock would both go up.
  const auto thinks = floor.record(sim::Phase::Post, sim::game_slot::PlayerPostThink).calls;
  const float time = globals().time;
  server().runFrames(5);
  EXPECT_EQ(floor.record(sim::Phase::Post, sim::game_slot::PlayerPostThink).calls, thinks);
  EXPECT_EQ(globals().time, time);
}

TEST_F(EngineTest, FreedEntityIsClearedAndItsEdictReusedOnlyAfterHalfASecond) {
  edict_t* first = Create(server());
  ASSERT_NE(first, nullptr);
  first->v.flags |= FL_KILLME;
  first->v.modelindex = 3;
  first->v.origin[0] = 5;
  const int serial = first->serialnumber;
  // FL_KILLME only marks the entity; the frame is what frees it. The fields were given non-zero
  // values above so that their clearing shows, and the serial number rises by one so that a handle
  // kept from before no longer matches the edict.
  server().runFrame();
  EXPECT_TRUE(first->free);
  EXPECT_EQ(first->serialnumber, serial + 1);
  EXPECT_FLOAT_EQ(first->freetime, globals().time);
  EXPECT_EQ(first->v.flags, 0);
  EXPECT_EQ(first->v.modelindex, 0);
  EXPECT_EQ(first->v.origin[0], 0.0f);
  EXPECT_EQ(first->pvPrivateData, nullptr);
  // Early in a level a freed edict is taken again at once.
  EXPECT_EQ(Create(server()), first);

  // Takes the clock past the early part of the level, in which freed edicts are reused at once, so
  // that the half-second delay applies from here on.
  server().wait(2.5f);
  edict_t* late = Create(server());
  late->v.flags |= FL_KILLME;
  server().runFrame();
  ASSERT_TRUE(late->free);
  // Counted after the free. If it is N, creating soon leaves N - 1, and once 0.6 seconds have
  // passed late counts again and makes it N, though soon is still in use.
  const int givable = server().engine().givableEdicts();
  edict_t* soon = Create(server());
  EXPECT_NE(soon, late);
  EXPECT_EQ(server().engine().givableEdicts(), givable - 1) << "the freed one is not counted yet";
  server().wait(0.6f);
  EXPECT_EQ(server().engine().givableEdicts(), givable);
  EXPECT_EQ(Create(server()), late);
}

TEST_F(EngineTest, EntityOfIndexIsNullOutsideTheTableForFreeEdictsAndWithoutGameObject) {
  sim::Client& alice = server().join("alice");
  edict_t* made = Create(server());
  const int madeIndex = engine().pfnIndexOfEdict(made);
  edict_t* freed = Create(server());
  const int freedIndex = engine().pfnIndexOfEdict(freed);
  freed->v.flags |= FL_KILLME;
  // The flag alone frees nothing; without this frame the entity would still be in use and its
  // index would not give null.
  server().runFrame();
  struct Case {
    const char* what;
    int index;
    edict_t* expected;
  };
  // With 64 edicts the indices run from 0 to 63, so 64 is the first one outside. Slots 3 and 4 are
  // both empty player slots, yet on HLDS only the last one, 4, gives null. Index 40 is inside the
  // table but was never handed out.
  const Case cases[] = {
      {"negative index", -1, nullptr},
      {"past the table", 64, nullptr},
      {"the world", 0, server().entity(0)},
      {"a player in the game", alice.index(), alice.edict()},
      {"an empty player slot: its edict, without game data", 3, server().entity(3)},
      {"the unused last slot on HLDS", 4, nullptr},
      {"an entity the plugin made", madeIndex, made},
      {"a freed entity", freedIndex, nullptr},
      {"an edict never used", 40, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(engine().pfnPEntityOfEntIndex(c.index), c.expected);
  }
  // After this the slot still gives a non-null edict but no private data, so a non-null result
  // does not prove that a player is there.
  server().leave(alice);
  EXPECT_EQ(engine().pfnPEntityOfEntIndex(1), alice.edict()) << "a slot is always its edict";
  EXPECT_EQ(alice.edict()->pvPrivateData, nullptr) << "a player who left has no game object";
  // With alice gone all four slots are free, so these four joins fill them and slot 4, null in the
  // table above, now has a player.
  server().join("p2");
  server().join("p3");
  server().join("p4");
  server().join("p5");
  EXPECT_EQ(engine().pfnPEntityOfEntIndex(4), server().entity(4)) << "the last slot in use";
}

TEST_F(EngineTest, OnXash3dEveryClientSlotGivesItsEdict) {
  makeServer(sim::Options{.engine = sim::EngineKind::Xash3d, .maxClients = 4, .maxEntities = 64});
  server().startLevel("crossfire");
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    // Nobody has joined, and the loop includes slot 4, which HLDS would answer with null while it
    // is empty.
    EXPECT_EQ(engine().pfnPEntityOfEntIndex(i), server().entity(i));
    EXPECT_EQ(server().entity(i)->pvPrivateData, nullptr);
  }
}

TEST_F(EngineTest, IndexAndOffsetOfEdicts) {
  sim::Client& alice = server().join("alice");
  // Null gives the same index as the world, so an index of 0 does not tell the two apart.
  EXPECT_EQ(engine().pfnIndexOfEdict(nullptr), 0);
  EXPECT_EQ(engine().pfnIndexOfEdict(alice.edict()), 1);
  EXPECT_EQ(engine().pfnEntOffsetOfPEntity(server().entity(0)), 0);
  // The offset is in bytes from the start of the table, so entity 1 lies one sizeof(edict_t) in
  // and the world at 0.
  EXPECT_EQ(engine().pfnEntOffsetOfPEntity(alice.edict()), static_cast<int>(sizeof(edict_t)));
  EXPECT_EQ(alice.edict()->v.pContainingEntity, alice.edict());
}

TEST_F(EngineTest, AllocatedStringsLiveInThePoolAndAreCounted) {
  // The count is read just before a single direct call. Create would allocate a string too and
  // spoil the expected difference of one.
  const std::uint64_t before = server().engineCalls(sim::slot::AllocString);
  const string_t s = engine().pfnAllocString("func_wall");
  EXPECT_STREQ(globals().pStringBase + s, "func_wall");
  EXPECT_TRUE(server().engine().strings().holds(globals().pStringBase + s));
  EXPECT_EQ(server().engineCalls(sim::slot::AllocString), before + 1);
  edict_t* e = engine().pfnCreateNamedEntity(s);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->v.classname, s);
}

TEST_F(EngineTest, APluginTextReachesTheEngineByOffsetOnlyOn32Bit) {
  static const char kClass[] = "func_wall";
  // The addresses are subtracted as integers because the two texts are not in one array. On 32
  // bits the difference may wrap, but adding it to pStringBase wraps back to kClass; on 64 bits
  // the cast drops the upper half, so the sum no longer leads there.
  const auto offset =
      static_cast<string_t>(reinterpret_cast<std::uintptr_t>(kClass) -
                            reinterpret_cast<std::uintptr_t>(globals().pStringBase));
#if KAZ_TARGET_X86_64
  // The pool lies too far from every loaded image for a 32-bit offset.
  EXPECT_GT(sim::DistanceToNearestImage(globals().pStringBase), std::uintptr_t{1} << 32);
  EXPECT_EQ(engine().pfnCreateNamedEntity(offset), nullptr);
  expectError("bad string offset");
#else
  edict_t* e = engine().pfnCreateNamedEntity(offset);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(globals().pStringBase + e->v.classname, "func_wall");
#endif
}

TEST_F(EngineTest, DeathmatchIsACvarTheGlobalsFollow) {
  EXPECT_EQ(globals().deathmatch, 1.0f);
  // The link is tried from both ends: this helper must change the cvar as well as the global, and
  // the setCvar below must reach the global.
  server().setDeathmatch(false);
  EXPECT_EQ(globals().deathmatch, 0.0f);
  EXPECT_EQ(server().cvar("deathmatch"), "0");
  server().setCvar("deathmatch", "1");
  EXPECT_EQ(globals().deathmatch, 1.0f);
}

TEST_F(EngineTest, UnknownClassIsRefusedWithAConsoleMessage) {
  // A valid string that names no class only gives null and a console line, unlike a class name of
  // 0 or a bad offset, which are fatal on HLDS.
  EXPECT_EQ(Create(server(), "no_such_class"), nullptr);
  EXPECT_TRUE(server().transcript().contains("console: Can't create entity: no_such_class"));
}

// Precached late, which only Xash3D allows (with a warning).
TEST_F(EngineTest, SetModelStoresThePrecachedIndexAndPath) {
  makeServer(sim::Options{.engine = sim::EngineKind::Xash3d, .maxClients = 4, .maxEntities = 64});
  server().startLevel("crossfire");
  static const char kPath[] = "sprites/laserdot.spr";
  const int index = engine().pfnPrecacheModel(kPath);
  EXPECT_EQ(engine().pfnPrecacheModel(kPath), index) << "a second precache gives the same index";
  edict_t* e = Create(server());
  engine().pfnSetModel(e, kPath);
  EXPECT_EQ(e->v.modelindex, index);
  // The model is stored as a string offset, so it has to be added to pStringBase to be read as
  // text.
  EXPECT_STREQ(globals().pStringBase + e->v.model, kPath);
  const float at[3] = {1, 2, 3};
  engine().pfnSetOrigin(e, at);
  EXPECT_EQ(e->v.origin[2], 3.0f);
  EXPECT_TRUE(
      server().transcript().contains("console: Warning: late precache of " + std::string(kPath)));
}

TEST_F(EngineTest, SetViewStoresTheViewForClientsAndIgnoresBots) {
  sim::Client& alice = server().join("alice");
  sim::Client& bot = server().addBot("bob");
  edict_t* camera = Create(server());
  engine().pfnSetView(alice.edict(), camera);
  EXPECT_EQ(server().viewEntityOf(alice), camera);
  ASSERT_FALSE(alice.messages().empty());
  EXPECT_EQ(alice.messages().back().kind, sim::MessageKind::SetView);
  // The message carries the entity's index, not its pointer: 5 here, the first entity after the
  // four client slots.
  EXPECT_EQ(alice.messages().back().viewEntity, engine().pfnIndexOfEdict(camera));
  EXPECT_TRUE(server().transcript().contains("alice now views through entity 5 (info_target)"));

  engine().pfnSetView(bot.edict(), camera);
  EXPECT_EQ(server().viewEntityOf(bot), bot.edict()) << "HLDS ignores SetView on a bot";
  EXPECT_TRUE(bot.messages().empty());

  // HLDS keeps the view entity across a level change: the next level's
  // entity in that slot is what alice's visible set comes from.
  server().changeLevel("dust");
  EXPECT_EQ(server().viewEntityOf(alice), camera);
  // Nothing is created in the new level, so slot 5 holds a freed edict. The frame is what works
  // out alice's visible set and reports the stale view, after which she is seen from her own
  // edict.
  server().runFrame();
  expectError("alice's view entity, entity 5, is a freed edict");
  EXPECT_EQ(server().seenFrom(alice), alice.edict());
}

TEST_F(EngineTest, OnXash3dSetViewStoresABotsViewAndEveryLevelResetsViews) {
  makeServer(sim::Options{.engine = sim::EngineKind::Xash3d, .maxClients = 4, .maxEntities = 64});
  server().startLevel("crossfire");
  sim::Client& alice = server().join("alice");
  sim::Client& bot = server().addBot("bob");
  edict_t* camera = Create(server());
  engine().pfnSetView(bot.edict(), camera);
  EXPECT_EQ(server().viewEntityOf(bot), camera);
  EXPECT_TRUE(bot.messages().empty()) << "stored, but nothing is sent to a bot";
  engine().pfnSetView(alice.edict(), camera);
  server().changeLevel("dust");
  EXPECT_EQ(server().viewEntityOf(alice), alice.edict()) << "every level starts with own views";
  // A non-client as the first argument is only an error on Xash3D.
  engine().pfnSetView(Create(server()), alice.edict());
  expectError("SetView: entity 5 is not a client (ignored)");
  EXPECT_FALSE(server().crashed());
}

// The view entity outlives what it named on HLDS: a reused slot is someone
// else's entity, and the test sees that the client's visible set comes from it.
TEST_F(EngineTest, OnHldsAViewEntityReusedInTheNextLevelIsReported) {
  sim::Client& alice = server().join("alice");
  edict_t* camera = Create(server());
  engine().pfnSetView(alice.edict(), camera);
  server().changeLevel("dust");
  edict_t* other = Create(server(), "func_wall");
  ASSERT_EQ(other, camera) << "the new level's first entity takes the same slot";
  server().runFrame();
  expectError(
      "alice's view entity, entity 5, is no longer the entity it was set to: it is now "
      "entity 5 (func_wall)");
  // Pointing alice back at herself ends the stale view, so the last frame has nothing more to
  // report.
  engine().pfnSetView(alice.edict(), alice.edict());
  server().runFrame();
}

TEST_F(EngineTest, AViewEntityOutsideThePacketLeavesTheNormalView) {
  sim::Client& alice = server().join("alice");
  edict_t* hidden = Create(server());  // no model: the game never sends it
  engine().pfnSetView(alice.edict(), hidden);
  server().runFrame();
  // The camera is alive and was set properly, but the client never receives it, so this falls back
  // to alice's own edict without any error.
  EXPECT_EQ(server().seenFrom(alice), alice.edict());
  EXPECT_TRUE(
      server().transcript().contains("is not in the packet: the client keeps the normal view"));
}

}  // namespace

// HLDS stops at 256 entities, so what comes after them is not sent and a
// view entity among it leaves the client on his normal view; Xash3D holds
// 2047 and sends none of what it is offered past them.
TEST(PacketLimit, HldsConsidersNoEntityOnceAClientsPacketHoldsTwoHundredFiftySix) {
  struct Case {
    sim::EngineKind engine;
    int sprites;
    std::size_t packet;
    bool cameraSent;
  };
  // Each client is offered itself, the sprites and the camera. With 300 sprites that is 302: HLDS
  // cuts it to 256 and Xash3D sends it whole. With 2100 it is 2102, over Xash3D's 2047.
  for (const Case& c :
       {Case{sim::EngineKind::Hlds, 300, 256, false}, Case{sim::EngineKind::Xash3d, 300, 302, true},
        Case{sim::EngineKind::Xash3d, 2100, 2047, false}}) {
    SCOPED_TRACE(sim::EngineName(c.engine));
    sim::Server s(sim::Options{.engine = c.engine, .maxClients = 2, .maxEntities = 2200});
    s.startLevel("crossfire");
    sim::Client& alice = s.join("alice");
    const enginefuncs_t& engine = EngineOf(s);
    // An entity without a model is not sent, so each sprite gets one. It has to be a model the
    // game has already precached, because a late precache would crash HLDS.
    auto visible = [&] {
      edict_t* e = Create(s, "env_sprite");
      engine.pfnSetModel(e, sim::Game::kPlayerModel);
      return e;
    };
    for (int i = 0; i < c.sprites; ++i) visible();
    // Created after all the sprites, so it has the highest index and is the first to be lost when
    // a packet fills up.
    edict_t* camera = visible();
    engine.pfnSetView(alice.edict(), camera);
    s.runFrame();

    EXPECT_EQ(alice.lastPacket().size(), c.packet);
    EXPECT_EQ(s.seenFrom(alice) == camera, c.cameraSent);
    // With two client slots the sprites start at entity 3. alice and 255 sprites make 256, the
    // last of them being entity 257, so 258 is the first left out.
    EXPECT_EQ(s.transcript().contains("alice's packet is full (256 entities): the engine "
                                      "considers no entity from 258 on"),
              !c.cameraSent && c.engine == sim::EngineKind::Hlds);
    // alice, 2100 sprites and the camera: 2102 sent, 2047 held.
    EXPECT_EQ(s.transcript().contains("Too many entities in visible packet list. Ignored 55 "
                                      "entities"),
              !c.cameraSent && c.engine == sim::EngineKind::Xash3d);
    EXPECT_EQ(s.transcript().contains("is not in the packet: the client keeps the normal view"),
              !c.cameraSent);
  }
}
