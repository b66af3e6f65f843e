// The built library under the host: what the host learns when it loads it,
// the variables it leaves with the engine, and unloading and loading again
// between levels.
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "sim/loaded_images.h"
#include "tests/server/plugin_entities.h"
#include "tests/server/server_test.h"

namespace {

using sim::Phase;
namespace game = sim::game_slot;

// The phases are compared as whole sets, so one hook too many fails a test as surely as a missing
// one. A hook that moves from the pre table to the post table must move between these two sets as
// well. Six here and four below make the ten events.
const std::set<int> kPreHooks = {game::ClientPutInServer,     game::ClientCommand,
                                 game::ClientUserInfoChanged, game::ServerActivate,
                                 game::SetupVisibility,       game::CmdStart};
const std::set<int> kPostHooks = {game::ClientDisconnect, game::ServerDeactivate,
                                  game::PlayerPostThink, game::AddToFullPack};

// Views the table as a plain array, so that hooks can be found by slot number instead of by member
// name. The bytes are copied rather than the struct cast, and the assertion stops the build if
// kGameTableSize no longer matches DLL_FUNCTIONS.
std::array<void*, kGameTableSize> SlotsOf(const DLL_FUNCTIONS& table) {
  std::array<void*, kGameTableSize> slots;
  static_assert(sizeof slots == sizeof table, "one pointer per slot");
  std::memcpy(slots.data(), &table, sizeof table);
  return slots;
}

// Gives the numbers of the slots that are not null, whatever they point to. A table with stale
// bytes in it therefore counts as hooked in those slots, which the getter test below relies on.
std::set<int> HookedSlots(const DLL_FUNCTIONS& table) {
  std::set<int> hooked;
  const auto slots = SlotsOf(table);
  for (int i = 0; i < kGameTableSize; ++i) {
    if (slots[static_cast<std::size_t>(i)] != nullptr) hooked.insert(i);
  }
  return hooked;
}

// The loader's own answer, not the host's bookkeeping.
bool StillMapped(const char* path) {
  // RTLD_NOLOAD maps nothing: it yields a handle only if the library is already in the process.
  // Such a handle still adds a reference, so it has to be closed again, or this check would itself
  // keep the library mapped and spoil the next one.
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// Counts exact, case-sensitive matches in the engine's whole list. A lookup by name could not tell
// one registration from two; a count of 2 shows a duplicate.
int CountCvarsNamed(sim::Server& s, const char* name) {
  const auto& all = s.engine().cvars().all();
  return static_cast<int>(std::count_if(
      all.begin(), all.end(), [name](const cvar_t* v) { return std::strcmp(v->name, name) == 0; }));
}

constexpr const char* kOurCvars[] = {"kaz_version", "kaz_setinfo", "kaz_password"};

using LifecycleTest = ServerTest;

TEST_P(LifecycleTest, TheHostGetsTheInformationRecordStatingItsOwnInterfaceVersion) {
  makeServer();
  sim::Plugin& kaz = load();
  const plugin_info_t* info = kaz.info();
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(kaz.image().contains(info)) << "the record is the plugin's own";
  EXPECT_STREQ(info->name, "Kaz1.2 Metamod Plugin");
  EXPECT_STREQ(info->version, "1.2");
  EXPECT_STREQ(info->date, "24.8.2003");
  EXPECT_STREQ(info->author, "kaz_mm developers");
  EXPECT_STREQ(info->url, "");
  EXPECT_STREQ(info->logtag, "KAZ");
  // PT_CHANGELEVEL lets the plugin come and go at a level change but not while a level runs, which
  // is why the deferred load and unload further down wait.
  EXPECT_EQ(info->loadable, PT_CHANGELEVEL);
  EXPECT_EQ(info->unloadable, PT_CHANGELEVEL);
  EXPECT_EQ(kaz.title(), "Kaz1.2 Metamod Plugin 1.2 (24.8.2003)");

  // Equal text alone would also hold for a pointer to the host's own string, so the address is
  // checked next. A distance of 0 would mean that the text lies inside some loaded image.
  EXPECT_STREQ(info->ifvers, META_INTERFACE_VERSION);
  // A copy made at query time lies in no image: neither the host's text nor
  // the plugin's built-in one.
  EXPECT_GT(sim::DistanceToNearestImage(info->ifvers), 0u);
  EXPECT_TRUE(kaz.attached());
}

TEST_P(LifecycleTest, TheHostGetsOnlyTheThreeTableGettersAndHooksForTenEventsAndSetView) {
  makeServer();
  sim::Plugin& kaz = load();
  const META_FUNCTIONS& meta = kaz.metaFunctions();
  EXPECT_EQ(meta.pfnGetEntityAPI, nullptr);
  EXPECT_EQ(meta.pfnGetEntityAPI_Post, nullptr);
  EXPECT_EQ(meta.pfnGetNewDLLFunctions, nullptr);
  EXPECT_EQ(meta.pfnGetNewDLLFunctions_Post, nullptr);
  EXPECT_EQ(meta.pfnGetEngineFunctions, nullptr);
  EXPECT_TRUE(kaz.image().contains(reinterpret_cast<const void*>(meta.pfnGetEngineFunctions_Post)));
  EXPECT_TRUE(kaz.image().contains(reinterpret_cast<const void*>(meta.pfnGetEntityAPI2)));
  EXPECT_TRUE(kaz.image().contains(reinterpret_cast<const void*>(meta.pfnGetEntityAPI2_Post)));

  EXPECT_EQ(HookedSlots(kaz.preTable()), kPreHooks);
  EXPECT_EQ(HookedSlots(kaz.postTable()), kPostHooks);
  // Of the engine's functions only the game's SetView, after the engine.
  for (const Phase phase : {Phase::Pre, Phase::Post}) {
    const sim::HostEngineTable& hooks = kaz.engineHooks(phase);
    // Reads the table as consecutive function pointers, so that slots without a named member are
    // checked too.
    const auto* slots = reinterpret_cast<const engine_slot_t*>(&hooks);
    for (int i = 0; i < sim::kHostEngineSlots; ++i) {
      // True for one slot in one phase. In the pre phase every slot must be null, in line with the
      // null pfnGetEngineFunctions above.
      const bool hooked = phase == Phase::Post && i == sim::slot::SetView;
      EXPECT_EQ(slots[i] != nullptr, hooked) << "engine slot " << i;
      if (slots[i] != nullptr) {
        EXPECT_TRUE(kaz.image().contains(reinterpret_cast<void*>(slots[i])));
      }
    }
  }
  for (const auto* table : {&kaz.preTable(), &kaz.postTable()}) {
    for (void* hook : SlotsOf(*table)) {
      if (hook != nullptr) {
        EXPECT_TRUE(kaz.image().contains(hook));
      }
    }
  }
}

// A getter that is asked for another version must return 0, put its own version in the caller's
// variable and write no hook. The numbers on either side of 138 show that it wants an exact match,
// not a minimum; 0 and -138 cover a blank and a wrong sign.
TEST_P(LifecycleTest, TheEngineHookGetterAnswersAnotherVersionWith138AndLeavesTheTableAlone) {
  makeServer();
  const sim::Plugin& kaz = load();
  const GetEngineFunctionsFn getter = kaz.metaFunctions().pfnGetEngineFunctions_Post;
  ASSERT_NE(getter, nullptr);
  for (const int asked : {137, 139, 0, -138}) {
    SCOPED_TRACE(asked);
    sim::HostEngineTable table;
    // A pattern that is neither null nor a likely pointer: clearing a slot would show up in the
    // comparison as clearly as setting one. The fill covers the host's whole table, beyond the
    // shared part that is passed in.
    std::memset(&table, 0x5A, sizeof table);
    const sim::HostEngineTable before = table;
    int version = asked;
    EXPECT_EQ(getter(&table.shared, &version), 0);
    EXPECT_EQ(version, ENGINE_INTERFACE_VERSION);
    EXPECT_EQ(std::memcmp(&table, &before, sizeof table), 0) << "the table was written";
  }
  // The host's larger table: nothing is written past the one slot.
  sim::HostEngineTable table{};
  // This time the table starts zeroed, since the loop below takes any slot that is not null for a
  // hook.
  int version = ENGINE_INTERFACE_VERSION;
  ASSERT_EQ(getter(&table.shared, &version), 1);
  const auto* slots = reinterpret_cast<const engine_slot_t*>(&table);
  for (int i = 0; i < sim::kHostEngineSlots; ++i) {
    EXPECT_EQ(slots[i] != nullptr, i == sim::slot::SetView) << "engine slot " << i;
  }
}

TEST_P(LifecycleTest, TableGettersAnswerAnotherVersionWith140AndLeaveTheTableAlone) {
  makeServer();
  sim::Plugin& kaz = load();
  sim::MetamodHost& host = server().host();
  // Both phases go through the same steps, because each has its own getter and its own set of
  // hooks.
  for (const Phase phase : {Phase::Pre, Phase::Post}) {
    SCOPED_TRACE(phase == Phase::Pre ? "GetEntityAPI2" : "GetEntityAPI2_Post");
    for (const int asked : {139, 141, 0, -140}) {
      SCOPED_TRACE(asked);
      DLL_FUNCTIONS table;
      std::memset(&table, 0x5A, sizeof table);
      const DLL_FUNCTIONS before = table;
      int version = asked;
      EXPECT_EQ(host.callGetEntityApi2(0, phase, &table, &version), 0);
      EXPECT_EQ(version, INTERFACE_VERSION);
      EXPECT_EQ(std::memcmp(&table, &before, sizeof table), 0) << "the table was written";
    }

    // 139 is wrong on purpose: had the getter answered despite the null table, the variable would
    // now read 140.
    int version = 139;
    EXPECT_EQ(host.callGetEntityApi2(0, phase, nullptr, &version), 0);
    EXPECT_EQ(version, 139) << "no table: the version is not answered either";

    // The right version over a table full of another's pointers.
    DLL_FUNCTIONS table;
    // Here the getter has to overwrite every slot, not just set its hooks: a slot left at the
    // pattern is not null, so HookedSlots would report it as an extra hook.
    std::memset(&table, 0x5A, sizeof table);
    version = INTERFACE_VERSION;
    EXPECT_EQ(host.callGetEntityApi2(0, phase, &table, &version), 1);
    EXPECT_EQ(HookedSlots(table), phase == Phase::Pre ? kPreHooks : kPostHooks);
    const DLL_FUNCTIONS& given = phase == Phase::Pre ? kaz.preTable() : kaz.postTable();
    EXPECT_EQ(std::memcmp(&table, &given, sizeof table), 0) << "the same hooks as at load";
  }
}

TEST_P(LifecycleTest, AttachRegistersThreeVariablesInOrderWithTheirDefaultsAndFlags) {
  sim::Server& s = makeServer();
  // The list size before loading is also the index of the first new variable, so all[before + i]
  // below checks the order of registration as well as the contents.
  const std::size_t before = s.engine().cvars().all().size();
  const std::uint64_t calls = s.engineCalls(sim::slot::CVarRegister);
  sim::Plugin& kaz = load();

  EXPECT_EQ(s.engineCalls(sim::slot::CVarRegister) - calls, 3u);
  const std::vector<cvar_t*>& all = s.engine().cvars().all();
  ASSERT_EQ(all.size(), before + 3);
  struct Expected {
    const char* name;
    const char* text;
    int flags;
  };
  // kaz_password is protected so that server queries never show its text.
  const Expected expected[] = {{"kaz_version", "1.2", FCVAR_SERVER | FCVAR_EXTDLL},
                               {"kaz_setinfo", "_tgw_yq", FCVAR_EXTDLL},
                               {"kaz_password", "", FCVAR_EXTDLL | FCVAR_PROTECTED}};
  // Pins the flag values: 4 + 8 is 12 and 8 + 32 is 40. The bits are distinct, so the sums equal
  // the OR-ed values in the table above.
  static_assert(FCVAR_SERVER + FCVAR_EXTDLL == 12 && FCVAR_EXTDLL + FCVAR_PROTECTED == 40);
  for (std::size_t i = 0; i < 3; ++i) {
    const cvar_t* v = all[before + i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(v->name, expected[i].name);
    EXPECT_STREQ(v->string, expected[i].text);
    EXPECT_EQ(v->flags, expected[i].flags);
    // The engine holds the host's copies, which outlive the library.
    EXPECT_FALSE(kaz.image().contains(v));
    EXPECT_FALSE(kaz.image().contains(v->name));
    EXPECT_FALSE(kaz.image().contains(v->string));
  }
  // The engine parses the number from the text, so "1.2" must also read as 1.2.
  EXPECT_FLOAT_EQ(all[before]->value, 1.2f);
}

TEST_P(LifecycleTest, ReloadsBetweenLevelsKeepTheOperatorsValuesAndLeaveNothingMapped) {
  sim::Server& s = start();
  ASSERT_TRUE(s.setCvar("kaz_password", "letmein"));
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Taken before the unload, by value: afterwards the host has no plugin 0 to ask, yet the old
    // address range is needed to recognise pointers into it.
    const sim::ImageMap image = s.host().plugin(0).image();
    // With the level over, the unload takes effect at once. During a level it would only be
    // deferred, and the checks below would find the library still mapped.
    s.endLevel();
    ASSERT_TRUE(s.unloadPlugin(0).ok);
    EXPECT_EQ(s.host().pluginCount(), 0);
    EXPECT_FALSE(StillMapped(KAZ_PLUGIN_PATH));

    // Every variable the engine lists is still readable, none lies in the
    // unmapped image, and each is there once.
    for (const cvar_t* v : s.engine().cvars().all()) {
      EXPECT_FALSE(image.contains(v) || image.contains(v->name) || image.contains(v->string))
          << v->name;
      // strlen walks both texts to their ends, so every byte is really read; the bound only has to
      // be generous.
      EXPECT_LT(std::strlen(v->name) + std::strlen(v->string), 4096u);
    }
    for (const char* name : kOurCvars) EXPECT_EQ(CountCvarsNamed(s, name), 1) << name;
    EXPECT_EQ(s.cvar("kaz_password"), "letmein");
    EXPECT_EQ(s.cvar("kaz_version"), "1.2");

    load();
    // The engine still lists the variables from the earlier load, so registering them again must
    // neither add a second entry nor reset a value.
    for (const char* name : kOurCvars) EXPECT_EQ(CountCvarsNamed(s, name), 1) << name;
    EXPECT_EQ(s.cvar("kaz_password"), "letmein") << "the reload must not restore the default";
    s.startLevel(round % 2 == 0 ? "dust" : "crossfire");

    // The reloaded plugin judges by the value it found.
    sim::Client& insider = s.join("insider", {{"_tgw_yq", "letmein"}});
    // Joins without the key, so the password found at reload must shut this player out: his
    // command goes on to the game and his view stays his own.
    sim::Client& outsider = s.join("outsider");
    s.runFrame();
    EXPECT_FALSE(s.command(insider, "kaz outsider").reachedGame);
    EXPECT_EQ(s.viewEntityOf(insider), s.anchorOf(outsider));
    EXPECT_TRUE(s.command(outsider, "kaz insider").reachedGame);
    EXPECT_EQ(s.viewEntityOf(outsider), outsider.edict());
    // Both leave so that the next round can join the same names afresh.
    s.leave(insider);
    s.leave(outsider);
  }
  EXPECT_FALSE(s.transcript().contains("Can't register variable"));
}

TEST_P(LifecycleTest, LoadAndUnloadWhileALevelRunsWaitForTheLevelChange) {
  sim::Server& s = makeServer();
  s.startLevel("crossfire");
  sim::Client& alice = s.join("alice");
  sim::Client& bob = s.join("bob");

  const sim::LoadResult loaded = s.loadPlugin(KAZ_PLUGIN_PATH);
  ASSERT_TRUE(loaded.ok) << loaded.message;
  // The request succeeds but is only queued: the plugin is listed, yet not attached, and so has no
  // anchors, no commands and no variables until changeLevel.
  EXPECT_TRUE(loaded.deferred);
  EXPECT_FALSE(s.host().plugin(0).attached());
  s.runFrames(3);
  EXPECT_TRUE(LivePluginEntities(s).empty()) << "no anchors before the plugin is attached";
  EXPECT_TRUE(s.command(alice, "kaz bob").reachedGame);
  EXPECT_FALSE(s.cvar("kaz_password").has_value()) << "variables come with the attach";

  s.changeLevel("dust");
  ASSERT_TRUE(s.host().plugin(0).attached());
  s.setInfo(alice, "model", "gordon");  // her user info reaches the game again
  s.runFrame();
  EXPECT_EQ(LivePluginEntities(s).size(), 2u);
  EXPECT_FALSE(s.command(alice, "kaz bob").reachedGame);
  EXPECT_EQ(s.viewEntityOf(alice), s.anchorOf(bob));

  const sim::LoadResult unloaded = s.unloadPlugin(0);
  EXPECT_TRUE(unloaded.ok);
  EXPECT_TRUE(unloaded.deferred);
  s.runFrames(3);
  // A deferred unload must leave the library mapped, since its hooks are still called in every
  // frame until the level ends.
  EXPECT_TRUE(StillMapped(KAZ_PLUGIN_PATH));
  EXPECT_EQ(s.viewEntityOf(alice), s.anchorOf(bob)) << "the plugin works until the level ends";
  EXPECT_EQ(LivePluginEntities(s).size(), 2u);

  s.changeLevel("crossfire");
  EXPECT_EQ(s.host().pluginCount(), 0);
  EXPECT_FALSE(StillMapped(KAZ_PLUGIN_PATH));
  s.runFrames(3);
  EXPECT_TRUE(LivePluginEntities(s).empty());
  EXPECT_TRUE(s.command(alice, "kaz bob").reachedGame);
  EXPECT_EQ(s.viewEntityOf(alice), alice.edict());
}

TEST_P(LifecycleTest, DetachWhilePlayersWatchFlagsEveryAnchorAndGivesViewsBackWithoutChat) {
  sim::Server& s = start();
  sim::Client& alice = joinAndThink("alice");
  sim::Client& bob = joinAndThink("bob");
  sim::Client& carol = joinAndThink("carol");
  // Three kinds of watcher: alice watches bob, bob is watched while watching carol, and carol
  // watches her own anchor. Each needs his view given back, even where the anchor was his own.
  s.command(alice, "kaz bob");
  s.command(bob, "kaz carol");
  s.command(carol, "kaz carol");
  s.runFrames(2);
  const std::vector<edict_t*> anchors = LivePluginEntities(s);
  ASSERT_EQ(anchors.size(), 3u);
  const std::vector<sim::Client*> players = {&alice, &bob, &carol};
  std::vector<edict_t*> views;
  std::vector<std::size_t> received;
  // Views and message counts are noted before the unload, so that exactly one further message per
  // player can be shown below.
  for (const sim::Client* c : players) {
    views.push_back(s.viewEntityOf(*c));
    received.push_back(c->messages().size());
  }
  EXPECT_EQ(views[0], s.anchorOf(bob));
  const std::uint64_t setViews = s.engineCalls(sim::slot::SetView);

  // A forced unload in the middle of the level. The engine's precache list
  // keeps the pointer it was given until the level ends: it holds the
  // engine's own copy of the sprite path, so nothing points into the unloaded
  // library (the simulated engine would report it).
  s.host().unloadAll();
  EXPECT_FALSE(StillMapped(KAZ_PLUGIN_PATH));
  for (edict_t* a : anchors) {
    // FL_KILLME only marks the entity; the engine frees it in a later frame. Until then the edict
    // is still there, so its flags and cleared names can be read here, and free is expected only
    // after runFrame.
    EXPECT_NE(a->v.flags & FL_KILLME, 0) << s.describe(a);
    EXPECT_EQ(a->v.classname, 0);
    EXPECT_EQ(a->v.targetname, 0);
    EXPECT_FALSE(a->free) << "the engine frees it, not the plugin";
  }
  // Every watcher has his own view back, by one view change and no text.
  EXPECT_EQ(s.engineCalls(sim::slot::SetView), setViews + players.size());
  for (std::size_t i = 0; i < players.size(); ++i) {
    SCOPED_TRACE(players[i]->name());
    EXPECT_EQ(s.viewEntityOf(*players[i]), players[i]->edict());
    EXPECT_EQ(players[i]->messages().size(), received[i] + 1);
    EXPECT_EQ(players[i]->messages().back().kind, sim::MessageKind::SetView);
  }

  s.runFrame();
  for (edict_t* a : anchors) EXPECT_TRUE(a->free);
  EXPECT_EQ(LiveEntitiesPastThePlayers(s), 0);
  // A new level with no plugin loaded must not bring any anchor back.
  s.changeLevel("dust");
  s.runFrames(3);
  EXPECT_EQ(LiveEntitiesPastThePlayers(s), 0);
}

KAZ_SERVER_TEST_BOTH_ENGINES(LifecycleTest);

}  // namespace
