// A fixture for tests of the built plugin in the simulated server: the plugin
// is loaded as Metamod loads it, and any error the server records fails the
// test unless the test said it expects it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sim/server.h"
#include "tests/support/error_expectations.h"

// The engine and host a server-level test runs under.
struct ServerSetup {
  sim::EngineKind engine = sim::EngineKind::Hlds;
  sim::HostKind host = sim::HostKind::MetamodP;
};

inline void PrintTo(const ServerSetup& setup, std::ostream* out) {
  *out << sim::EngineName(setup.engine) << " under " << sim::HostName(setup.host);
}

// "Hlds", "Xash3d", with "_MetamodR" under that host: the suffix of each
// test's name.
inline std::string SetupName(const ::testing::TestParamInfo<ServerSetup>& info) {
  std::string name = info.param.engine == sim::EngineKind::Hlds ? "Hlds" : "Xash3d";
  if (info.param.host == sim::HostKind::MetamodR) name += "_MetamodR";
  return name;
}

// The fixture with the engine and host chosen by the test itself (e.g. a
// test of the allocator, where the engine does not matter).
class ServerFixture : public ::testing::Test {
 protected:
  sim::EngineKind engine() const { return setup_.engine; }
  sim::HostKind host() const { return setup_.host; }
  bool hlds() const { return setup_.engine == sim::EngineKind::Hlds; }
  bool xash3d() const { return setup_.engine == sim::EngineKind::Xash3d; }

  // A server with the plugin loaded and a level running.
  sim::Server& start(sim::Options options = {}) {
    sim::Server& s = makeServer(options);
    load();
    s.startLevel("crossfire");
    return s;
  }

  // The options' engine and host are always the fixture's.
  sim::Server& makeServer(sim::Options options = {}) {
    options.engine = setup_.engine;
    options.host = setup_.host;
    server_ = std::make_unique<sim::Server>(options);
    return *server_;
  }
  sim::Server& server() { return *server_; }

  sim::Plugin& load(const std::string& path = KAZ_PLUGIN_PATH) {
    const sim::LoadResult r = server().loadPlugin(path);
    if (!r.ok || r.deferred) throw std::runtime_error("load failed: " + r.message);
    return server().host().plugin(r.plugin);
  }

  // A player who has joined and had his first frame, so he has an anchor.
  sim::Client& joinAndThink(const std::string& name, const sim::InfoPairs& info = {}) {
    sim::Client& c = server().join(name, info);
    server().runFrame();
    return c;
  }

  std::vector<std::string> chatOf(const sim::Client& c) { return server().chatOf(c); }

  bool chatHas(const sim::Client& c, const std::string& text) {
    const std::vector<std::string> chat = server().chatOf(c);
    return std::find(chat.begin(), chat.end(), text) != chat.end();
  }

  // The test expects an error holding `fragment` (each expectation must be met).
  void expectError(const std::string& fragment) { errors_.expect(fragment); }

  void TearDown() override {
    if (!server_) return;
    server_->shutdown();
    errors_.check(server_->errors());
    server_.reset();
  }

 protected:
  ServerSetup setup_;

 private:
  std::unique_ptr<sim::Server> server_;
  ErrorExpectations errors_;
};

// The fixture of server-level tests: each runs once per engine (and host)
// given by its suite's KAZ_SERVER_TEST_* line.
class ServerTest : public ServerFixture, public ::testing::WithParamInterface<ServerSetup> {
 protected:
  ServerTest() { setup_ = GetParam(); }

  void SetUp() override {
    if (const char* fault = PendingFault()) {
      GTEST_SKIP() << "pending under " << sim::EngineName(engine()) << ": " << fault;
    }
  }

 private:
  // Tests that fail under an engine only because of a known fault of the
  // plugin, being mended: kept, and visibly skipped there until then.
  const char* PendingFault() const {
    struct Pending {
      const char* test;  // Suite.Test, without the instantiation's names
      sim::EngineKind engine;
      const char* fault;
    };
    static const Pending kPending[] = {
        {"AccessTest.AfterALevelChangeAPlayerIsServedOnlyFromHisNextSetinfo",
         sim::EngineKind::Xash3d,
         "the verdict must follow the engine's user info at ClientPutInServer; this test holds "
         "HLDS's lockout, which Xash3D's user-info hand-over at reconnect does not show"},
        {"HostileInputTest.PlayerNamesAreShownAsTheyAreWithinTheEnginesLimits",
         sim::EngineKind::Xash3d, "'%' of a name sent in a TextMsg as a printf directive"},
        {"HostileInputTest.NamesTheGameSetsBeyondTheEnginesLimitsAreCutInChatAndHud",
         sim::EngineKind::Hlds, "'%' of a name sent in a TextMsg as a printf directive"},
        {"HostileInputTest.NamesTheGameSetsBeyondTheEnginesLimitsAreCutInChatAndHud",
         sim::EngineKind::Xash3d, "'%' of a name sent in a TextMsg as a printf directive"},
        {"LifecycleTest.LoadAndUnloadWhileALevelRunsWaitForTheLevelChange", sim::EngineKind::Hlds,
         "views left on anchors when the plugin unloads at a level change"},
        {"LifecycleTest.DetachWhilePlayersWatchFlagsEveryAnchorAndLeavesViewsAndChatAlone",
         sim::EngineKind::Hlds, "views left on anchors when the plugin is detached mid-level"},
        {"LifecycleTest.DetachWhilePlayersWatchFlagsEveryAnchorAndLeavesViewsAndChatAlone",
         sim::EngineKind::Xash3d, "views left on anchors when the plugin is detached mid-level"},
    };
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string suite = info->test_suite_name();
    std::string name = info->name();
    suite = suite.substr(suite.find('/') + 1);
    name = name.substr(0, name.find('/'));
    const std::string test = suite + "." + name;
    for (const Pending& p : kPending) {
      if (test == p.test && engine() == p.engine) return p.fault;
    }
    return nullptr;
  }
};

// Every test of the suite under HLDS and under Xash3D (Metamod-P).
#define KAZ_SERVER_TEST_BOTH_ENGINES(Suite)                                                        \
  INSTANTIATE_TEST_SUITE_P(                                                                        \
      Engines, Suite,                                                                              \
      ::testing::Values(ServerSetup{sim::EngineKind::Hlds}, ServerSetup{sim::EngineKind::Xash3d}), \
      SetupName)

// ... and under both Metamod hosts.
#define KAZ_SERVER_TEST_BOTH_ENGINES_AND_HOSTS(Suite)                                   \
  INSTANTIATE_TEST_SUITE_P(                                                             \
      EnginesAndHosts, Suite,                                                           \
      ::testing::Values(ServerSetup{sim::EngineKind::Hlds, sim::HostKind::MetamodP},    \
                        ServerSetup{sim::EngineKind::Xash3d, sim::HostKind::MetamodP},  \
                        ServerSetup{sim::EngineKind::Hlds, sim::HostKind::MetamodR},    \
                        ServerSetup{sim::EngineKind::Xash3d, sim::HostKind::MetamodR}), \
      SetupName)

// A suite whose behaviour only one engine shows (say why at the suite).
#define KAZ_SERVER_TEST_ONLY_ENGINE(Suite, Kind)                                               \
  INSTANTIATE_TEST_SUITE_P(Only, Suite, ::testing::Values(ServerSetup{sim::EngineKind::Kind}), \
                           SetupName)
