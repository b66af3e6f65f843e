// The fuzzer's seeds (the scenario stories) and every input it ever found a
// fault with, replayed through the same runner and invariants in every build;
// and the invariants themselves, shown to catch a broken slot table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/event_runner.h"
#include "fuzz/scenario_program.h"
#include "players/slots.h"
#include "sim/scenario.h"
#include "sim/server.h"

namespace {

namespace fs = std::filesystem;

// Plays stored event programs against the simulated server and fails on a broken invariant, then
// tests the checker that finds them. Scenario stories pass through fuzz::FromScenario and recorded
// inputs through fuzz::Decode, and both end in fuzz::RunProgram, whose report carries the
// violation, the skipped events and the transcript. The InvariantCheck tests run a live server
// instead and write straight into the plugin's own slot table through a pointer to its
// g_playerSlots symbol. They share a snapshot of that table, which has to go back before the
// server shuts down.
std::vector<std::string> FilesIn(const std::string& dir, const std::string& extension = "") {
  std::vector<std::string> files;
  if (!fs::is_directory(dir)) return files;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    if (!extension.empty() && entry.path().extension() != extension) continue;
    if (entry.path().filename().string()[0] == '.') continue;
    files.push_back(entry.path().string());
  }
  // Directory iteration has no fixed order; sorting keeps test order and failure output the same
  // on every machine.
  std::sort(files.begin(), files.end());
  return files;
}

// Called when gtest registers the parameterized tests at run time, so a new .kaz file becomes a
// test without a change here.
std::vector<std::string> SeedScenarios() {
  std::vector<std::string> files = FilesIn(KAZ_SCENARIO_DIR, ".kaz");
  for (const std::string& f : FilesIn(KAZ_FUZZ_DIR "/seeds", ".kaz")) files.push_back(f);
  return files;
}

// As the fuzzer runs its inputs, so that a recorded input replays the same.
fuzz::RunSettings Settings() {
  fuzz::RunSettings settings;
  settings.pluginPath = KAZ_INSPECTABLE_PLUGIN;
  return settings;
}

// A story is played to its end, however long it runs.
fuzz::RunSettings StorySettings() {
  fuzz::RunSettings settings = Settings();
  // 1 << 20 is 1048576 frames; recorded inputs keep the default budget, since a different one
  // could change what they replay.
  settings.frameBudget = 1 << 20;
  return settings;
}

// Each story under each engine.
class ScenarioSeed : public ::testing::TestWithParam<std::tuple<std::string, bool>> {};

// Stories that break an invariant under an engine only because of a known
// fault of the plugin, being mended.
// None at present.
const char* PendingFault(const std::string& /*stem*/, bool /*xash3d*/) {
  return nullptr;
}

