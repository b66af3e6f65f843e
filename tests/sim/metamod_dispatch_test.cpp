// The host's side: what each plugin is handed, and Metamod-P's and
// Metamod-R's dispatch rules for mres, status and results, seen through two
// scriptable probes.
#include <cstring>
#include <string>

#include "tests/sim/sim_test_support.h"

namespace {

using sim::Phase;
namespace gs = sim::game_slot;

// Fixture for dispatch through two probes. Load order sets plugin order, so a() is index 0 and its
// hooks run before b()'s in both phases. That is why the tests script a() to act and read b() to
// see what a later plugin is told.
class DispatchTest : public SimTest {
 protected:
  // The probes are loaded before the level starts and before alice joins, so they have already
  // seen hooks by the time a test body begins. Counters in the seen records therefore need not be
  // zero at that point.
  void SetUp() override {
    makeServer(sim::Options{.maxClients = 4});
    loadAttached(SIM_PROBE_A);
    loadAttached(SIM_PROBE_B);
    server().startLevel("crossfire");
    alice_ = &server().join("alice");
  }
  ProbeControl& a() { return probe(0); }
  ProbeControl& b() { return probe(1); }
  // Wipes what the probes recorded but leaves their scripts in place. MRES_UNSET is 0, so a wiped
  // status reads the same as an unset one; hasOrig or calls tells whether a hook really ran.
  void clearSeen() {
    for (ProbeControl* p : {&a(), &b()}) {
      std::memset(p->seenPre, 0, sizeof(p->seenPre));
      std::memset(p->seenPost, 0, sizeof(p->seenPost));
    }
  }
  // Runs the full chain for one entity with alice as the receiving client: pre hooks, the game
  // unless superseded, then post hooks. The return value is the result the host settles on after
  // all of them.
  int addToFullPack(edict_t* ent) {
    entity_state_t state{};
    unsigned char pvs[8] = {};
    return server().host().dispatch(&DLL_FUNCTIONS::pfnAddToFullPack, &state,
                                    server().engine().indexOfEdict(ent), ent, alice_->edict(), 0, 1,
                                    pvs);
  }
  // Not owned here: it points at the client object that join returned by reference, so it must not
  // be used once that server is gone.
  sim::Client* alice_ = nullptr;
};

// One row of the rules table. Rows are filled by position, so reordering or inserting a field
// shifts the meaning of the values in each row below.
struct DispatchCase {
  const char* what;
  ProbeScript aPre, bPre, aPost, bPost;
  bool gameCalled;
  // What the engine would get back. A pre hook's value counts when it supersedes, not when it
  // overrides: a pre script of {MRES_OVERRIDE, 7} still lets the game run and ends in 0, not 7.
  int result;
  // Status is the strongest mres so far, while prev is just the one reported by the hook before.
  // They part in the last row, where b's post hook sees status MRES_SUPERCEDE but prev
  // MRES_OVERRIDE.
  int bPreStatus, bPrePrev;
  // The orig value is the game's answer, or the superseding hook's value when the game was
  // skipped: 0 in the row that supersedes with 0, and 1 in the row that supersedes with 1.
  int bPostStatus, bPostPrev, bPostOrig;
  bool bPostSeesOverride;
  // Compared only when bPostSeesOverride is true; in the other rows the 0 is just filler.
  int bPostOverride;
};

// Both return 0 although the game answers 1, so a host that wrongly took the value of an ignoring
// or handling hook would show up as a result of 0.
constexpr ProbeScript I{MRES_IGNORED, 0};
constexpr ProbeScript H{MRES_HANDLED, 0};

// Take the last row: a's pre hook supersedes with 1, so the game is skipped and 1 becomes the
// result. Its post hook then overrides with 0, but status stays at MRES_SUPERCEDE, b is shown no
// override, and the call still returns 1.
TEST_F(DispatchTest, AddToFullPackFollowsMetamodRules) {
  // The game sends alice to herself: its answer is 1.
  const DispatchCase cases[] = {
      {"everyone ignores: the game's answer stands", I, I, I, I, true, 1, MRES_IGNORED,
       MRES_IGNORED, MRES_IGNORED, MRES_IGNORED, 1, false, 0},
      {"handled keeps the game's answer", H, I, H, I, true, 1, MRES_HANDLED, MRES_HANDLED,
       MRES_HANDLED, MRES_HANDLED, 1, false, 0},
      {"a pre supersede skips the game; its value becomes the result",
       {MRES_SUPERCEDE, 0},
       I,
       I,
       I,
       false,
       0,
       MRES_SUPERCEDE,
       MRES_SUPERCEDE,
       MRES_SUPERCEDE,
       MRES_IGNORED,
       0,
       false,
       0},
      {"a post override replaces the answer and is published to later plugins",
       I,
       I,
       {MRES_OVERRIDE, 0},
       I,
       true,
       0,
       MRES_IGNORED,
       MRES_IGNORED,
       MRES_OVERRIDE,
       MRES_OVERRIDE,
       1,
       true,
       0},
      {"the last override wins",
       I,
       I,
       {MRES_OVERRIDE, 0},
       {MRES_OVERRIDE, 5},
       true,
       5,
       MRES_IGNORED,
       MRES_IGNORED,
       MRES_OVERRIDE,
       MRES_OVERRIDE,
       1,
       true,
       0},
      {"a pre override keeps no value of its own",
       {MRES_OVERRIDE, 7},
       I,
       I,
       I,
       true,
       0,
       MRES_OVERRIDE,
       MRES_OVERRIDE,
       MRES_OVERRIDE,
       MRES_IGNORED,
       1,
       true,
       0},
      {"an override after a supersede does not count",
       {MRES_SUPERCEDE, 1},
       I,
       {MRES_OVERRIDE, 0},
       I,
       false,
       1,
       MRES_SUPERCEDE,
       MRES_SUPERCEDE,
       MRES_SUPERCEDE,
       MRES_OVERRIDE,
       1,
       false,
       0},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    // All four scripts are set again for each row because the rows share one server and one pair
    // of probes; a script left over from the row before would change the outcome.
    a().pre[gs::AddToFullPack] = c.aPre;
    b().pre[gs::AddToFullPack] = c.bPre;
    a().post[gs::AddToFullPack] = c.aPost;
    b().post[gs::AddToFullPack] = c.bPost;
    // Must come right before the dispatch: the check below that b's post hook ran exactly once
    // counts from here.
    clearSeen();
    EXPECT_EQ(addToFullPack(alice_->edict()), c.result);
    const sim::DispatchRecord& r = server().host().lastDispatch(gs::AddToFullPack);
    EXPECT_EQ(r.gameCalled, c.gameCalled);

    const ProbeSeen& aPre = a().seenPre[gs::AddToFullPack];
    EXPECT_EQ(aPre.status, MRES_UNSET);
    EXPECT_EQ(aPre.prevMres, MRES_UNSET);
    // An AddToFullPack hook is given a place for the game's answer even in the pre phase, before
    // there is one.
    EXPECT_TRUE(aPre.hasOrig);
    const ProbeSeen& bPre = b().seenPre[gs::AddToFullPack];
    EXPECT_EQ(bPre.status, c.bPreStatus);
    EXPECT_EQ(bPre.prevMres, c.bPrePrev);
    EXPECT_EQ(a().seenPost[gs::AddToFullPack].prevMres, MRES_UNSET) << "each phase starts afresh";
    const ProbeSeen& bPost = b().seenPost[gs::AddToFullPack];
    EXPECT_EQ(bPost.calls, 1);
    EXPECT_EQ(bPost.status, c.bPostStatus);
    EXPECT_EQ(bPost.prevMres, c.bPostPrev);
    EXPECT_EQ(bPost.orig, c.bPostOrig);
    EXPECT_EQ(bPost.hasOverride != 0, c.bPostSeesOverride);
    if (c.bPostSeesOverride) {
      EXPECT_EQ(bPost.override_, c.bPostOverride);
    }
  }
}

// Where Metamod-R dispatches differently: mres is preset to IGNORED before
// each hook (a hook that leaves it alone reports IGNORED, without a warning),
// and the post phase starts with prev_mres carried over from the last pre
// hook. Supersede and override are the same under both hosts.
class HostDispatchTest : public SimTest {
 protected:
  // Builds a new server for the chosen host kind and loads the probes into it. Call it before
  // touching a(), b() or alice_, since all three belong to the server just made.
  void start(sim::HostKind host) {
    makeServer(sim::Options{.host = host, .maxClients = 4});
    loadAttached(SIM_PROBE_A);
    loadAttached(SIM_PROBE_B);
    server().startLevel("crossfire");
    alice_ = &server().join("alice");
  }
  ProbeControl& a() { return probe(0); }
  ProbeControl& b() { return probe(1); }
  // The game sends alice to herself: its answer is 1.
  int addToFullPack() {
    entity_state_t state{};
    unsigned char pvs[8] = {};
    return server().host().dispatch(&DLL_FUNCTIONS::pfnAddToFullPack, &state, alice_->index(),
                                    alice_->edict(), alice_->edict(), 0, 1, pvs);
  }
  sim::Client* alice_ = nullptr;
};

// Each scenario appears once per host with the same scripts, so the differing columns are the rule
// itself. For the pre supersede, the first post hook sees prev MRES_UNSET under Metamod-P and
// MRES_SUPERCEDE under Metamod-R, while the result is 0 under both.
TEST_F(HostDispatchTest, MetamodRPresetsMresAndCarriesPrevMresIntoThePostPhase) {
  constexpr sim::HostKind P = sim::HostKind::MetamodP;
  constexpr sim::HostKind R = sim::HostKind::MetamodR;
  // The probe reports 0, which is MRES_UNSET, and returns 0. The expected result is still 1, so a
  // hook that decides nothing does not disturb the game's answer.
  constexpr ProbeScript Leave{MRES_UNSET, 0};
  struct Case {
    const char* what;
    sim::HostKind host;
    ProbeScript aPre, bPre, aPost, bPost;
    int result;
    bool gameCalled;
    int bPreStatus, bPrePrev;    // what b's pre hook saw
    int aPostStatus, aPostPrev;  // what the first post hook saw
    int bPostPrev;
    bool unsetWarning;  // the host's warning for a hook that left mres unset
  };
  const Case cases[] = {
      {"hooks that leave mres alone", P, Leave, Leave, Leave, Leave, 1, true, MRES_UNSET,
       MRES_UNSET, MRES_UNSET, MRES_UNSET, MRES_UNSET, true},
      {"hooks that leave mres alone", R, Leave, Leave, Leave, Leave, 1, true, MRES_IGNORED,
       MRES_IGNORED, MRES_IGNORED, MRES_IGNORED, MRES_IGNORED, false},
      {"a pre supersede",
       P,
       H,
       {MRES_SUPERCEDE, 0},
       I,
       I,
       0,
       false,
       MRES_HANDLED,
       MRES_HANDLED,
       MRES_SUPERCEDE,
       MRES_UNSET,
       MRES_IGNORED,
       false},
      {"a pre supersede",
       R,
       H,
       {MRES_SUPERCEDE, 0},
       I,
       I,
       0,
       false,
       MRES_HANDLED,
       MRES_HANDLED,
       MRES_SUPERCEDE,
       MRES_SUPERCEDE,
       MRES_IGNORED,
       false},
      {"a post override",
       P,
       I,
       H,
       {MRES_OVERRIDE, 0},
       I,
       0,
       true,
       MRES_IGNORED,
       MRES_IGNORED,
       MRES_HANDLED,
       MRES_UNSET,
       MRES_OVERRIDE,
       false},
      {"a post override",
       R,
       I,
       H,
       {MRES_OVERRIDE, 0},
       I,
       0,
       true,
       MRES_IGNORED,
       MRES_IGNORED,
       MRES_HANDLED,
       MRES_HANDLED,
       MRES_OVERRIDE,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.host == R ? " (Metamod-R)" : " (Metamod-P)"));
    start(c.host);
    a().pre[gs::AddToFullPack] = c.aPre;
    b().pre[gs::AddToFullPack] = c.bPre;
    a().post[gs::AddToFullPack] = c.aPost;
    b().post[gs::AddToFullPack] = c.bPost;

    EXPECT_EQ(addToFullPack(), c.result);

    EXPECT_EQ(server().host().lastDispatch(gs::AddToFullPack).gameCalled, c.gameCalled);
    EXPECT_EQ(a().seenPre[gs::AddToFullPack].prevMres, MRES_UNSET) << "the first of all";
    EXPECT_EQ(b().seenPre[gs::AddToFullPack].status, c.bPreStatus);
    EXPECT_EQ(b().seenPre[gs::AddToFullPack].prevMres, c.bPrePrev);
    EXPECT_EQ(a().seenPost[gs::AddToFullPack].status, c.aPostStatus);
    EXPECT_EQ(a().seenPost[gs::AddToFullPack].prevMres, c.aPostPrev);
    EXPECT_EQ(b().seenPost[gs::AddToFullPack].prevMres, c.bPostPrev);
    // Searching the errors by hand lets one comparison cover both outcomes, the warning being
    // present and its being absent; expectError is then called just for the rows that have one.
    bool warned = false;
    for (const sim::Error& e : server().errors())
      warned |= e.text.find("left MRES_UNSET (0) in its pfnAddToFullPack") != std::string::npos;
    EXPECT_EQ(warned, c.unsetWarning);
    if (c.unsetWarning) expectError("left MRES_UNSET (0) in its pfnAddToFullPack");
  }
}

