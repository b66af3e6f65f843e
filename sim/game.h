// A minimal game library: the DLL_FUNCTIONS the engine calls (through the
// Metamod host) and the classes the engine can construct.
#pragma once

#include <string>
#include <vector>

#include "sdk/engine.h"
#include "sim/engine_kind.h"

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
  bool knows(const std::string& className) const;
  // What the game does before the level's first event: its own precaches.
  void prepareLevel();
  bool textMsgRegistered() const { return textMsgRegistered_; }
  GameKind kind() const;

  // Story events of the game's own (game_rules.h says which game does what).
  // A player's death: hl.so respawns him at once; Counter-Strike shows its
  // death camera, then its observer modes until the next round.
  void killPlayer(edict_t* e);
  // sv_restart as its delay runs out: every assigned player spawns again.
  // False on a game without rounds.
  bool restartRound();
  // The game's camera (a trigger_camera of its own) takes the player's view;
  // `on` false gives him his own view back.
  void cameraView(edict_t* e, bool on);
  // The camera's entity, null before its first use.
  const edict_t* cameraEntity() const { return camera_; }
  // mp_fadetoblack, as the operator sets it (Counter-Strike reads it).
  void setFadeToBlack(bool on) { fadeToBlack_ = on; }
  // Counter-Strike: the team ("jointeam") a player chose, 0 while unassigned.
  int teamOf(const edict_t* e) const;
  // One of the game's own bots (game_rules.h), made by the engine for it: it
  // connects and enters through the game's own functions, no plugin's, and
  // joins `team` with the first class.
  void addOwnBot(edict_t* e, int team);
  bool alive(const edict_t* e) const;

  // The game's functions, reached through table() by the host.
  void gameInit();
  int spawn(edict_t* e);
  qboolean clientConnect(edict_t* e, const char* name, const char* address, char reject[128]);
  void clientPutInServer(edict_t* e);
  void clientCommand(edict_t* e);
  void startFrame();
  void playerPreThink(edict_t* e);
  int addToFullPack(entity_state_t* state, int e, edict_t* ent, edict_t* host, int hostflags,
                    int player, const unsigned char* set);
  // The game's SetupVisibility: the visible set of a client's packet, from
  // his view entity's eyes (game_rules.h for Counter-Strike's observers).
  // No plugin hooks it here, so the engine calls it directly.
  void setupVisibility(edict_t* view, edict_t* client, unsigned char* set);

 private:
  struct PlayerState {
    int team = 0;  // 0 unassigned, 1 terrorist, 2 counter-terrorist
    bool hasClass = false;
    bool alive = false;
    float deathAt = 0.0f;  // when the death camera began, 0 while alive
    bool deathCamera = false;
    bool jumpWasDown = false;
    bool ownBot = false;  // one of the game's own bots
  };

  void registerMessages();
  PlayerState& state(const edict_t* e);
  const PlayerState* findState(const edict_t* e) const;
  void makeUnassigned(edict_t* e);
  void spawnPlayer(edict_t* e);
  void setOwnView(edict_t* e);
  void startObserving(edict_t* e);
  void spectate(edict_t* e);
  int observedPlayerFor(const edict_t* e) const;
  bool handleTeamCommand(edict_t* e, const std::string& command);
  void joinTeamAndClass(edict_t* e, int team, int playerclass);
  void answerUnknownCommand(edict_t* e, const std::string& command);
  void runRounds();
  int livingOf(int team) const;
  int playersOf(int team) const;

  // Whether the game sends `ent` to `host` by the visible set (and its
  // memory of what it sent, game_rules.h).
  bool visibleTo(const edict_t* ent, int e, const edict_t* host, const unsigned char* set);

  Engine& engine_;
  Transcript& transcript_;
  DLL_FUNCTIONS table_{};
  // Counter-Strike's memory of visible entities, by client: when each entity
  // was last found visible, and the client's own place then.
  struct Remembered {
    std::string place;
    std::vector<float> seenAt;
  };
  std::vector<Remembered> remembered_;
  int frames_ = 0;
  bool textMsgRegistered_ = false;
  std::vector<PlayerState> players_;  // by entity index
  edict_t* camera_ = nullptr;
  bool fadeToBlack_ = false;
  // Rounds: the game commences once, then rounds are won and restarted.
  bool commenced_ = false;
  float restartAt_ = 0.0f;
  bool roundWon_ = false;
};

}  // namespace sim
