/*
 * Splits a console command line into the arguments a plugin reads back, following the rules of the
 * chosen engine. Split and Rest first trim the line in the same way, then share one tokenizer, so
 * both agree on where the command name ends. begin stores both results for the command being run,
 * and end clears them; outside that span argv yields empty strings.
 */
#include "sim/command_args.h"

#include "sim/engine_rules.h"

namespace sim {

namespace {

// Without the cast, bytes from 0x80 up would be negative where char is signed and would count as
// spaces, breaking UTF-8 text.
bool IsSpace(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// Reads one token from `line` at `i`; returns false when only whitespace is left.
bool NextToken(std::string_view line, std::size_t& i, std::string& token, EngineKind engine) {
  while (i < line.size() && IsSpace(line[i])) ++i;
  if (i >= line.size()) return false;
  token.clear();
  if (line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') token += line[i++];
    // An unclosed quote runs to the end of the line. An empty pair still yields a token, the empty
    // string.
    if (i < line.size()) ++i;  // the closing quote
    return true;
  }
  // Must come before the loop below, which stops at such a character without advancing and would
  // yield empty tokens forever.
  if (rules::IsOwnToken(engine, line[i])) {
    token += line[i++];
    return true;
  }
  while (i < line.size() && !IsSpace(line[i]) && !rules::IsOwnToken(engine, line[i]))
    token += line[i++];
  return true;
}

std::string_view AsKept(std::string_view line, EngineKind engine) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const std::size_t limit = rules::CommandLineLimit(engine);
  // A limit of 0 means the engine does not cut the line.
  if (limit != 0 && line.size() > limit) line = line.substr(0, limit);
  return line;
}

}  // namespace

std::vector<std::string> CommandArgs::Split(std::string_view line, EngineKind engine) {
  line = AsKept(line, engine);
  std::vector<std::string> tokens;
  std::size_t i = 0;
  std::string token;
  while (static_cast<int>(tokens.size()) < kMaxArgs && NextToken(line, i, token, engine)) {
    tokens.push_back(token);
  }
  return tokens;
}

std::string CommandArgs::Rest(std::string_view line, EngineKind engine) {
  line = AsKept(line, engine);
  std::size_t i = 0;
  std::string token;
  if (!NextToken(line, i, token, engine)) return {};
  while (i < line.size() && IsSpace(line[i])) ++i;
  // Quotes stay: `say "a b" c` gives `"a b" c`.
  return std::string(line.substr(i));
}

void CommandArgs::begin(std::string_view line) {
  argv_ = Split(line, engine_);
  args_ = Rest(line, engine_);
  active_ = true;
}

void CommandArgs::end() {
  active_ = false;
  argv_.clear();
  args_.clear();
}

const char* CommandArgs::argv(int i) const {
  if (!active_ || i < 0 || i >= static_cast<int>(argv_.size())) return "";
  // The pointer is good only until the next begin or end.
  return argv_[static_cast<std::size_t>(i)].c_str();
}

}  // namespace sim
