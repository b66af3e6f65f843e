// A plugin's life under the host: loading in the host's order, the version
// check, deferral to the level change, and an unload that leaves nothing.
#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sim/loaded_images.h"
#include "tests/sim/sim_test_support.h"

namespace {

// The server is made without a level, so a plugin loaded at the start of a test attaches at once.
// Tests of deferral start a level first.
class LifecycleTest : public SimTest {
 protected:
  void SetUp() override { makeServer(); }
};

// Sets an environment variable for the probe for the length of a scope.
class ProbeEnvironment {
 public:
  // Only the pointer to the name is kept, so the name must outlive the object; the callers pass
  // literals. The variable has to be set before the plugin is loaded to have an effect on it.
  ProbeEnvironment(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  // Removes the variable instead of putting back a value it had before the scope.
  ~ProbeEnvironment() { unsetenv(name_); }

 private:
  const char* name_;
};

TEST_F(LifecycleTest, UnloadDetachesAndReallyUnmapsTheLibrary) {
  sim::Plugin& floor = loadAttached(SIM_FLOOR_PLUGIN);
  // The address is copied while the plugin is loaded, because the record that floor refers to
  // leaves the host's list with the unload.
  const std::uintptr_t base = floor.image().loadBase;
  ASSERT_TRUE(sim::IsImageLoaded(base));
  const sim::LoadResult r = server().unloadPlugin(0);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(server().host().pluginCount(), 0);
  EXPECT_FALSE(sim::IsImageLoaded(base));
  // RTLD_NOLOAD gives a handle only if the library is already in the process and never loads it,
  // so null shows that no one still holds it.
  EXPECT_EQ(dlopen(SIM_FLOOR_PLUGIN, RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_TRUE(server().transcript().contains("unload floor_mm.so: detached and unloaded"));
}

TEST_F(LifecycleTest, TheSameLibraryIsNotLoadedTwice) {
  loadAttached(SIM_FLOOR_PLUGIN);
  const sim::LoadResult again = server().loadPlugin(SIM_FLOOR_PLUGIN);
  EXPECT_FALSE(again.ok);
  EXPECT_NE(again.message.find("already loaded"), std::string::npos) << again.message;
  EXPECT_EQ(server().host().pluginCount(), 1);
  server().unloadPlugin(0);
  // One unload is enough to unmap the library, so the refused second load did not leave an extra
  // reference to it.
  EXPECT_EQ(dlopen(SIM_FLOOR_PLUGIN, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST_F(LifecycleTest, TheHostsCvarCopyOutlivesThePluginAndKeepsTheOperatorsValue) {
  loadAttached(SIM_PROBE_A);
  cvar_t* own = probe(0).ownCvar;
  cvar_t* engines = server().engine().cvars().find("probe_a_setting");
  ASSERT_NE(engines, nullptr);
  EXPECT_NE(engines, own) << "the engine holds the host's copy, not the plugin's record";
  EXPECT_NE(engines->name, own->name);

  ASSERT_TRUE(server().setCvar("probe_a_setting", "custom"));
  // own points into the library, so it may be read only while the plugin is loaded; the checks
  // after the unload go through the server instead.
  EXPECT_STREQ(own->string, "default") << "the plugin's record is never updated";
  EXPECT_STREQ(probe(0).engine->pfnCVarGetString("probe_a_setting"), "custom");

  server().unloadPlugin(0);
  EXPECT_EQ(server().cvar("probe_a_setting"), "custom");
  // Registering the cvar again must not bring back "default": the host finds its earlier copy and
  // keeps the value set above.
  loadAttached(SIM_PROBE_A);
  EXPECT_EQ(server().cvar("probe_a_setting"), "custom");
  EXPECT_TRUE(server().transcript().contains("cvar probe_a_setting re-used = \"custom\""));
  EXPECT_EQ(probe(0).engine->pfnCVarGetString("no_such_cvar"), nullptr);
  EXPECT_EQ(probe(0).engine->pfnCVarGetPointer("no_such_cvar"), nullptr);
}

TEST_F(LifecycleTest, AnEnginePointerIntoAnUnloadedPluginIsReported) {
  loadAttached(SIM_PROBE_A);
  // As an engine that keeps the caller's name: the name lies in the plugin.
  static char text[] = "1";
  // The record and its value belong to the test, so the name is the only part that goes away with
  // the plugin.
  static cvar_t record{};
  record = cvar_t{probe(0).info->name, text, 0, 0, nullptr};
  // Registered with the engine directly, past the host, which would have made a copy of the name.
  // The engine is thus left with a pointer into the library.
  server().engine().cvarRegister(&record);
  server().unloadPlugin(0);
  expectError("the engine still holds a pointer into it: the name of cvar probe_a");
  EXPECT_EQ(server().engine().cvars().find("probe_a"), nullptr) << "forgotten, not read again";
}

TEST_F(LifecycleTest, LoadsAndUnloadsWhileALevelRunsWaitForTheLevelChange) {
  server().startLevel("crossfire");
  server().join("alice");
  const sim::LoadResult load = server().loadPlugin(SIM_PROBE_A);
  EXPECT_TRUE(load.ok);
  EXPECT_TRUE(load.deferred);
  EXPECT_FALSE(server().host().plugin(0).attached());
  // The plugin is in the host's list but not attached, so alice's thinks in these two frames must
  // not reach it.
  server().runFrames(2);
  EXPECT_EQ(probe(0).seenPost[sim::game_slot::PlayerPostThink].calls, 0);

  // The attach comes before the new level is activated, so the plugin sees ServerActivate and
  // alice's second entry, each once.
  server().changeLevel("dust");
  ASSERT_TRUE(server().host().plugin(0).attached());
  EXPECT_EQ(probe(0).attachNow, PT_CHANGELEVEL);
  EXPECT_EQ(probe(0).seenPre[sim::game_slot::ServerActivate].calls, 1);
  EXPECT_EQ(probe(0).seenPre[sim::game_slot::ClientPutInServer].calls, 1) << "alice enters again";

  const sim::LoadResult unload = server().unloadPlugin(0);
  EXPECT_TRUE(unload.deferred);
  server().runFrame();
  EXPECT_EQ(probe(0).seenPost[sim::game_slot::PlayerPostThink].calls, 1) << "still attached";
  // Ending the level is enough to carry out the waiting unload; no next level has to start.
  server().endLevel();
  EXPECT_EQ(server().host().pluginCount(), 0);
  EXPECT_TRUE(server().transcript().contains("attach deferred to the level change"));
  EXPECT_TRUE(server().transcript().contains("unload probe_a_mm.so deferred to the level change"));
}

TEST_F(LifecycleTest, APluginLoadableAnytimeAttachesAtOnceDuringALevel) {
  server().startLevel("crossfire");
  // The floor plugin declares itself loadable at PT_ANYTIME, so the running level does not hold
  // back its attach as it does the probe's.
  const sim::LoadResult r = server().loadPlugin(SIM_FLOOR_PLUGIN);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.deferred);
  EXPECT_TRUE(server().host().plugin(0).attached());
}

TEST_F(LifecycleTest, FailedLoadsLeaveNoPluginBehind) {
  {
    // The inner block limits the variable to this one load.
    ProbeEnvironment attach("PROBE_ATTACH_RESULT", "0");
    const sim::LoadResult r = server().loadPlugin(SIM_PROBE_A);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("Meta_Attach returned 0"), std::string::npos) << r.message;
  }
  const sim::LoadResult missing = server().loadPlugin("no/such/plugin.so");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.message.find("load plugin.so failed"), std::string::npos) << missing.message;
  EXPECT_EQ(server().host().pluginCount(), 0);
  // The probe was opened before its attach failed, so the host must also have closed it again.
  EXPECT_EQ(dlopen(SIM_PROBE_A, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

// A plugin unloaded and loaded again: Metamod-P gives it the first free place
// in its list (its old one), Metamod-R the next new one, after every other.
TEST_F(LifecycleTest, AReloadedPluginTakesItsPlaceByTheHostsRule) {
  struct Case {
    sim::HostKind host;
    const char* first;
    const char* second;
    int reloadedPlace;
  };
  // The probes first get places 1 and 2. Unloading A frees place 1: Metamod-P gives it back, so
  // the order stays A, B, while Metamod-R gives A place 3, so B comes first.
  const Case cases[] = {{sim::HostKind::MetamodP, "probe_a_mm.so", "probe_b_mm.so", 1},
                        {sim::HostKind::MetamodR, "probe_b_mm.so", "probe_a_mm.so", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::HostName(c.host));
    makeServer(sim::Options{.host = c.host});
    loadAttached(SIM_PROBE_A);
    loadAttached(SIM_PROBE_B);
    ASSERT_TRUE(server().unloadPlugin("probe_a_mm.so").ok);
    const sim::LoadResult again = server().loadPlugin(SIM_PROBE_A);
    ASSERT_TRUE(again.ok) << again.message;
    ASSERT_EQ(server().host().pluginCount(), 2);
    EXPECT_EQ(server().host().plugin(0).fileName(), c.first);
    EXPECT_EQ(server().host().plugin(1).fileName(), c.second);
    // The place is not the index in the list: under Metamod-R the reloaded probe has index 1 but
    // place 3.
    EXPECT_EQ(server().host().plugin(server().host().find("probe_a_mm.so")).place(),
              c.reloadedPlace);
    // The order is the order of dispatch.
    server().startLevel("crossfire");
    // Switched on after the level has started, so the log covers a single frame. Keeping only the
    // Pre calls of StartFrame leaves one entry for each plugin, in the order they were called.
    server().host().setDispatchLog(true);
    server().runFrame();
    std::vector<std::string> order;
    for (const sim::DispatchLogEntry& d : server().host().dispatchLog()) {
      if (d.slot == sim::game_slot::StartFrame && d.phase == sim::Phase::Pre)
        order.push_back(server().host().plugin(d.plugin).fileName());
    }
    EXPECT_EQ(order, (std::vector<std::string>{c.first, c.second}));
  }
}

TEST(InterfaceVersion, OlderMinorIsAcceptedNewerMinorOrOtherMajorRefused) {
  // The minor number is compared only within major 5, where 13 is the highest accepted. 4:13 is
  // refused although it is older, and so is text that is no version.
  const std::pair<const char*, bool> cases[] = {
      {"5:13", true},  {"5:10", true}, {"5:14", false},
      {"4:13", false}, {"6:0", false}, {"junk", false},
  };
  for (const auto& [version, accepted] : cases) {
    SCOPED_TRACE(version);
    ProbeEnvironment env("PROBE_IFVERS", version);
    sim::Server s;
    const sim::LoadResult r = s.loadPlugin(SIM_PROBE_A);
    EXPECT_EQ(r.ok, accepted) << r.message;
    EXPECT_EQ(s.host().pluginCount(), accepted ? 1 : 0);
  }
}

TEST(ServerLife, OnlyOneServerMayBeAliveAtATime) {
  sim::Server first;
  // This is why the loops in these tests declare their server inside the body: each must be
  // destroyed before the next is constructed.
  EXPECT_THROW(sim::Server second, std::logic_error);
}

#ifdef KAZ_PLUGIN_PATH
TEST_F(LifecycleTest, TheBuiltPluginLoadsRunsAndLeavesNothingBehind) {
  sim::Plugin& kaz = loadAttached(KAZ_PLUGIN_PATH);
  EXPECT_EQ(kaz.title(), "Kaz1.2 Metamod Plugin 1.2 (24.8.2003)");
  for (const char* name : {"kaz_version", "kaz_setinfo", "kaz_password"}) {
    EXPECT_TRUE(server().cvar(name).has_value()) << name;
  }
  server().startLevel("crossfire");
  server().join("alice");
  server().join("bob");
  server().runFrames(5);
  // The level is still running, so the unload may be put off; the endLevel that follows completes
  // it in either case before the count is checked.
  server().unloadPlugin(0);
  server().endLevel();
  EXPECT_EQ(server().host().pluginCount(), 0);
}
#endif

}  // namespace
