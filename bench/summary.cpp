/*
 * Turns the collected figures, in nanoseconds per iteration, into the tables printed after a
 * benchmark run. A Reader rebuilds each benchmark's name and looks it up, giving nothing when the
 * figure is absent, for instance because a filter left it out. The sections then go from single
 * calls to ratios against the floor, growth with slots, an estimated load for a whole server and
 * measured full frames. Each section decides for itself whether a missing figure costs a row or
 * the rest of the section.
 */
#include "bench/summary.h"

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <vector>

#include "bench/hook_rig.h"

namespace bench {

namespace {

// Must agree with the counts that bench/bench_main.cpp registers; a count without figures is
// skipped without a message.
constexpr int kSlotCounts[] = {1, 8, 32};
constexpr double kFastPathBudget = 1.5;
constexpr double kCoreBudgetPerCent = 1.0;

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format.
std::string Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char* format, ...) {
  // Longer text is cut at 511 characters; the newline is added afterwards and so is not lost.
  char text[512];
  va_list values;
  va_start(values, format);
  std::vsnprintf(text, sizeof text, format, values);
  va_end(values);
  return std::string(text) + "\n";
}

// Holds only a reference, so the figures must outlive it.
class Reader {
 public:
  explicit Reader(const Figures& figures) : figures_(figures) {}

  // The time is for one iteration, which for the fresh press is two hook calls.
  std::optional<double> ns(const PathInfo& p, int slots) const {
    return find(PathName(HookName(p.hook), p.id, slots));
  }
  // The floor for one iteration of the path: one empty hook call per call.
  std::optional<double> floor(const PathInfo& p, int slots) const {
    const auto f = find(FloorName(HookName(p.hook), slots));
    if (!f) return std::nullopt;
    // If an empty movement call takes 5 ns, the fresh press is held against 10 ns, as its
    // iteration calls the hook twice.
    return *f * p.callsPerIteration;
  }
  std::optional<double> engineCalls(const PathInfo& p, int slots) const {
    const auto it = figures_.find(PathName(HookName(p.hook), p.id, slots));
    if (it == figures_.end()) return std::nullopt;
    return it->second.engineCalls;
  }
  std::optional<double> find(const std::string& name) const {
    const auto it = figures_.find(name);
    if (it == figures_.end()) return std::nullopt;
    return it->second.ns;
  }