// pfnClientCommand returns nothing, so there is no answer to point at and both hasOrig and
// hasOverride stay false, even after a supersede.
TEST_F(DispatchTest, VoidHooksGetNoResultPointersAndSupersedeSkipsTheGame) {
  a().pre[gs::ClientCommand] = {MRES_SUPERCEDE, 0};
  const sim::CommandResult result = server().command(*alice_, "kaz bob");
  EXPECT_FALSE(result.reachedGame);
  EXPECT_EQ(result.status, MRES_SUPERCEDE);
  EXPECT_FALSE(server().transcript().contains("the game receives"));
  EXPECT_EQ(b().seenPost[gs::ClientCommand].status, MRES_SUPERCEDE) << "post hooks still run";
  EXPECT_FALSE(b().seenPre[gs::ClientCommand].hasOrig);
  EXPECT_FALSE(b().seenPost[gs::ClientCommand].hasOverride);
}

// The superseding value 0 is taken as ClientConnect's answer, which means refusal. join still
// returns a client object, but it is not connected and never reaches ClientPutInServer.
TEST_F(DispatchTest, SupersededConnectRefusesThePlayer) {
  a().pre[gs::ClientConnect] = {MRES_SUPERCEDE, 0};
  // Alice joined in SetUp, so the count is compared with its value before bob's attempt instead of
  // with zero.
  const int putBefore = a().seenPre[gs::ClientPutInServer].calls;
  sim::Client& bob = server().join("bob");
  EXPECT_FALSE(bob.connected());
  EXPECT_EQ(a().seenPre[gs::ClientPutInServer].calls, putBefore);
  EXPECT_TRUE(server().transcript().contains("bob is refused: refused by probe_a"));
}

