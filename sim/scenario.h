// Scenario files: one event per line, run against a fresh simulated server.
// "#" starts a comment line. Events:
//   maxclients N | maxentities N | textmsg-after N    (before anything runs)
//   engine hlds|xash3d | host metamod-p|metamod-r      (before anything runs;
//                                                      overrides the run's default)
//   game valve|cstrike                                (before anything runs: the game
//                                                      library's rules, valve by default)
//   string-array BYTES                                (before anything runs: the
//                                                      size of 64-bit Xash3D's array)
//   frametime S | deathmatch 0|1 | packets-every N | verbose on|off
//   load [PATH] | unload [FILE]                       (deferred while a level runs
//                                                      if the plugin says so)
//   level start NAME | level end | level change NAME
//   spawn CLASS MODEL|- [X Y Z]                       (a map entity of the game)
//   join NAME [\key\value...] | bot NAME | leave NAME
//   setinfo NAME KEY [VALUE]                          (no value removes the key)
//   cmd NAME COMMAND LINE                             (as the player types it)
//   frames N | wait SECONDS
//   set NAME origin|velocity|view_ofs|angles X Y Z
//   set NAME health|armor|maxspeed|class|team V
//   jump NAME press|release|tap
//   kill NAME                                         (the game's death of the player)
//   round restart                                     (cstrike: sv_restart's restart)
//   jointeam NAME 1|2                                 (cstrike: "jointeam N", "joinclass 1")
//   camera NAME on|off                                (the game's camera takes his view,
//                                                      or gives his own back)
//   cvar NAME VALUE
//   packets NAME                                      (tell the next packet's content)
//   dump slots|entities|cvars
//   note TEXT                                         (a line of the scenario's own)
//   expect TEXT | expect not TEXT                     (lines since the last expect)
//   expect error TEXT                                 (an error the run may have)
#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/engine_kind.h"
#include "sim/transcript.h"

namespace sim {

// "file:line: what went wrong".
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ScenarioStep {
  int line = 0;
  std::string event;               // the first word
  std::vector<std::string> words;  // the words after it
  std::string rest;                // the raw text after the event word
};

class Scenario {
 public:
  // Checks every line's event and argument count; throws ScenarioError.
  static Scenario Parse(std::istream& in, const std::string& fileName);
  static Scenario Load(const std::string& path);

  const std::string& fileName() const { return fileName_; }
  const std::vector<ScenarioStep>& steps() const { return steps_; }

 private:
  std::string fileName_;
  std::vector<ScenarioStep> steps_;
};

struct RunSettings {
  std::string pluginPath;  // what a bare "load" loads
  bool verbose = false;
  std::ostream* echo = nullptr;  // transcript lines as they come
  // The engine and host of a scenario that names none.
  EngineKind engine = EngineKind::Hlds;
  HostKind host = HostKind::MetamodP;
  GameKind game = GameKind::Valve;
};

struct RunResult {
  std::vector<std::string> lines;
  std::vector<Error> errors;            // every error the server recorded
  std::vector<Error> unexpectedErrors;  // those no "expect error" accounted for
  std::vector<std::string> problems;    // scenario mistakes and failed expectations
  int expectations = 0;                 // "expect" and "expect not" lines checked
  int expectationsHeld = 0;
  bool ok() const { return unexpectedErrors.empty() && problems.empty(); }
};

RunResult RunScenario(const Scenario& scenario, const RunSettings& settings);

}  // namespace sim