TEST_P(ScenarioSeed, KeepsEveryInvariant) {
  const auto& [file, xash3d] = GetParam();
  fuzz::ScenarioProgram seed = fuzz::FromScenario(sim::Scenario::Load(file));
  if (seed.expectsErrors) GTEST_SKIP() << "the story provokes engine errors on purpose";
  if (seed.namesEngine && seed.program.setup.xash3d != xash3d)
    GTEST_SKIP() << "the story names the other engine";
  // Set only after the check above, which needs the engine the story itself asked for. A story
  // that names none runs under both.
  seed.program.setup.xash3d = xash3d;
  if (const char* fault = PendingFault(fs::path(file).stem().string(), xash3d))
    GTEST_SKIP() << "pending: " << fault;
  const fuzz::RunReport report = fuzz::RunProgram(seed.program, StorySettings());
  EXPECT_FALSE(report.violation) << fuzz::Describe(report);
  // Without this a story whose events no longer apply would pass while testing little.
  EXPECT_EQ(report.skipped, 0) << "a story's events all apply\n" << fuzz::Describe(report);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ScenarioSeed,
                         ::testing::Combine(::testing::ValuesIn(SeedScenarios()),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, bool>>& info) {
                           // Gtest accepts only letters, digits and underscores here and wants
                           // each name once: "two-teams.kaz" gives "two_teams_Hlds" and
                           // "two_teams_Xash3d", so a second file "two_teams.kaz" in either
                           // directory would clash.
                           std::string name = fs::path(std::get<0>(info.param)).stem().string();
                           for (char& c : name) {
                             // The cast matters because isalnum is undefined for a negative char,
                             // as a non-ASCII byte can be.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name + (std::get<1>(info.param) ? "_Xash3d" : "_Hlds");
                         });

// Inputs the fuzzer found a fault with stay in fuzz/regressions/ for good,
// each replayed under the engine it was found with and under the other.
TEST(FuzzRegressions, EveryRecordedInputKeepsEveryInvariantUnderEitherEngine) {
  for (const std::string& path : FilesIn(KAZ_FUZZ_DIR "/regressions")) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    const fuzz::Program recorded = fuzz::Decode(bytes.data(), bytes.size());
    for (const bool xash3d : {recorded.setup.xash3d, !recorded.setup.xash3d}) {
      fuzz::Program program = recorded;
      program.setup.xash3d = xash3d;
      const fuzz::RunReport report = fuzz::RunProgram(program, Settings());
      EXPECT_FALSE(report.violation) << path << (xash3d ? " (xash3d)" : " (hlds)") << "\n"
                                     << fuzz::Describe(report);
    }
  }
}

// The converter keeps the story: the demo, played from its event program,
// shows the server doing exactly what the scenario runner shows.
TEST(ScenarioSeeds, TheConvertedDemoTellsTheSameStory) {
  const sim::Scenario demo = sim::Scenario::Load(KAZ_SCENARIO_DIR "/demo.kaz");
  sim::RunSettings settings;
  settings.pluginPath = KAZ_INSPECTABLE_PLUGIN;
  const sim::RunResult story = sim::RunScenario(demo, settings);
  ASSERT_TRUE(story.ok());
  const fuzz::RunReport replay =
      fuzz::RunProgram(fuzz::FromScenario(demo).program, StorySettings());
  ASSERT_FALSE(replay.violation) << fuzz::Describe(replay);

  // Notes and moves told only in verbose mode are the scenario's own; the
  // replay runs one more frame before the shutdown.
  auto told = [](const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      if (line == "the server shuts down") break;
      // rfind with position 0 can match only at the start of the line, so it is a prefix test; the
      // move text is looked for anywhere.
      if (line.rfind("note: ", 0) == 0 || line.find(" moved to (") != std::string::npos) continue;
      out.push_back(line);
    }
    return out;
  };
  const std::vector<std::string> expected = told(story.lines);
  const std::vector<std::string> actual = told(replay.transcript);
  // The replay may be longer but not shorter; this also keeps actual[i] in range below, where only
  // the common beginning is compared.
  ASSERT_GE(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(actual[i], expected[i]) << "line " << i;
  }
}

TEST(EventProgram, EncodingADecodedProgramGivesItBack) {
  // A fixed seed, and plain modulo instead of a distribution, give the same 300 inputs with every
  // standard library. Lengths run from 0 to 399, so empty input can come up too.
  std::mt19937 random(20030824);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint8_t> bytes(random() % 400);
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    const fuzz::Program program = fuzz::Decode(bytes.data(), bytes.size());
    const std::vector<std::uint8_t> encoded = fuzz::Encode(program);
    const fuzz::Program again = fuzz::Decode(encoded.data(), encoded.size());
    ASSERT_EQ(again.events.size(), program.events.size()) << "round " << round;
    // Compared with the first encoding, not with the random bytes: different bytes may decode to
    // the same program, but one decode and encode must reach a form that no longer changes.
    ASSERT_EQ(fuzz::Encode(again), encoded) << "round " << round;
  }
}