// The hook runs on each of the three frames and leaves mres unset every time, yet the host may
// complain once in total; otherwise a single careless hook would flood the errors.
TEST_F(DispatchTest, AHookLeavingMresUnsetIsReportedOnce) {
  a().pre[gs::StartFrame] = {MRES_UNSET, 0};
  server().runFrames(3);
  expectError("probe_a_mm.so left MRES_UNSET (0) in its pfnStartFrame pre hook");
  int reports = 0;
  for (const sim::Error& e : server().errors())
    reports += e.text.find("pfnStartFrame") != std::string::npos;
  EXPECT_EQ(reports, 1);
}

// Calls one hook of plugin index 1, which is b, with globals picked by the test instead of built
// up by a dispatch. Status and prevMres are given different values so that mixing them up would
// fail.
TEST_F(DispatchTest, ADirectHookCallSeesTheChosenGlobals) {
  b().post[gs::AddToFullPack] = {MRES_OVERRIDE, 0};
  entity_state_t state{};
  unsigned char pvs[8] = {};
  sim::HookGlobals g;
  g.status = MRES_OVERRIDE;
  g.prevMres = MRES_HANDLED;
  g.origRet = 1;
  g.overrideRet = 0;
  const auto out = server().host().callHook(1, Phase::Post, &DLL_FUNCTIONS::pfnAddToFullPack, g,
                                            &state, 1, alice_->edict(), alice_->edict(), 0, 1, pvs);
  EXPECT_TRUE(out.hooked);
  EXPECT_EQ(out.mres, MRES_OVERRIDE);
  EXPECT_EQ(out.value, 0);
  const ProbeSeen& seen = b().seenPost[gs::AddToFullPack];
  EXPECT_EQ(seen.status, MRES_OVERRIDE);
  EXPECT_EQ(seen.prevMres, MRES_HANDLED);
  EXPECT_EQ(seen.orig, 1);
  EXPECT_TRUE(seen.hasOverride);
}

