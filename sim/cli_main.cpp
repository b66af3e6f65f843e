// kaz-sim: runs scenario files against the simulated server and prints what
// an operator would read. Exits non-zero on any unexpected error.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "sim/scenario.h"

namespace {

// Returns the exit code so that main can end with it directly. 2 keeps a wrong command line apart
// from 1, a failed scenario; --help takes this path too.
int Usage() {
  std::cerr << "usage: kaz-sim [--plugin PATH] [--engine=hlds|xash3d] "
               "[--host=metamod-p|metamod-r] [--verbose] SCENARIO...\n"
               "  --plugin PATH  the library a bare \"load\" loads";
#ifdef KAZ_DEFAULT_PLUGIN
  std::cerr << " (default: the built plugin)";
#endif
  std::cerr << "\n  --engine=E     the engine's rules: hlds (default) or xash3d\n"
               "  --host=H       the Metamod host: metamod-p (default) or metamod-r\n"
               "                 (a scenario's own engine or host line overrides these)\n"
               "  --verbose      also tell every move of a plugin's entity\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  sim::RunSettings settings;
#ifdef KAZ_DEFAULT_PLUGIN
  // Set before the arguments are read, so --plugin replaces it.
  settings.pluginPath = KAZ_DEFAULT_PLUGIN;
#endif
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // With no path after it, --plugin fails this test and falls through to the branch for unknown
    // options, which prints the usage.
    if (arg == "--plugin" && i + 1 < argc) {
      settings.pluginPath = argv[++i];
    } else if (arg.rfind("--engine=", 0) == 0) {
      // 9 is the length of "--engine=", as 7 is of "--host=" below.
      const auto kind = sim::ParseEngine(arg.substr(9));
      if (!kind) return Usage();
      settings.engine = *kind;
    } else if (arg.rfind("--host=", 0) == 0) {
      const auto kind = sim::ParseHost(arg.substr(7));
      if (!kind) return Usage();
      settings.host = *kind;
    } else if (arg == "--verbose") {
      settings.verbose = true;
    } else if (arg == "--help" || arg == "-h" || (!arg.empty() && arg[0] == '-')) {
      return Usage();
    } else {
      // Options and files may be mixed: nothing runs until every argument is read, so an option
      // after a file still applies to it.
      files.push_back(arg);
    }
  }
  if (files.empty()) return Usage();

  settings.echo = &std::cout;
  bool allOk = true;
  for (const std::string& file : files) {
    if (files.size() > 1) std::cout << "== " << file << " ==\n";
    try {
      const sim::RunResult result = sim::RunScenario(sim::Scenario::Load(file), settings);
      for (const sim::Error& e : result.unexpectedErrors) {
        // Errors and problems go to stderr, while the scenario's output and the tally go to
        // stdout.
        std::cerr << file << ": " << (e.fatal ? "fatal error: " : "error: ") << e.text << '\n';
      }
      for (const std::string& p : result.problems) std::cerr << p << '\n';
      std::cout << result.expectationsHeld << " of " << result.expectations
                << " expectations held\n";
      // Once false it stays false, yet the remaining files still run.
      allOk = allOk && result.ok();
    } catch (const std::exception& e) {
      // A file that throws while loading or running counts as failed and does not stop the others.
      std::cerr << e.what() << '\n';
      allOk = false;
    }
  }
  return allOk ? 0 : 1;
}