// The invariants catch each way the slot table can go wrong: a server where
// alice watches bob and carl watches nobody, then one thing broken at a time.
class InvariantCheck : public ::testing::Test {
 protected:
  // The tests rely on the join order: alice, bob and carl take slots 1, 2 and 3. With maxClients
  // 4, slot 4 stays empty and slot 5 lies beyond the limit.
  void SetUp() override {
    server_ = std::make_unique<sim::Server>(sim::Options{.maxClients = 4});
    ASSERT_TRUE(server_->loadPlugin(KAZ_INSPECTABLE_PLUGIN).ok);
    server_->startLevel("crossfire");
    alice_ = &server_->join("alice");
    bob_ = &server_->join("bob");
    carl_ = &server_->join("carl");
    server_->runFrame();
    server_->command(*alice_, "kaz bob");
    slots_ = static_cast<PlayerSlot*>(server_->host().plugin(0).symbol("g_playerSlots"));
    ASSERT_NE(slots_, nullptr);
    // Taken after alice's command, so the snapshot includes her watch of bob.
    std::memcpy(saved_, slots_, sizeof saved_);
  }

  void TearDown() override {
    // Gtest runs TearDown even when SetUp stopped at a failed assertion, hence the null check. The
    // restore comes first so that the plugin shuts down with the table it made itself.
    if (slots_ != nullptr) std::memcpy(slots_, saved_, sizeof saved_);
    server_->shutdown();
  }

  std::optional<fuzz::Violation> check() {
    // A new checker each time, so nothing it noted in an earlier check affects this one.
    fuzz::InvariantChecker checker(*server_, true);
    return checker.check(true);
  }

  std::unique_ptr<sim::Server> server_;
  sim::Client* alice_ = nullptr;
  sim::Client* bob_ = nullptr;
  sim::Client* carl_ = nullptr;
  PlayerSlot* slots_ = nullptr;
  PlayerSlot saved_[kSlotCount];
};

TEST_F(InvariantCheck, AWatchAsThePluginMakesItKeepsEveryInvariant) {
  const std::optional<fuzz::Violation> v = check();
  // The streamed text is evaluated only on failure, when v holds a value.
  EXPECT_FALSE(v) << v->invariant << "\n" << v->detail;
}

TEST_F(InvariantCheck, EachBrokenRuleIsCaught) {
  struct Case {
    const char* what;
    std::function<void()> breakIt;
    const char* invariant;
  };
  // Copied out before any case runs, because the cases overwrite these fields.
  edict_t* bobsAnchor = slots_[2].anchor;
  edict_t* carlsAnchor = slots_[3].anchor;
  const Case cases[] = {
      {"an empty slot authorised", [&] { slots_[4].authorised = 1; },
       "authorised only in a connected slot"},
      {"an empty slot with an anchor", [&] { slots_[4].anchor = carlsAnchor; },
       "a slot that is not connected has no anchor"},
      {"slot 0 with a target", [&] { slots_[0].viewTarget = bob_->edict(); },
       "no slot outside 1..maxClients has an anchor, view or target"},
      {"a slot above maxClients with an anchor",
       [&] {
         // Marked connected so that the slot's number is what breaks a rule, not an anchor in an
         // unconnected slot.
         slots_[5].connected = 1;
         slots_[5].anchor = carlsAnchor;
       },
       "no slot outside 1..maxClients has an anchor, view or target"},
      {"a player's own entity as his anchor", [&] { slots_[3].anchor = carl_->edict(); },
       "every anchor in a slot is a live entity of the plugin's own"},
      {"alice holding bob's anchor", [&] { slots_[1].anchor = bobsAnchor; },
       "an anchor belongs to its slot's player"},
      {"a target without an anchor to view through", [&] { slots_[1].viewAnchor = nullptr; },
       "a view anchor and a view target come together"},
      {"viewing through carl while watching bob", [&] { slots_[1].viewAnchor = carlsAnchor; },
       "a watcher views through his target's anchor"},
      {"a watch forgotten while the view stays",
       [&] {
         // Both fields are cleared, since clearing one would break the rule that they come
         // together. The engine's view of alice stays on bob's anchor.
         slots_[1].viewAnchor = nullptr;
         slots_[1].viewTarget = nullptr;
       },
       "a watcher's view entity is the anchor in his slot, or his own entity"},
      {"carl's anchor in no slot", [&] { slots_[3].anchor = nullptr; },
       "every live anchor is held in its player's slot"},
  };
  for (const Case& c : cases) {
    // Each case starts from the intact table; otherwise an earlier fault could be the one
    // reported.
    std::memcpy(slots_, saved_, sizeof saved_);
    c.breakIt();
    const std::optional<fuzz::Violation> v = check();
    ASSERT_TRUE(v) << c.what;
    // The whole text is compared, so rewording an invariant in the checker means changing it here
    // too.
    EXPECT_EQ(v->invariant, c.invariant) << c.what << "\n" << v->detail;
  }
}

