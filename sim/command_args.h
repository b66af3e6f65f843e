// A client command split into arguments as the engine splits it, valid for
// the length of one dispatch.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/engine_kind.h"

namespace sim {

class CommandArgs {
 public:
  // The engine keeps at most 80 arguments of a line.
  static constexpr int kMaxArgs = 80;

  // Whitespace separates; double quotes group and are dropped; a word
  // without quotes runs to the next whitespace or one-character token (per
  // engine, see rules::IsOwnToken), quotes inside it included. HLDS first
  // cuts the line (rules::CommandLineLimit).
  static std::vector<std::string> Split(std::string_view line, EngineKind engine);
  // The text after the command name, leading whitespace skipped, of the
  // line as the engine keeps it.
  static std::string Rest(std::string_view line, EngineKind engine);

  void setEngine(EngineKind engine) { engine_ = engine; }
  void begin(std::string_view line);
  void end();
  bool active() const { return active_; }
  int argc() const { return active_ ? static_cast<int>(argv_.size()) : 0; }
  // "" outside a dispatch and past the last argument.
  const char* argv(int i) const;
  const char* args() const { return active_ ? args_.c_str() : ""; }

 private:
  EngineKind engine_ = EngineKind::Hlds;
  bool active_ = false;
  std::vector<std::string> argv_;
  std::string args_;
};

}  // namespace sim
