// Which real engine and which Metamod host a simulated server stands for.
// Where the real ones differ, each rule of the simulation is written once
// with both behaviours side by side (see engine_rules.h).
#pragma once

#include <optional>
#include <string_view>

namespace sim {

// HLDS: the engine most servers run (as its open reimplementation behaves).
// Xash3D: Xash3D FWGS, 32- or 64-bit as the build's target.
enum class EngineKind { Hlds, Xash3d };

// Metamod-P and Metamod-R dispatch the same events but differ in how they
// preset and carry the result codes.
enum class HostKind { MetamodP, MetamodR };

// The game library: Half-Life deathmatch (hl.so) or Counter-Strike (the
// open ReGameDLL_CS cs.so most servers run), each by its rules (game_rules.h).
enum class GameKind { Valve, Cstrike };

// "hlds", "xash3d"; "metamod-p", "metamod-r"; "valve", "cstrike" (the game
// folders): the words of the scenario commands and the kaz-sim flags.
const char* EngineName(EngineKind kind);
const char* HostName(HostKind kind);
const char* GameName(GameKind kind);
std::optional<EngineKind> ParseEngine(std::string_view word);
std::optional<HostKind> ParseHost(std::string_view word);
std::optional<GameKind> ParseGame(std::string_view word);

}  // namespace sim
