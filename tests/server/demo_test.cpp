// The demo story as a test, under each engine: it plays through with the
// built plugin, tells the facts an operator reads it for, and its
// expectations catch a plugin that does nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/engine_kind.h"
#include "sim/scenario.h"

namespace {

const std::string kDemo = std::string(KAZ_SCENARIO_DIR) + "/demo.kaz";

bool Has(const std::vector<std::string>& lines, const std::string& fragment) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(fragment) != std::string::npos; });
}

class DemoStory : public ::testing::TestWithParam<sim::EngineKind> {
 protected:
  sim::RunResult Play(const sim::Scenario& scenario, const char* plugin) {
    sim::RunSettings settings;
    settings.pluginPath = plugin;
    settings.engine = GetParam();
    return sim::RunScenario(scenario, settings);
  }
};

TEST_P(DemoStory, PlaysThroughWithThePlugin) {
  const sim::RunResult r = Play(sim::Scenario::Load(kDemo), KAZ_PLUGIN_PATH);
  for (const std::string& p : r.problems) ADD_FAILURE() << p;
  for (const sim::Error& e : r.unexpectedErrors) ADD_FAILURE() << e.text;
  EXPECT_TRUE(r.errors.empty());

  // The watcher meets every player on his jump round, himself included.
  for (const char* name : {"bob", "carl", "dave", "robo", "alice"}) {
    EXPECT_TRUE(Has(r.lines, std::string("alice sees in chat: [KAZ] Setting view to '") + name))
        << name;
  }
  EXPECT_TRUE(Has(r.lines, "the game receives carl's command: kaz bob"));
  EXPECT_FALSE(Has(r.lines, "carl sees in chat"));
  EXPECT_TRUE(Has(r.lines, "bob's anchor without a model (eflags 1); left out: bob,"));
  EXPECT_TRUE(Has(r.lines, "(Target disconnected from server)"));
  ASSERT_FALSE(r.lines.empty());
  EXPECT_NE(r.lines.back().find("detached and unloaded"), std::string::npos) << r.lines.back();
}

// Without kaz_mm's variables the password lines are left out; everything
// else of the story is asked of a plugin that only reports MRES_IGNORED.
TEST_P(DemoStory, ExpectationsFailForAPluginThatDoesNothing) {
  std::ifstream in(kDemo);
  ASSERT_TRUE(in) << kDemo;
  std::ostringstream kept;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("cvar kaz_", 0) == 0 || line.rfind("setinfo ", 0) == 0) continue;
    kept << line << '\n';
  }
  std::istringstream text(kept.str());
  const sim::RunResult r = Play(sim::Scenario::Parse(text, "demo.kaz"), KAZ_FLOOR_PLUGIN);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(
      Has(r.problems, "expected a line with: alice sees in chat: [KAZ] Setting view to 'bob'!"));
  EXPECT_TRUE(Has(r.problems, "expected a line with: alice receives:"));
  EXPECT_TRUE(Has(r.problems, "expected a line with: alice sees on HUD"));
}

INSTANTIATE_TEST_SUITE_P(Engines, DemoStory,
                         ::testing::Values(sim::EngineKind::Hlds, sim::EngineKind::Xash3d),
                         [](const ::testing::TestParamInfo<sim::EngineKind>& info) {
                           return info.param == sim::EngineKind::Xash3d ? "Xash3d" : "Hlds";
                         });

}  // namespace
