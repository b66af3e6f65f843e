// kaz-sim: runs scenario files against the simulated server and prints what
// an operator would read. Exits non-zero on any unexpected error.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "sim/scenario.h"

namespace {

// Returns 2 so that main can pass it straight on; a bad command line thus differs from a failed
// run, which exits with 1. Asking for --help ends here too.
int Usage() {
  std::cerr << "usage: kaz-sim [--plugin PATH] [--engine=hlds|xash3d[,...]] "
               "[--host=metamod-p|metamod-r] [--game=valve|cstrike] [--verbose] SCENARIO...\n"
               "  --plugin PATH  the library a bare \"load\" loads";
#ifdef KAZ_DEFAULT_PLUGIN
  std::cerr << " (default: the built plugin)";
#endif
  std::cerr << "\n  --engine=E     the engine's rules: hlds (default) or xash3d; a list\n"
               "                 (hlds,xash3d) runs each scenario under each in turn\n"
               "  --host=H       the Metamod host: metamod-p (default) or metamod-r\n"
               "  --game=G       the game library: valve (default, Half-Life) or cstrike\n"
               "                 (a scenario's own engine, host or game line overrides these)\n"
               "  --verbose      also tell every move of a plugin's entity\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  sim::RunSettings settings;
#ifdef KAZ_DEFAULT_PLUGIN
  settings.pluginPath = KAZ_DEFAULT_PLUGIN;
#endif
  std::vector<std::string> files;
  // Starts with the default engine, so without --engine each file runs once.
  std::vector<sim::EngineKind> engines{settings.engine};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A trailing --plugin without a path fails this test and falls through to the dash branch,
    // which prints the usage.
    if (arg == "--plugin" && i + 1 < argc) {
      settings.pluginPath = argv[++i];
    } else if (arg.rfind("--engine=", 0) == 0) {
      // A later --engine replaces an earlier list instead of adding to it.
      engines.clear();
      const std::string list = arg.substr(9);
      for (std::size_t start = 0;;) {
        const std::size_t comma = list.find(',', start);
        // For "hlds,xash3d" the first comma is at 4, giving substr(0, 4), and start becomes 5. No
        // comma follows, so the count is npos - 5, still far more than what remains, and substr
        // takes the rest.
        const auto kind = sim::ParseEngine(list.substr(start, comma - start));
        if (!kind) return Usage();
        engines.push_back(*kind);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    } else if (arg.rfind("--host=", 0) == 0) {
      const auto kind = sim::ParseHost(arg.substr(7));
      if (!kind) return Usage();
      settings.host = *kind;
    } else if (arg.rfind("--game=", 0) == 0) {
      const auto kind = sim::ParseGame(arg.substr(7));
      if (!kind) return Usage();
      settings.game = *kind;
    } else if (arg == "--verbose") {
      settings.verbose = true;
    } else if (arg == "--help" || arg == "-h" || (!arg.empty() && arg[0] == '-')) {
      // An unknown option stops here instead of being taken for a scenario file, so a file name
      // that begins with a dash needs a prefix such as "./".
      return Usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return Usage();

  settings.echo = &std::cout;
  bool allOk = true;
  // Counts runs, not files: one file under two engines already gets headings and a total line.
  const bool severalRuns = files.size() * engines.size() > 1;
  int expectations = 0;
  int held = 0;
  for (const std::string& file : files) {
    for (const sim::EngineKind engine : engines) {
      settings.engine = engine;
      if (severalRuns) std::cout << "== " << file << " (" << sim::EngineName(engine) << ") ==\n";
      try {
        const sim::RunResult result = sim::RunScenario(sim::Scenario::Load(file), settings);
        for (const sim::Error& e : result.unexpectedErrors) {
          std::cerr << file << ": " << (e.fatal ? "fatal error: " : "error: ") << e.text << '\n';
        }
        for (const std::string& p : result.problems) std::cerr << p << '\n';
        std::cout << result.expectationsHeld << " of " << result.expectations
                  << " expectations held\n";
        expectations += result.expectations;
        held += result.expectationsHeld;
        allOk = allOk && result.ok();
      } catch (const std::exception& e) {
        // A scenario that throws fails its run, but the remaining runs go on. Its expectations are
        // missing from the totals, so these can look complete although a run failed; that is why
        // the last line also mentions failed runs.
        std::cerr << e.what() << '\n';
        allOk = false;
      }
    }
  }
  // One line at the end says it all, however many runs there were.
  if (severalRuns) {
    std::cout << "all runs: " << held << " of " << expectations << " expectations held"
              << (allOk ? "" : "; some runs failed") << '\n';
  }
  return allOk ? 0 : 1;
}
