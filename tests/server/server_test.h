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
  sim::GameKind game = sim::GameKind::Valve;
};

inline void PrintTo(const ServerSetup& setup, std::ostream* out) {
  *out << sim::EngineName(setup.engine) << " under " << sim::HostName(setup.host) << ", game "
       << sim::GameName(setup.game);
}

// "Hlds", "Xash3d", with "_MetamodR" under that host: the suffix of each
// test's name.
inline std::string SetupName(const ::testing::TestParamInfo<ServerSetup>& info) {
  std::string name = info.param.engine == sim::EngineKind::Hlds ? "Hlds" : "Xash3d";
  if (info.param.host == sim::HostKind::MetamodR) name += "_MetamodR";
  if (info.param.game == sim::GameKind::Cstrike) name += "_Cstrike";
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
  bool cstrike() const { return setup_.game == sim::GameKind::Cstrike; }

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
    options.game = setup_.game;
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
  // On Counter-Strike he has joined a team too (the teams take turns), and
  // the game has spawned him; the second team's first player waits for
  // "Game Commencing", so that no round restart falls into a test.
  sim::Client& joinAndThink(const std::string& name, const sim::InfoPairs& info = {}) {
    sim::Client& c = server().join(name, info);
    if (cstrike()) server().joinTeam(c, c.index() % 2 + 1);
    server().runFrame();
    if (cstrike() && c.index() == 2) commenceGame();
    return c;
  }

  // Counter-Strike's round restart after both teams have a player: "Game
  // Commencing" (3 s), with a frame after it for every player's think.
  void commenceGame() {
    if (!cstrike() || commenced_) return;
    commenced_ = true;
    server().wait(3.1f);
  }

  // The plugin's chat texts: Counter-Strike's own (its '#' keys, e.g. the
  // answer to a kaz_back it does not know) are left out.
  std::vector<std::string> chatOf(const sim::Client& c) {
    std::vector<std::string> texts = server().chatOf(c);
    if (cstrike()) {
      texts.erase(std::remove_if(texts.begin(), texts.end(),
                                 [](const std::string& t) { return t.rfind("#Game_", 0) == 0; }),
                  texts.end());
    }
    return texts;
  }

  bool chatHas(const sim::Client& c, const std::string& text) {
    const std::vector<std::string> chat = chatOf(c);
    return std::find(chat.begin(), chat.end(), text) != chat.end();
  }

  // A jump press in one frame, its release in the next.
  void tapJump(sim::Client& c) {
    server().pressJump(c);
    server().runFrame();
    server().releaseJump(c);
    server().runFrame();
  }

  // The test expects an error holding `fragment` (each expectation must be met).
  void expectError(const std::string& fragment) { errors_.expect(fragment); }

  void TearDown() override { endServer(); }

  // The server shuts down and its errors are checked; a test may then make
  // another.
  void endServer() {
    if (!server_) return;
    server_->shutdown();
    errors_.check(server_->errors());
    server_.reset();
    commenced_ = false;
  }

 protected:
  ServerSetup setup_;

 private:
  bool commenced_ = false;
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
    // None at present.
    static const Pending kPending[] = {
        {nullptr, sim::EngineKind::Hlds, nullptr},
    };
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string suite = info->test_suite_name();
    std::string name = info->name();
    suite = suite.substr(suite.find('/') + 1);
    name = name.substr(0, name.find('/'));
    const std::string test = suite + "." + name;
    for (const Pending& p : kPending) {
      if (p.test != nullptr && test == p.test && engine() == p.engine) return p.fault;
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

// ... and under each game library: Half-Life and Counter-Strike.
#define KAZ_SERVER_TEST_BOTH_ENGINES_AND_GAMES(Suite)                                             \
  INSTANTIATE_TEST_SUITE_P(                                                                       \
      EnginesAndGames, Suite,                                                                     \
      ::testing::Values(                                                                          \
          ServerSetup{sim::EngineKind::Hlds}, ServerSetup{sim::EngineKind::Xash3d},               \
          ServerSetup{sim::EngineKind::Hlds, sim::HostKind::MetamodP, sim::GameKind::Cstrike},    \
          ServerSetup{sim::EngineKind::Xash3d, sim::HostKind::MetamodP, sim::GameKind::Cstrike}), \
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
