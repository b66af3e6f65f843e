// Plays an event program against a fresh simulated server with the plugin
// loaded as Metamod loads it, and checks the invariants after every event.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/event_program.h"
#include "fuzz/invariants.h"

namespace fuzz {

struct RunSettings {
  std::string pluginPath;  // the inspectable build, so the slot table can be read
  // Called before every load of the plugin (the fuzzer resets the library
  // image it keeps mapped).
  std::function<void()> beforeLoad;
  // Error fragments that do not fail a run.
  std::vector<std::string> toleratedErrors;
  // Frames one program may run, so that every input stays quick (four
  // seconds of game time at the usual frame time).
  int frameBudget = 400;
  // The transcript lines the report keeps, from the end; 0 keeps them all.
  std::size_t transcriptLines = 0;
  // Spawned map entities one program may add.
  int spawnBudget = 64;
};

struct RunReport {
  int executed = 0;  // events that ran
  int skipped = 0;   // events that did not apply (nobody to pick, no level, ...)
  int frames = 0;
  std::optional<Violation> violation;
  int failedEvent = -1;  // the program's event after which the violation was seen
  // The executed events as scenario lines, with the players' names resolved.
  std::vector<std::string> steps;
  std::vector<std::string> transcript;
};

RunReport RunProgram(const Program& program, const RunSettings& settings);

// The steps, the violation and the end of the transcript, for a person.
std::string Describe(const RunReport& report, std::size_t transcriptLines = 40);

}  // namespace fuzz