 private:
  const Figures& figures_;
};

void PrintCalls(const Reader& r, std::ostream& out) {
  out << "\nPer call through the host, CPU time; floor: the same call into floor_mm, whose hook\n"
         "only writes MRES_IGNORED.\n";
  out << Line("%-10s %-38s %5s %9s %9s %7s %8s", "hook", "path", "slots", "ns/call", "floor",
              "ratio", "engine");
  for (const PathInfo& p : kPaths) {
    for (int slots : kSlotCounts) {
      const auto ns = r.ns(p, slots);
      if (!ns) continue;
      const auto floor = r.floor(p, slots);
      // Without a floor the row is still printed, with 0 for both the floor and the ratio.
      out << Line("%-10s %-38s %5d %9.2f %9.2f %7.2f %8.1f", HookName(p.hook), p.description, slots,
                  *ns, floor.value_or(0), floor ? *ns / *floor : 0.0,
                  r.engineCalls(p, slots).value_or(0));
    }
  }
  out << "(engine: calls through the engine table per iteration; the fresh press is a press and\n"
         "its release, against twice the floor)\n";
}

void PrintFastPaths(const Reader& r, std::ostream& out) {
  out << Line("\nFast paths, budget %.1fx the floor:", kFastPathBudget);
  // Only these paths are held to the budget; a ratio of exactly 1.5 still counts as within.
  for (Path path : {Path::FilterOff, Path::NotSent, Path::MoveNoPress, Path::MoveHeld}) {
    const PathInfo& p = InfoOf(path);
    for (int slots : kSlotCounts) {
      const auto ns = r.ns(p, slots);
      const auto floor = r.floor(p, slots);
      if (!ns || !floor) continue;
      const double ratio = *ns / *floor;
      out << Line("  %-10s %-26s slots %2d: %5.2fx  %s", HookName(p.hook), p.description, slots,
                  ratio, ratio <= kFastPathBudget ? "within" : "OVER");
    }
  }
}

// Least squares over the slot counts measured.
std::optional<double> Slope(const Reader& r, const PathInfo& p) {
  std::vector<std::pair<double, double>> points;
  for (int slots : kSlotCounts) {
    if (const auto ns = r.ns(p, slots)) points.emplace_back(slots, *ns);
  }
  // One point gives no line, and with a single slot count the divisor below would be zero.
  if (points.size() < 2) return std::nullopt;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const auto& [x, y] : points) {
    sx += x, sy += y, sxx += x * x, sxy += x * y;
  }
  const double n = static_cast<double>(points.size());
  // For 10, 24 and 72 ns at 1, 8 and 32 slots the sums are 41, 106, 1089 and 2506, so the slope is
  // (7518 - 4346) / (3267 - 1681) = 2 ns per slot.
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

void PrintSlopes(const Reader& r, std::ostream& out) {
  out << "\nGrowth with the number of player slots (least squares over 1, 8, 32), ns per slot:\n";
  for (const PathInfo& p : kPaths) {
    if (const auto slope = Slope(r, p)) {
      out << Line("  %-10s %-38s %+6.3f", HookName(p.hook), p.description, *slope);
    }
  }
}

// 32 players, 1,000 entities per packet, 100 packets a second per client,
// 10% of the entities sent, 8 watchers; thinks and movement commands at 100
// a second per player, a HUD text every 0.7 s per watcher, one fresh press a
// second per watcher. Anchor scans are taken at their longest.
void PrintWholeServer(const Reader& r, std::ostream& out) {
  constexpr int kSlots = 32;
  constexpr double kRate = 100;
  constexpr double kClients = 32, kWatchers = 8, kEntities = 1000, kSent = 100;
  constexpr double kAnchors = kClients;
  // Gives 3200 packets a second, 800 of them to watchers and 2400 to the others.
  const double packets = kClients * kRate;
  const double watcherPackets = kWatchers * kRate;
  const double otherPackets = packets - watcherPackets;
  const double hudTexts = kWatchers / 0.7;
  const double presses = kWatchers;
  struct Load {
    Path path;
    double perSecond;
  };
  // The six filter rows add up to 3200 * 1000 calls a second, so each entity of each packet is
  // charged once. The first row alone has 3200 * 900 = 2880000.
  const Load loads[] = {
      {Path::NotSent, packets * (kEntities - kSent)},
      {Path::OtherAnchor, otherPackets * kAnchors},
      {Path::OtherEntity, otherPackets * (kSent - kAnchors)},
      {Path::WatchedPlayer, watcherPackets},
      {Path::ViewedAnchor, watcherPackets * kAnchors},
      {Path::OtherEntityWatcher, watcherPackets * (kSent - kAnchors - 1)},
      {Path::ThinkSteady, kClients * kRate - hudTexts},
      {Path::ThinkHudDue, hudTexts},
      {Path::MoveNoPress, kClients * kRate - 2 * presses},
      {Path::MoveFreshPress, presses},
  };
  double total = 0, aboveFloor = 0;
  out << "\nWhole server: 32 players x 1,000 entities x 100 packets a second (10% sent, 8 "
         "watchers),\nthinks and movement commands at 100 a second per player:\n";
  out << Line("  %-10s %-38s %12s %9s %10s", "hook", "path", "calls/s", "ns/call", "ms/s");
  for (const Load& l : loads) {
    const PathInfo& p = InfoOf(l.path);
    const auto ns = r.ns(p, kSlots);
    const auto floor = r.floor(p, kSlots);
    // A total lacking one row would look too small, so the section stops here; rows already
    // printed stay.
    if (!ns || !floor) {
      out << "  (needs every 32-slot figure and its floor)\n";
      return;
    }
    // Calls per second times ns per call gives ns of work per second, so dividing by 1e6 shows ms.
    const double cost = l.perSecond * *ns;
    total += cost;
    aboveFloor += l.perSecond * (*ns - *floor);
    out << Line("  %-10s %-38s %12.0f %9.2f %10.3f", HookName(p.hook), p.description, l.perSecond,
                *ns, cost / 1e6);
  }
  // The floor is what the host's call costs with any hook in the slot; the
  // rest is the time spent in the plugin's hooks themselves.
  const double share = aboveFloor / 1e9 * 100;
  out << Line(
      "  time in the plugin's hooks (above the floor): %.2f ms a second = %.3f%% of one "
      "core (budget %.0f%%: %s)",
      aboveFloor / 1e6, share, kCoreBudgetPerCent, share < kCoreBudgetPerCent ? "within" : "OVER");
  out << Line("  with the host's calls into them (the floor) as well: %.2f ms a second = %.3f%%",
              total / 1e6, total / 1e9 * 100);
}

void PrintFrame(const Reader& r, std::ostream& out) {
  const auto game = r.find(FrameName("game_only"));
  const auto floor = r.find(FrameName("floor"));
  const auto plugin = r.find(FrameName("kaz"));
  // The comparison needs both ends, while a missing floor frame only drops its own lines.
  if (!game || !plugin) return;
  out << "\nFull frame (32 clients, 1,000 entities per packet, 8 watchers, thinks and movement):\n";
  out << Line("  game alone       %9.1f us", *game / 1e3);
  if (floor) out << Line("  with floor_mm    %9.1f us", *floor / 1e3);
  out << Line("  with kaz_mm      %9.1f us", *plugin / 1e3);
  const double added = *plugin - *game;
  // With 1000 us for the game and 1050 us with the plugin, 50 us are added: 4.8% of the longer
  // frame, and at 100 frames a second 0.5% of a core.
  out << Line(
      "  kaz_mm adds %.1f us a frame (%.1f%% of the frame): at 100 frames a second %.3f%% "
      "of one core",
      added / 1e3, added / *plugin * 100, added * 100 / 1e9 * 100);
  if (floor) {
    // The floor plugin's frame already pays for dispatch, so this difference leaves that cost out.
    const double own = *plugin - *floor;
    out << Line("  beyond what the host's dispatch to any plugin costs (floor_mm): %.1f us, %.3f%%",
                own / 1e3, own * 100 / 1e9 * 100);
  }
}

}  // namespace

// Registration and lookup both use this, so the format can change only here; an example is
// kaz/filter/not_sent/8.
std::string PathName(const std::string& hook, const std::string& path, int slots) {
  return "kaz/" + hook + "/" + path + "/" + std::to_string(slots);
}

// Has no path part, because the floor is measured on one path per hook and serves all paths of
// that hook.
std::string FloorName(const std::string& hook, int slots) {
  return "floor/" + hook + "/" + std::to_string(slots);
}

std::string FrameName(const std::string& load) {
  return "frame/" + load;
}

void PrintSummary(const Figures& figures, std::ostream& out) {
  const Reader r(figures);
  PrintCalls(r, out);
  PrintFastPaths(r, out);
  PrintSlopes(r, out);
  PrintWholeServer(r, out);
  PrintFrame(r, out);
}

}  // namespace bench
