// The figures of one benchmark run, read back as the tables the README
// shows: every path beside the floor, the fast-path budget, the slope of the
// slot scan, the whole-server share and the full frame.
#pragma once

#include <map>
#include <ostream>
#include <string>

namespace bench {

struct Figure {
  double ns = 0;           // CPU time per iteration
  double engineCalls = 0;  // per iteration
  bool median = false;     // taken from the median of repetitions
};

using Figures = std::map<std::string, Figure>;

std::string PathName(const std::string& hook, const std::string& path, int slots);
std::string FloorName(const std::string& hook, int slots);
std::string FrameName(const std::string& load);

void PrintSummary(const Figures& figures, std::ostream& out);

}  // namespace bench
