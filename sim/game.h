// A minimal game library: the DLL_FUNCTIONS the engine calls (through the
// Metamod host) and the classes the engine can construct.
#pragma once

#include "sdk/engine.h"

namespace sim {

class Engine;
class Transcript;

class Game {
 public:
  static constexpr const char* kPlayerModel = "models/player.mdl";
  static constexpr float kViewHeight = 28.0f;
  static constexpr float kMaxSpeed = 320.0f;

  Game(Engine& engine, Transcript& transcript);
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // The game's own table, as gamedll_funcs_t hands it to plugins.
  DLL_FUNCTIONS& table() { return table_; }
  // The game's class export for `className`; false for a class it lacks.
  bool construct(edict_t* e, const char* className);
  // What the game does before the level's first event: its own precaches.
  void prepareLevel();
  bool textMsgRegistered() const { return textMsgRegistered_; }

  // The game's functions, reached through table() by the host.
  void gameInit();
  int spawn(edict_t* e);
  qboolean clientConnect(edict_t* e, const char* name, const char* address, char reject[128]);
  void clientPutInServer(edict_t* e);
  void clientCommand(edict_t* e);
  void startFrame();
  int addToFullPack(entity_state_t* state, int e, edict_t* ent, edict_t* host, int hostflags,
                    int player);

 private:
  void registerMessages();

  Engine& engine_;
  Transcript& transcript_;
  DLL_FUNCTIONS table_{};
  int frames_ = 0;
  bool textMsgRegistered_ = false;
};

}  // namespace sim
