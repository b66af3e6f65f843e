// Runs every benchmarked path a fixed number of times under callgrind, one
// statistics dump per path, so that tools/count-instructions.sh can print
// instructions per call: the same on every run of the same build.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/frame_rig.h"
#include "bench/hook_rig.h"
#include "bench/summary.h"

namespace {

constexpr int kSlotCounts[] = {1, 8, 32};

// The dump's name carries what the script needs: the path and the count.
std::string Label(const std::string& name, int calls) {
  return name + " calls=" + std::to_string(calls);
}

bool Measure(bench::Path path, int slots, int plugin, const std::string& name, int calls) {
  // The path's words for the script's table.
  std::printf("path %s %s\n", name.c_str(), bench::InfoOf(path).description);
  bench::HookRig rig(path, slots);
  // Also the warm-up: every page and table entry the path touches is in use.
  if (const std::string why = rig.check(plugin); !why.empty()) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), why.c_str());
    return false;
  }
  const std::string label = Label(name, calls);
  CALLGRIND_ZERO_STATS;
  for (int i = 0; i < calls; ++i) rig.run(plugin);
  CALLGRIND_DUMP_STATS_AT(label.c_str());
  return rig.firstError().empty();
}

bool MeasureFrame(bench::FrameLoad load, const std::string& name) {
  bench::FrameRig rig(load);
  rig.run();
  const std::string label = Label(name, 1);
  CALLGRIND_ZERO_STATS;
  rig.run();
  CALLGRIND_DUMP_STATS_AT(label.c_str());
  return rig.server().errors().empty();
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 1000;
  if (calls <= 0) {
    std::fprintf(stderr, "usage: %s [CALLS_PER_PATH]\n", argv[0]);
    return 2;
  }
  if (!RUNNING_ON_VALGRIND) {
    std::fprintf(stderr, "not under valgrind: run tools/count-instructions.sh\n");
  }
  bool ok = true;
  for (int slots : kSlotCounts) {
    for (const bench::PathInfo& p : bench::kPaths) {
      ok &= Measure(p.path, slots, bench::kPlugin,
                    bench::PathName(bench::HookName(p.hook), p.id, slots), calls);
    }
    for (bench::Hook hook : {bench::Hook::Filter, bench::Hook::PostThink, bench::Hook::Movement}) {
      ok &= Measure(bench::FloorPathOf(hook), slots, bench::kFloor,
                    bench::FloorName(bench::HookName(hook), slots), calls);
    }
  }
  ok &= MeasureFrame(bench::FrameLoad::GameOnly, bench::FrameName("game_only"));
  ok &= MeasureFrame(bench::FrameLoad::Floor, bench::FrameName("floor"));
  ok &= MeasureFrame(bench::FrameLoad::Plugin, bench::FrameName("kaz"));
  return ok ? 0 : 1;
}
