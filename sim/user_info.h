// The engine's user-info strings: "\key\value\key\value", at most 255
// characters and the terminating zero.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

using InfoPairs = std::vector<std::pair<std::string, std::string>>;

enum class InfoChange {
  Set,
  Removed,       // an empty value removes the key
  BadCharacter,  // a backslash or double quote in the key or value
  KeyOrValueTooLong,
  Reserved,  // "*" keys belong to the engine
  Full,      // the string would no longer fit: refused, nothing changes
};

// The value of `key`, or the empty text when it is absent.
std::string InfoValue(std::string_view info, std::string_view key);
InfoPairs ParseInfo(std::string_view info);
// Applies one change as a player's setinfo would; on refusal `info` is kept.
InfoChange SetInfoValue(std::string& info, std::string_view key, std::string_view value,
                        bool engineSide = false);
const char* DescribeInfoChange(InfoChange change);

}  // namespace sim