// The host may replace entries for a plugin without touching the engine's table: the cvar and user
// message registrations differ from the engine's, while pfnSetView is passed through unchanged.
TEST_F(DispatchTest, EachPluginGetsItsOwnEngineCopyWithTheHostsWrappers) {
  const sim::HostEngineTable& engine = server().engine().table();
  const sim::HostEngineTable& first = server().host().plugin(0).engineTable();
  const sim::HostEngineTable& second = server().host().plugin(1).engineTable();
  EXPECT_NE(&first, &second);
  EXPECT_NE(first.shared.pfnCVarRegister, engine.shared.pfnCVarRegister);
  EXPECT_NE(first.shared.pfnRegUserMsg, engine.shared.pfnRegUserMsg);
  EXPECT_EQ(first.shared.pfnSetView, engine.shared.pfnSetView);
  EXPECT_EQ(a().engine->pfnSetView, engine.shared.pfnSetView) << "what GiveFnptrsToDll handed over";
  EXPECT_STREQ(a().hostInterface, META_INTERFACE_VERSION);
  // SetUp loads the probes before startLevel, so they attach in the startup phase.
  EXPECT_EQ(a().attachNow, PT_STARTUP);
}

// A size of -1 marks a message of variable length. An unknown name gives id 0, and a null size
// pointer is accepted.
TEST_F(DispatchTest, UserMessageIdsNeedThePluginsOwnInfo) {
  int size = 0;
  EXPECT_EQ(a().util->pfnGetUserMsgID(a().info, "TextMsg", &size), 75) << "hl.so's own id";
  EXPECT_EQ(size, -1);
  EXPECT_EQ(a().util->pfnGetUserMsgID(a().info, "NoSuchMsg", nullptr), 0);
  // The caller is recognised by its plugin_info_t. This local one belongs to no plugin, so it gets
  // 0 for the same name that gave 75 above, plus an error.
  plugin_info_t stranger{};
  EXPECT_EQ(a().util->pfnGetUserMsgID(&stranger, "TextMsg", nullptr), 0);
  expectError("which is no loaded plugin's plugin_info_t");
}

