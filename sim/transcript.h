// What an operator would read of a run: story lines and the errors that
// stand for a crashed (fatal) or misbehaving server.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

class Transcript {
 public:
  void add(std::string line);
  const std::vector<std::string>& lines() const { return lines_; }
  bool contains(std::string_view fragment) const;
  // Lines added from `first` on that contain `fragment`.
  std::vector<std::string> linesSince(std::size_t first, std::string_view fragment = {}) const;
  std::size_t size() const { return lines_.size(); }
  std::string text() const;
  // Every line is also written to `out` as it comes (the CLI streams).
  void echoTo(std::ostream* out) { echo_ = out; }

 private:
  std::vector<std::string> lines_;
  std::ostream* echo_ = nullptr;
};

struct Error {
  bool fatal = false;
  std::string text;
};

// Fatal errors stand for Host_Error: the server has crashed and stops running
// events. Plain errors are misbehaviour the real platform might survive.
class ErrorLog {
 public:
  explicit ErrorLog(Transcript& transcript) : transcript_(transcript) {}
  void fatal(const std::string& text);
  void error(const std::string& text);
  const std::vector<Error>& all() const { return errors_; }
  bool crashed() const { return crashed_; }
  bool empty() const { return errors_.empty(); }

 private:
  Transcript& transcript_;
  std::vector<Error> errors_;
  bool crashed_ = false;
};

}  // namespace sim
