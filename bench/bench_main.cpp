// The benchmark suite: every hot path of the plugin's hooks beside the floor,
// at 1, 8 and 32 player slots, and the full frame with and without the
// plugin; a summary of ratios, budgets and shares follows the usual output.
#include <benchmark/benchmark.h>

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bench/frame_rig.h"
#include "bench/hook_rig.h"
#include "bench/summary.h"

namespace {

// The same counts are listed in bench/summary.cpp, which looks figures up by names that contain
// them, so a count changed only here drops out of the printed tables.
constexpr int kSlotCounts[] = {1, 8, 32};

// The library may call this several times for one benchmark, and each call builds its own server
// outside the timed loop. A set-up that throws, or a hook that gives another result than its path
// should, ends as a skipped run with the reason, so no time is reported for the wrong path.
void RunPath(benchmark::State& state, bench::Path path, int slots, int plugin) {
  std::unique_ptr<bench::HookRig> made;
  try {
    made = std::make_unique<bench::HookRig>(path, slots);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  bench::HookRig& rig = *made;
  if (const std::string why = rig.check(plugin); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  // Read after check(), whose own iteration also calls the engine and must not enter the average.
  const std::uint64_t calls = rig.engineCalls();
  for (auto _ : state) rig.run(plugin);
  // The average is per iteration, so for the fresh press it covers both the press and its release.
  state.counters["engine_calls"] = benchmark::Counter(
      static_cast<double>(rig.engineCalls() - calls), benchmark::Counter::kAvgIterations);
  if (const std::string error = rig.firstError(); !error.empty())
    state.SkipWithError(error.c_str());
}

void RunFrame(benchmark::State& state, bench::FrameLoad load) {
  std::unique_ptr<bench::FrameRig> made;
  try {
    made = std::make_unique<bench::FrameRig>(load);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  bench::FrameRig& rig = *made;
  int sent = 0;
  for (auto _ : state) sent = rig.run();
  state.counters["entities"] = rig.considered();
  state.counters["sent"] = sent;
  if (!rig.server().errors().empty())
    state.SkipWithError(rig.server().errors().front().text.c_str());
}

void Register() {
  for (int slots : kSlotCounts) {
    for (const bench::PathInfo& p : bench::kPaths) {
      // These names are the keys by which the summary finds its figures, so both sides build them
      // with the same functions.
      auto* b = benchmark::RegisterBenchmark(
          bench::PathName(bench::HookName(p.hook), p.id, slots).c_str(), RunPath, p.path, slots,
          bench::kPlugin);
      b->Unit(benchmark::kNanosecond);
      // Zero leaves the number of iterations to the library.
      if (p.iterations > 0) b->Iterations(p.iterations);
    }
    for (bench::Hook hook : {bench::Hook::Filter, bench::Hook::PostThink, bench::Hook::Movement}) {
      benchmark::RegisterBenchmark(bench::FloorName(bench::HookName(hook), slots).c_str(), RunPath,
                                   bench::FloorPathOf(hook), slots, bench::kFloor)
          ->Unit(benchmark::kNanosecond);
    }
  }
  const std::pair<const char*, bench::FrameLoad> frames[] = {
      {"game_only", bench::FrameLoad::GameOnly},
      {"floor", bench::FrameLoad::Floor},
      {"kaz", bench::FrameLoad::Plugin}};
  for (const auto& [name, load] : frames) {
    benchmark::RegisterBenchmark(bench::FrameName(name).c_str(), RunFrame, load)
        ->Unit(benchmark::kMicrosecond);
  }
}

// The usual console output, and the figures kept for the summary: the
// median when runs are repeated, else the one run.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) {
        ++errors_;
        continue;
      }
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // The function name lacks suffixes such as the fixed iteration count, so it equals the
      // registered name that the summary asks for.
      bench::Figure& f = figures_[run.run_name.function_name];
      // A single run is taken only while no median is stored, and of the aggregates only the
      // median passes, so a median wins whichever comes first.
      if (run.run_type == Run::RT_Iteration ? f.median : !median) continue;
      // Everything in nanoseconds, whatever unit the console shows.
      f.ns = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      f.median = median;
      const auto calls = run.counters.find("engine_calls");
      if (calls != run.counters.end()) f.engineCalls = calls->second.value;
    }
  }
  const bench::Figures& figures() const { return figures_; }
  int errors() const { return errors_; }

 private:
  bench::Figures figures_;
  int errors_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // Repeated runs and their median, unless asked otherwise: the figures are
  // meant to be compared between runs.
  std::vector<char*> args{argv[0]};
  // These defaults stand before the user's arguments because a later flag overrides an earlier
  // one. The strings must outlive the argument list, which only points into them.
  std::string repetitions = "--benchmark_repetitions=3";
  std::string aggregates = "--benchmark_display_aggregates_only=true";
  args.push_back(repetitions.data());
  args.push_back(aggregates.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  // Initialize has removed the flags it knows, so whatever is left besides the program name is a
  // mistake.
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  Register();
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  bench::PrintSummary(collector.figures(), std::cout);
  if (collector.errors() > 0) {
    std::cout << collector.errors() << " benchmark(s) did not take their path\n";
    return 1;
  }
  return 0;
}
