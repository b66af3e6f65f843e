#include "sim/command_args.h"

namespace sim {

namespace {

bool IsSpace(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// Reads one token from `line` at `i`; returns false when only whitespace is left.
bool NextToken(std::string_view line, std::size_t& i, std::string& token) {
  while (i < line.size() && IsSpace(line[i])) ++i;
  if (i >= line.size()) return false;
  token.clear();
  if (line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') token += line[i++];
    if (i < line.size()) ++i;  // the closing quote
    return true;
  }
  while (i < line.size() && !IsSpace(line[i])) token += line[i++];
  return true;
}

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::vector<std::string> CommandArgs::Split(std::string_view line) {
  line = WithoutLineEnd(line);
  std::vector<std::string> tokens;
  std::size_t i = 0;
  std::string token;
  while (static_cast<int>(tokens.size()) < kMaxArgs && NextToken(line, i, token)) {
    tokens.push_back(token);
  }
  return tokens;
}

std::string CommandArgs::Rest(std::string_view line) {
  line = WithoutLineEnd(line);
  std::size_t i = 0;
  std::string token;
  if (!NextToken(line, i, token)) return {};
  while (i < line.size() && IsSpace(line[i])) ++i;
  return std::string(line.substr(i));
}

void CommandArgs::begin(std::string_view line) {
  argv_ = Split(line);
  args_ = Rest(line);
  active_ = true;
}

void CommandArgs::end() {
  active_ = false;
  argv_.clear();
  args_.clear();
}

const char* CommandArgs::argv(int i) const {
  if (!active_ || i < 0 || i >= static_cast<int>(argv_.size())) return "";
  return argv_[static_cast<std::size_t>(i)].c_str();
}

}  // namespace sim