TEST_F(DispatchTest, AnUnprovidedUtilitySlotCrashesTheServer) {
  // The slot is called as a plain function without arguments. Control comes back to the test, and
  // the crash is kept as server state that the next lines can read.
  reinterpret_cast<void (*)()>(a().util->reserved_before_pfnGetUserMsgID[3])();
  expectError("mutil slot 3 called but not provided");
  EXPECT_TRUE(server().crashed());
}

// With textMsgAfterFrames at 3, the message is still missing after two frames and present after
// the third. Errors must stay empty throughout, including the frames without it.
TEST(UserMessages, TextMsgCanBeRegisteredOnlyAfterSomeFrames) {
  sim::Server s(sim::Options{.textMsgAfterFrames = 3});
  const sim::LoadResult r = s.loadPlugin(SIM_FLOOR_PLUGIN);
  ASSERT_TRUE(r.ok);
  s.startLevel("crossfire");
  s.runFrames(2);
  EXPECT_EQ(s.engine().userMessages().byName("TextMsg"), nullptr);
  s.runFrame();
  ASSERT_NE(s.engine().userMessages().byName("TextMsg"), nullptr);
  EXPECT_EQ(s.engine().userMessages().byName("TextMsg")->id, 75);
  EXPECT_TRUE(s.errors().empty());
}

