/*
 * Maps each engine, host and game kind to its fixed word and back, and answers the one engine rule
 * that depends on the build target. Each Parse function accepts exactly the words its Name
 * counterpart returns.
 */
#include "sim/engine_kind.h"

#include "sdk/platform.h"
#include "sim/engine_rules.h"

namespace sim {

const char* EngineName(EngineKind kind) {
  return kind == EngineKind::Hlds ? "hlds" : "xash3d";
}

const char* HostName(HostKind kind) {
  return kind == HostKind::MetamodP ? "metamod-p" : "metamod-r";
}

const char* GameName(GameKind kind) {
  return kind == GameKind::Valve ? "valve" : "cstrike";
}

// The match is exact and case-sensitive: "Valve" or an empty word gives nullopt, and the caller
// decides what that means.
std::optional<GameKind> ParseGame(std::string_view word) {
  if (word == "valve") return GameKind::Valve;
  if (word == "cstrike") return GameKind::Cstrike;
  return std::nullopt;
}

std::optional<EngineKind> ParseEngine(std::string_view word) {
  if (word == "hlds") return EngineKind::Hlds;
  if (word == "xash3d") return EngineKind::Xash3d;
  return std::nullopt;
}

std::optional<HostKind> ParseHost(std::string_view word) {
  if (word == "metamod-p") return HostKind::MetamodP;
  if (word == "metamod-r") return HostKind::MetamodR;
  return std::nullopt;
}

namespace rules {

bool StringArrayWraps(EngineKind e) {
#if KAZ_TARGET_X86_64
  return e == EngineKind::Xash3d;
#else
  // Both engines answer alike here; the cast only marks the parameter as used.
  static_cast<void>(e);
  return false;
#endif
}

}  // namespace rules

}  // namespace sim