TEST_F(InvariantCheck, AReusedEdictInASlotIsCaught) {
  fuzz::InvariantChecker checker(*server_, true);
  // The same checker must look twice: this pass sees the anchor's original serial number, which
  // the second is compared with.
  ASSERT_FALSE(checker.check(true));
  ++slots_[3].anchor->serialnumber;
  const std::optional<fuzz::Violation> v = checker.check(true);
  // Undone before the assertion, which may return early; TearDown restores the slot table but not
  // the edict.
  --slots_[3].anchor->serialnumber;
  ASSERT_TRUE(v);
  EXPECT_EQ(v->invariant, "an anchor in a slot is never a freed and reused edict");
}

TEST_F(InvariantCheck, PacketsThatShowAnchorsAreCaught) {
  fuzz::InvariantChecker checker(*server_, true);
  // Alice stops watching, so no client has an anchor he may receive.
  server_->command(*alice_, "kaz_back");
  server_->runFrame();
  ASSERT_FALSE(checker.check(true, true));
  // Without deathmatch the filter is off and everyone receives every anchor;
  // read as if it had been on, those packets break the rule.
  server_->setDeathmatch(false);
  server_->runFrame();
  // Written straight to the global with no frame after it, so the checker reads deathmatch as on
  // while the last packets are still those sent with it off.
  server_->engine().globals().deathmatch = 1.0f;
  const std::optional<fuzz::Violation> v = checker.check(true, true);
  server_->engine().globals().deathmatch = 0.0f;
  ASSERT_TRUE(v);
  EXPECT_EQ(v->invariant, "a client receives no anchor but the one he views through");
}

// The game-view rules are judged inside the frames: a Counter-Strike watcher
// the game marks dead without its SetView (the game always sets it) still
// gets his HUD lines from the plugin, and the check at his think says so.
TEST(GameViewInvariants, AHudLineToAWatcherWhoDoesNotDrawThroughTheAnchorIsCaught) {
  sim::Server server(sim::Options{.game = sim::GameKind::Cstrike, .maxClients = 4});
  ASSERT_TRUE(server.loadPlugin(KAZ_INSPECTABLE_PLUGIN).ok);
  server.startLevel("de_box");
  sim::Client& alice = server.join("alice");
  sim::Client& bob = server.join("bob");
  server.joinTeam(alice, 2);
  server.joinTeam(bob, 1);
  server.wait(3.2f);
  server.command(alice, "kaz bob");
  fuzz::InvariantChecker checker(server, true);
  server.wait(1.0f);
  ASSERT_FALSE(checker.check(true, true)) << "a seen watch with its HUD lines";
  alice.edict()->v.deadflag = 2;
  server.wait(1.0f);
  const std::optional<fuzz::Violation> v = checker.check(true, true);
  alice.edict()->v.deadflag = 0;
  ASSERT_TRUE(v);
  EXPECT_EQ(v->invariant,
            "a HUD line goes only to a watcher who draws through the target's anchor");
  server.shutdown();
}

TEST_F(InvariantCheck, AnEngineErrorIsCaught) {
  // Recorded directly with the slot table intact, so the error alone must cause the violation.
  server_->engine().error("a message to a non-client");
  const std::optional<fuzz::Violation> v = check();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->invariant, "nothing the engine would reject ever happens");
  EXPECT_NE(v->detail.find("a message to a non-client"), std::string::npos);
}

}  // namespace