// Adds no SetUp, so no probes are loaded and no level is started; each test calls makeServer
// itself before loading a plugin.
class HostTablesTest : public SimTest {};

// A hook the plugin did not fill in stays null in the host's tables. Pre and post are kept apart:
// ClientCommand is set just in the first, AddToFullPack just in the second.
TEST_F(HostTablesTest, TheHostKeepsWhatThePluginFilledIn) {
  makeServer();
  sim::Plugin& floor = loadAttached(SIM_FLOOR_PLUGIN);
  EXPECT_NE(floor.metaFunctions().pfnGetEntityAPI2, nullptr);
  EXPECT_NE(floor.metaFunctions().pfnGetEntityAPI2_Post, nullptr);
  EXPECT_EQ(floor.metaFunctions().pfnGetEntityAPI, nullptr);
  EXPECT_EQ(floor.metaFunctions().pfnGetEngineFunctions, nullptr);
  EXPECT_NE(floor.preTable().pfnClientCommand, nullptr);
  EXPECT_EQ(floor.preTable().pfnAddToFullPack, nullptr);
  EXPECT_NE(floor.postTable().pfnAddToFullPack, nullptr);
  EXPECT_EQ(floor.postTable().pfnClientCommand, nullptr);
  EXPECT_STREQ(floor.info()->name, "Floor Plugin");
  EXPECT_EQ(floor.title(), "Floor Plugin 1.0 (1.1.2024)");
}

TEST_F(HostTablesTest, AGetterAskedForAnotherVersionWritesBackItsOwn) {
  makeServer();
  loadAttached(SIM_FLOOR_PLUGIN);
  DLL_FUNCTIONS table;
  // A nonzero pattern makes any write visible, even one that stores null pointers; comparing
  // against a copy of the whole table then proves the getter left every byte alone.
  std::memset(&table, 0x5a, sizeof(table));
  const DLL_FUNCTIONS untouched = table;
  // Has to differ from INTERFACE_VERSION for the getter to refuse. It returns 0 and reports its
  // own version through the same pointer.
  int version = 139;
  EXPECT_EQ(server().host().callGetEntityApi2(0, Phase::Pre, &table, &version), 0);
  EXPECT_EQ(version, INTERFACE_VERSION);
  EXPECT_EQ(std::memcmp(&table, &untouched, sizeof(table)), 0);
}

}  // namespace
