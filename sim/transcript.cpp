/*
 * Keeps a run's story as an ordered list of lines, with its errors in a second list. ErrorLog
 * stores each error and also adds a prefixed line to the Transcript it refers to, so the
 * transcript shows errors in order among the other lines.
 */
#include "sim/transcript.h"

#include <cstdarg>
#include <cstdio>
#include <ostream>

namespace sim {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  // Measuring uses up args, so the real print below needs the copy in again. A negative length, a
  // formatting failure, gives an empty string.
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

void Transcript::add(std::string line) {
  // The echo comes first because the move below takes the text out of line.
  if (echo_ != nullptr) *echo_ << line << '\n' << std::flush;
  lines_.push_back(std::move(line));
}

bool Transcript::contains(std::string_view fragment) const {
  return !linesSince(0, fragment).empty();
}

std::vector<std::string> Transcript::linesSince(std::size_t first,
                                                std::string_view fragment) const {
  std::vector<std::string> found;
  for (std::size_t i = first; i < lines_.size(); ++i) {
    if (lines_[i].find(fragment) != std::string::npos) found.push_back(lines_[i]);
  }
  return found;
}

std::string Transcript::text() const {
  std::string joined;
  for (const std::string& line : lines_) joined += line + '\n';
  return joined;
}

void ErrorLog::fatal(const std::string& text) {
  // Only the first fatal error is the crash; later ones are its echoes, still
  // worth seeing because the real server would never have run them.
  errors_.push_back({true, text});
  // Reads crashed_ before it is set below, so the suffix marks just the first fatal line.
  transcript_.add("FATAL: " + text + (crashed_ ? "" : " (the server has crashed)"));
  crashed_ = true;
}

void ErrorLog::error(const std::string& text) {
  errors_.push_back({false, text});
  transcript_.add("ERROR: " + text);
}

}  // namespace sim
