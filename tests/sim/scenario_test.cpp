// Scenario files: parsed with line-exact complaints, run into a transcript,
// and the kaz-sim command line that runs them.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/scenario.h"
#include "tests/sim/sim_test_support.h"

namespace {

// Runs small scenario texts and checks what comes back, first in process and then through the
// kaz-sim program. RunStory parses a text under the name story.txt, which is why that name heads
// the expected complaints, and runs it with the floor plugin unless told otherwise. The result
// keeps transcript lines, problems and errors apart, and the tests look at each. The CommandLine
// fixture instead writes the text to a temporary file and judges the exit status and the printed
// output.
sim::RunResult RunStory(const std::string& text, const std::string& plugin = SIM_FLOOR_PLUGIN) {
  std::istringstream in(text);
  sim::RunSettings settings;
  settings.pluginPath = plugin;
  return sim::RunScenario(sim::Scenario::Parse(in, "story.txt"), settings);
}

// Matches a part of a line anywhere in the transcript, so it says nothing about order.
bool HasLine(const sim::RunResult& r, const std::string& fragment) {
  for (const std::string& line : r.lines) {
    if (line.find(fragment) != std::string::npos) return true;
  }
  return false;
}

TEST(ScenarioParsing, MistakesNameTheFileAndLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"# a comment\n\nbogus 1\n", "story.txt:3: unknown event 'bogus'"},
      {"frames\n", "story.txt:1: wrong number of arguments for 'frames'"},
      {"level start a b c\n", "story.txt:1: wrong number of arguments for 'level'"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    std::istringstream in(text);
    try {
      sim::Scenario::Parse(in, "story.txt");
      // Without this, a text that parses without complaint would pass unnoticed.
      ADD_FAILURE() << "no complaint";
    } catch (const sim::ScenarioError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(ScenarioRun, TellsTheStoryAndChecksExpectations) {
  // Entity numbers follow the order of joining, so alice is 1 and bob 2. Each expect also marks
  // the lines before it as checked, so the order of the story's lines matters.
  const sim::RunResult r = RunStory(
      "maxclients 4\n"
      "load\n"
      "level start crossfire\n"
      "join alice \\_tgw_yq\\secret\n"
      "bot bob\n"
      "expect alice joins (entity 1)\n"
      "cmd alice kaz_back\n"
      "expect the game receives alice's command: kaz_back\n"
      "set alice velocity 100 0 0\n"
      "wait 0.1\n"
      "packets alice\n"
      "frames 1\n"
      "expect not bob receives\n"
      "dump slots\n"
      "expect slot 2: bob (bot), in game, normal view\n"
      "level change dust\n"
      "expect alice enters dust (entity 1)\n");
  // A run can fail through unexpected errors with no problem listed, so front() is called only
  // when there is one.
  EXPECT_TRUE(r.ok()) << (r.problems.empty() ? "" : r.problems.front());
  EXPECT_TRUE(HasLine(r, "level crossfire starts (maxclients 4)"));
  EXPECT_TRUE(HasLine(r, "alice receives: alice, bob"));
  EXPECT_TRUE(HasLine(r, "load floor_mm.so: Floor Plugin 1.0 (1.1.2024) attached"));
}

// Edicts the game freed a moment ago are not the engine's to give out yet:
// a fill right after them stops where the engine would, without an error.
TEST(ScenarioRun, AFillRightAfterAFreeMakesOnlyWhatTheEngineGivesOut) {
  // Only one frame passes between the free and the second fill, so the freed edicts are still too
  // fresh to reuse. ok() also covers engine errors, so a fill that pushed on past the limit would
  // fail here.
  const sim::RunResult r = RunStory(
      "maxclients 4\n"
      "load\n"
      "level start crossfire\n"
      "wait 3\n"
      "edicts fill 0\n"
      "edicts free 150\n"
      "frames 1\n"
      "edicts fill 0\n");
  EXPECT_TRUE(r.ok()) << (r.problems.empty() ? "" : r.problems.front());
}

TEST(ScenarioRun, FailedExpectationsAndBadLinesAreProblemsWithTheirLine) {
  // The failed expectation is the second line of the text, hence story.txt:2.
  const sim::RunResult missing = RunStory("level start crossfire\nexpect nobody said this\n");
  ASSERT_EQ(missing.problems.size(), 1u);
  EXPECT_EQ(missing.problems.front(), "story.txt:2: expected a line with: nobody said this");

  const sim::RunResult unknown = RunStory("level start crossfire\nleave zed\nframes 1\n");
  ASSERT_EQ(unknown.problems.size(), 1u);
  EXPECT_EQ(unknown.problems.front(), "story.txt:2: nobody called zed is connected");
  EXPECT_FALSE(HasLine(unknown, "zed")) << "the run stops at the bad line";

  const sim::RunResult early = RunStory("level start crossfire\nmaxclients 4\n");
  ASSERT_EQ(early.problems.size(), 1u);
  // Only the start of the message is pinned, so the wording after it may change.
  EXPECT_NE(early.problems.front().find("story.txt:2: maxclients must come before"),
            std::string::npos);
}

// An "expect not" with no line told since the last expectation would hold
// whatever had happened: the story is wrong, and says where.
TEST(ScenarioRun, ExpectNotWithNoNewLineToLookAtIsAProblemWithItsLine) {
  const std::string checked =
      "expect not has no new line to look at: every line so far was checked by the expect on "
      "line 3";
  const struct {
    const char* story;
    std::vector<std::string> problems;  // none: the story holds
  } cases[] = {
      {"level start crossfire\njoin alice\nexpect alice joins\nexpect not bob joins\n",
       {"story.txt:4: " + checked}},
      // Frames that tell nothing add no line either.
      {"level start crossfire\njoin alice\nexpect alice joins\nframes 3\nexpect not bob\n",
       {"story.txt:5: " + checked}},
      {"level start crossfire\njoin alice\nexpect alice joins\nexpect not bob\nexpect not "
       "carl\n",
       {"story.txt:4: " + checked, "story.txt:5: " + checked}},
      // A new line since: the check looks at it.
      {"level start crossfire\njoin alice\nexpect alice joins\njoin bob\nexpect not carl\n", {}},
      {"level start crossfire\njoin alice\nexpect alice joins\njoin bob\nexpect not bob\n",
       {"story.txt:5: did not expect a line with: bob"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.story);
    const sim::RunResult r = RunStory(c.story);
    // The whole list is compared, so an extra problem fails the case as surely as a missing one.
    EXPECT_EQ(r.problems, c.problems);
  }
}

TEST(ScenarioRun, OnlyErrorsThatNoExpectationAccountsForFailTheRun) {
  // Set before the runs because the probe reads it while attaching. Its StartFrame hook then
  // leaves mres alone, which the simulator reports as an error.
  setenv("PROBE_UNSET_PRE", "25", 1);  // pfnStartFrame
  const std::string story = "load\nlevel start crossfire\nframes 2\n";
  const sim::RunResult unexpected = RunStory(story, SIM_PROBE_A);
  const sim::RunResult expected = RunStory(story + "expect error left MRES_UNSET\n", SIM_PROBE_A);
  const sim::RunResult wrong = RunStory(story + "expect error something else\n", SIM_PROBE_A);
  // Cleared once the last run is over, so that no later load in this process picks it up.
  unsetenv("PROBE_UNSET_PRE");
  // The story asks for two frames, yet the list holds one entry.
  EXPECT_EQ(unexpected.unexpectedErrors.size(), 1u);
  EXPECT_FALSE(unexpected.ok());
  EXPECT_TRUE(expected.ok());
  // An expected error stays in errors; it is only kept from failing the run.
  EXPECT_EQ(expected.errors.size(), 1u);
  EXPECT_FALSE(wrong.ok());
  // The one problem is the expectation that matched nothing. The error it failed to name is not
  // listed among the problems.
  EXPECT_EQ(wrong.problems.size(), 1u);
}

TEST(ScenarioRun, ALoadWhileALevelRunsWaitsForTheLevelChange) {
  // The probe declares itself loadable at level change only. "expect not attached" has the
  // deferral line to look at, and "attach deferred" does not contain "attached".
  const sim::RunResult r = RunStory(
      "level start crossfire\n"
      "load\n"
      "expect not attached\n"
      "level change dust\n"
      "expect probe_a 1.0 (1.1.2024) attached\n",
      SIM_PROBE_A);
  EXPECT_TRUE(r.ok()) << (r.problems.empty() ? "" : r.problems.front());
  EXPECT_TRUE(HasLine(r, "attach deferred to the level change"));
}

// The scenario file is named after the running test, so tests running side by side don't overwrite
// each other's. Calls within one test reuse the name in turn. Output is appended, so each call
// that is checked on its own needs a fresh string.
class CommandLine : public ::testing::Test {
 protected:
  // Runs kaz-sim on a scenario; returns the exit status, fills `output`.
  int run(const std::string& scenario, std::string& output, const std::string& flags = "") {
    // ctest runs every test as a process of its own, at the same time.
    const std::string path = ::testing::TempDir() + "kaz_sim_cli_" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                             ".txt";
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // program starts.
    std::ofstream(path) << scenario;
    const std::string command =
        std::string(SIM_CLI) + " --plugin " + SIM_FLOOR_PLUGIN + " " + flags + " " + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    // No test expects -1, so a failed start can't pass for an exit status.
    if (pipe == nullptr) return -1;
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
    // Waits for the program to end and yields a wait status, not the exit code. A program killed
    // by a signal has no exit code and gives -1 below.
    const int status = pclose(pipe);
    std::remove(path.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(CommandLine, PrintsTheTranscriptAndExitsZeroWhenAllIsWell) {
  std::string output;
  EXPECT_EQ(run("load\nlevel start crossfire\njoin alice\nframes 3\n", output), 0);
  // Both lines are searched as one string, so nothing may be printed between them. With no
  // maxclients event the level starts with 8.
  EXPECT_NE(output.find("level crossfire starts (maxclients 8)\nalice joins (entity 1)\n"),
            std::string::npos)
      << output;
}

TEST_F(CommandLine, ExitsNonZeroAndSaysWhyWhenAnExpectationFails) {
  std::string output;
  EXPECT_EQ(run("load\nlevel start crossfire\nexpect bob joins\n", output), 1);
  // The search starts at the extension because the path before it differs by machine and test.
  EXPECT_NE(output.find(".txt:3: expected a line with: bob joins"), std::string::npos) << output;
}

// A list of engines runs the story under each; the last line sums them up.
TEST_F(CommandLine, RunsTheStoryUnderEachEngineOfAListAndEndsWithTheirSum) {
  // HLDS takes the '%' out of a human's name, Xash3D keeps it.
  const std::string story = "load\nlevel start crossfire\njoin a%b\nexpect a%b joins\n";
  std::string output;
  // One failed run is enough for status 1, even though the other held.
  EXPECT_EQ(run(story, output, "--engine=xash3d,hlds"), 1);
  const std::size_t xash3d = output.find(" (xash3d) ==\n");
  const std::size_t hlds = output.find(" (hlds) ==\n");
  // These must stop the test: substr below throws when given npos.
  ASSERT_NE(xash3d, std::string::npos) << output;
  ASSERT_NE(hlds, std::string::npos) << output;
  EXPECT_LT(xash3d, hlds) << "in the order given";
  // Cutting the output at the second heading ties each count to its own engine. Together 1 of 1
  // and 0 of 1 make the 1 of 2 in the last line.
  const std::string first = output.substr(xash3d, hlds - xash3d);
  const std::string second = output.substr(hlds);
  EXPECT_NE(first.find("a%b joins (entity 1)\n"), std::string::npos) << output;
  EXPECT_NE(first.find("\n1 of 1 expectations held\n"), std::string::npos) << output;
  EXPECT_NE(second.find("\n0 of 1 expectations held\n"), std::string::npos) << output;
  const std::string last = "all runs: 1 of 2 expectations held; some runs failed\n";
  // Guards the subtraction below, which would wrap round for output shorter than the expected
  // line.
  ASSERT_GE(output.size(), last.size());
  EXPECT_EQ(output.substr(output.size() - last.size()), last) << output;

  std::string both;
  // A name without '%' is the same under both engines, so both runs hold and the status is 0. The
  // list is also given in the other order.
  EXPECT_EQ(
      run("load\nlevel start crossfire\njoin ab\nexpect ab joins\n", both, "--engine=hlds,xash3d"),
      0);
  // Compares through to the end of the output, so the sum must come last and carry no "some runs
  // failed".
  EXPECT_EQ(both.substr(both.rfind("all runs")), "all runs: 2 of 2 expectations held\n") << both;

  // A trailing comma, an empty list and an unknown name after a good one are all usage errors.
  // Status 2 sets them apart from a story that failed, which gives 1.
  for (const char* bad : {"--engine=hlds,", "--engine=", "--engine=hlds,quake"}) {
    std::string usage;
    EXPECT_EQ(run(story, usage, bad), 2) << bad;
    EXPECT_NE(usage.find("usage: kaz-sim"), std::string::npos) << bad;
  }
}

}  // namespace
