// A fuzz input as a program of server events. The bytes are a short setup
// followed by events, each an operation byte and its operands; every byte
// string decodes to some program, so every mutation reaches the server.
// Scenario files convert into the same form (scenario_program.h), which is
// how the demo and test stories seed the corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// The operation byte is taken modulo kOpCount.
enum class Op : std::uint8_t {
  Join,         // text: name; mode: 0 no info, 1 right password, 2 wrong one, 3 text2 as info
  Bot,          // text: name
  Leave,        // player
  SetInfo,      // player; mode: key (bits 0-1) and value (bits 2-3) choice; text: key, text2: value
  Cvar,         // mode: which variable (3: text2 names it); text: the value
  Command,      // player; mode: the form of the line (see the runner); target, number, text
  Frames,       // number
  Buttons,      // player; number: the buttons of his movement commands
  Jump,         // player; mode: press, release, tap
  Set,          // player; mode: the field; number (class, team) or values
  LevelStart,   // text: the level's name (empty: one of a few)
  LevelEnd,     //
  LevelChange,  // text: as LevelStart
  Load,         // the plugin, if none is loaded
  Unload,       // the plugin
  Deathmatch,   // mode: bit 0
  PacketEvery,  // number
  ShowPacket,   // player
  Spawn,        // mode, target: class and model choice (text, text2 when given); values: origin
  Wait,         // values[0]: seconds
  FrameTime,    // values[0]: seconds
  Dump,         // mode: slots, entities, cvars
  Crowd,        // number: how many players join at once; mode: bit 0 bots, bit 1 the password
  // The game's own events (sim/game_rules.h says which game does what).
  Kill,       // player
  Restart,    // the round (Counter-Strike)
  Camera,     // player; mode: bit 0 the game's camera takes his view, else lets him go
  Spectate,   // player: hl.so's "spectate", Counter-Strike's Spectator team
  Team,       // player; mode: the team (1, 2, 6), bit 2 no joinclass; number: the class
  Fade,       // mode: bit 0 mp_fadetoblack
  OtherView,  // player; mode: another plugin's camera, his own view, the target's eyes; target
  Edicts,     // mode: bit 0 the game frees `number` entities, else fills the level up to
              // `number` edicts around the anchors' margin
  kOpCount
};

const char* OpName(Op op);

// One event with every operand an operation may use; each operation encodes
// only its own (see the table in event_program.cpp).
struct Event {
  Op op = Op::Frames;
  std::uint8_t player = 0;  // a connected player: his rank in index order, modulo their count
  std::uint8_t mode = 0;
  std::uint8_t target = 0;  // a second player, as `player`
  std::int32_t number = 0;
  float values[3] = {0, 0, 0};
  std::string text;
  std::string text2;
};

struct Setup {
  // First byte: bits 0-5 the players, bit 6 the engine, bit 7 the host.
  bool xash3d = false;         // the engine's rules: HLDS or Xash3D
  bool metamodR = false;       // the host: Metamod-P or Metamod-R
  int maxClients = 8;          // 1..40: beyond the 32 that real engines allow
  bool autoStart = true;       // load the plugin and start a level before the events
  bool deathmatch = true;      //
  int packetEvery = 1;         // 0..3
  int textMsgAfterFrames = 0;  // 0..7
  bool cstrike = false;        // the game: Half-Life or Counter-Strike (flags bit 7)
};

struct Program {
  Setup setup;
  std::vector<Event> events;
};

// Decoding stops at the end of the data; a cut-off last event reads zeros.
// At most `maxEvents` events are decoded.
Program Decode(const std::uint8_t* data, std::size_t size, std::size_t maxEvents = 256);
// The inverse of Decode for any program Decode can produce.
std::vector<std::uint8_t> Encode(const Program& program);

}  // namespace fuzz
