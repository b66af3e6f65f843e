// A thousand unloads and loads between levels: the library really leaves the
// process each time, the operator's settings survive in the host's copies of
// the variables and stay in force, and the heap keeps nothing but the one copy
// of the host's interface text that every load makes on purpose.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdk/metamod.h"
#include "sim/server.h"
#include "tests/soak/soak_support.h"

namespace {

// Each server lives for this many cycles, so that what the simulation itself
// keeps (its transcript) is gone when the heap is read.
constexpr int kCyclesPerServer = 100;
// The C library's own bookkeeping may move a little between reads.
constexpr std::size_t kSlackBytes = 8192;

// Runs `cycles` unload-load cycles on a fresh server; returns the loads made.
int RunCycles(sim::EngineKind engine, int cycles) {
  sim::Server s(sim::Options{.engine = engine, .maxClients = 4});
  const sim::LoadResult first = s.loadPlugin(KAZ_PLUGIN_PATH);
  EXPECT_TRUE(first.ok && !first.deferred) << first.message;
  s.setCvar("kaz_password", "s3cret");
  s.startLevel("crossfire");
  sim::Client& alice = s.join("alice", {{"_tgw_yq", "s3cret"}});
  sim::Client& bob = s.join("bob", {{"_tgw_yq", "wrong"}});
  int loads = 1;
  for (int c = 0; c < cycles && !::testing::Test::HasFailure(); ++c) {
    s.endLevel();
    const sim::LoadResult gone = s.unloadPlugin(0);
    EXPECT_TRUE(gone.ok && !gone.deferred) << gone.message;
    EXPECT_EQ(s.host().pluginCount(), 0);
    void* still = dlopen(KAZ_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr) << "cycle " << c << ": the library is still loaded";
    if (still != nullptr) dlclose(still);
    const sim::LoadResult back = s.loadPlugin(KAZ_PLUGIN_PATH);
    EXPECT_TRUE(back.ok && !back.deferred) << back.message;
    ++loads;
    s.startLevel(c % 2 == 0 ? "bounce" : "crossfire");

    // The value set before the first unload is the one in force.
    EXPECT_EQ(s.cvar("kaz_password").value_or("?"), "s3cret") << "cycle " << c;
    EXPECT_EQ(s.cvar("kaz_version").value_or("?"), "1.2") << "cycle " << c;
    s.setInfo(alice, "_tgw_yq", "s3cret");
    s.setInfo(bob, "_tgw_yq", c % 2 == 0 ? "wrong" : "s3cret!");
    s.runFrame();
    EXPECT_FALSE(s.command(alice, "kaz bob").reachedGame) << "cycle " << c;
    EXPECT_EQ(s.viewEntityOf(alice), s.anchorOf(bob)) << "cycle " << c;
    EXPECT_TRUE(s.command(bob, "kaz alice").reachedGame) << "cycle " << c;
    EXPECT_TRUE(s.errors().empty()) << "cycle " << c << ": " << s.errors().front().text;
  }
  s.shutdown();
  for (const sim::Error& e : s.errors()) ADD_FAILURE() << e.text;
  return loads;
}

// Under each engine's rules.
class LoadUnloadSoak : public ::testing::TestWithParam<sim::EngineKind> {};

TEST_P(LoadUnloadSoak, TheLibraryLeavesAndTheHeapKeepsOneInterfaceTextPerLoad) {
  const int cycles = soak::Scaled(1000);
  const std::size_t copyCost = soak::HeapCost(std::strlen(META_INTERFACE_VERSION) + 1);

  // The first server and the first loads warm up what the loader and the
  // simulation keep for the whole process.
  RunCycles(GetParam(), 2);
  const std::size_t start = soak::HeapInUse();
  int loads = 0;
  for (int done = 0; done < cycles && !HasFailure(); done += kCyclesPerServer) {
    loads += RunCycles(GetParam(), std::min(kCyclesPerServer, cycles - done));
  }
  const std::size_t end = soak::HeapInUse();
  const std::size_t growth = end > start ? end - start : 0;
  const std::size_t kept = static_cast<std::size_t>(loads) * copyCost;
  RecordProperty("loads", loads);
  RecordProperty("heap_growth_bytes", static_cast<int>(growth));
  EXPECT_LE(growth, kept + kSlackBytes)
      << loads << " loads grew the heap by " << growth << " bytes; the copies are " << kept;
  // The meter sees the copies, so it would see a leak.
  EXPECT_GE(growth + kSlackBytes, kept) << loads << " loads, heap growth " << growth;
}

INSTANTIATE_TEST_SUITE_P(Engines, LoadUnloadSoak,
                         ::testing::Values(sim::EngineKind::Hlds, sim::EngineKind::Xash3d),
                         [](const ::testing::TestParamInfo<sim::EngineKind>& info) {
                           return info.param == sim::EngineKind::Xash3d ? "Xash3d" : "Hlds";
                         });

}  // namespace
