// Scenario files as event programs: the demo and test stories seed the
// fuzzer's corpus with inputs that already reach deep into the plugin.
#pragma once

#include <string>
#include <vector>

#include "fuzz/event_program.h"
#include "sim/scenario.h"

namespace fuzz {

struct ScenarioProgram {
  Program program;
  // The scenario provokes engine errors on purpose ("expect error"): as a
  // seed it would fail at once.
  bool expectsErrors = false;
  // Lines that have no event (notes, expectations, verbosity).
  int droppedLines = 0;
  // The scenario names its engine: it is not meant for the other.
  bool namesEngine = false;
};

// Throws sim::ScenarioError for a line that names nobody connected.
ScenarioProgram FromScenario(const sim::Scenario& scenario);

}  // namespace fuzz
