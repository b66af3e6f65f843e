/*
 * Reads and edits backslash-separated info strings by parsing them into pairs and joining them
 * again. Lookup and removal both go through ParseInfo, so they agree on what counts as a key. A
 * change is built on a copy, which replaces the caller's string only once the checks have passed.
 */
#include "sim/user_info.h"

#include "sdk/engine.h"

namespace sim {

namespace {

// The engine refuses keys and values of 127 characters or more.
constexpr std::size_t kMaxKeyOrValue = 126;

// Drops every pair with this key, duplicates too. Rebuilding also normalises the rest: a missing
// leading backslash is added, and a trailing key without a value disappears.
void RemoveKey(std::string& info, std::string_view key) {
  std::string rebuilt;
  for (const auto& [k, v] : ParseInfo(info)) {
    if (k != key) rebuilt.append("\\").append(k).append("\\").append(v);
  }
  info = rebuilt;
}

}  // namespace

InfoPairs ParseInfo(std::string_view info) {
  InfoPairs pairs;
  std::size_t i = 0;
  // The leading backslash is optional. "\a\\b\2" gives a with an empty value, then b with 2.
  if (i < info.size() && info[i] == '\\') ++i;
  while (i < info.size()) {
    const std::size_t keyEnd = info.find('\\', i);
    if (keyEnd == std::string_view::npos) break;  // a key without a value is ignored
    const std::size_t valueStart = keyEnd + 1;
    std::size_t valueEnd = info.find('\\', valueStart);
    if (valueEnd == std::string_view::npos) valueEnd = info.size();
    pairs.emplace_back(std::string(info.substr(i, keyEnd - i)),
                       std::string(info.substr(valueStart, valueEnd - valueStart)));
    i = valueEnd + 1;
  }
  return pairs;
}

std::string InfoValue(std::string_view info, std::string_view key) {
  for (const auto& [k, v] : ParseInfo(info)) {
    if (k == key) return v;
  }
  return {};
}

InfoChange SetInfoValue(std::string& info, std::string_view key, std::string_view value,
                        bool engineSide) {
  auto bad = [](std::string_view s) { return s.find_first_of("\\\"") != std::string_view::npos; };
  if (key.empty() || bad(key) || bad(value)) return InfoChange::BadCharacter;
  if (key.size() > kMaxKeyOrValue || value.size() > kMaxKeyOrValue) {
    return InfoChange::KeyOrValueTooLong;
  }
  if (!engineSide && key[0] == '*') return InfoChange::Reserved;
  std::string changed = info;
  // Removing the old pair first frees its room for the length check and moves the key to the end:
  // setting a to 3 in "\a\1\b\2" gives "\b\2\a\3".
  RemoveKey(changed, key);
  // Also reports Removed when the key was absent.
  if (value.empty()) {
    info = changed;
    return InfoChange::Removed;
  }
  changed += "\\" + std::string(key) + "\\" + std::string(value);
  // Equality is refused too, since the limit counts the terminating zero.
  if (changed.size() >= static_cast<std::size_t>(kMaxInfoStringBytes)) return InfoChange::Full;
  info = changed;
  return InfoChange::Set;
}

const char* DescribeInfoChange(InfoChange change) {
  switch (change) {
    case InfoChange::Set:
      return "set";
    case InfoChange::Removed:
      return "removed";
    case InfoChange::BadCharacter:
      return "refused: keys and values may not hold \\ or \"";
    case InfoChange::KeyOrValueTooLong:
      return "refused: keys and values must be under 127 characters";
    case InfoChange::Reserved:
      return "refused: keys beginning with * belong to the engine";
    case InfoChange::Full:
      return "refused: the info string would exceed 255 characters";
  }
  return "?";
}

}  // namespace sim
