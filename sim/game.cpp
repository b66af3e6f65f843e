/*
 * Stands in for the game library: a table of C callbacks finds the current Game and forwards to
 * its methods, with traps in the slots it does not provide. What the game knows of a player sits
 * in players_, indexed by edict index, while what the engine and plugins see sits in the entvars;
 * spawning, dying and spectating have to keep the two in step. Where the games differ, a rule
 * asked with kind() decides. startFrame() drives bots, late message registration and rounds, and
 * setupVisibility() fills the set that addToFullPack() later tests entities against.
 */
#include "sim/game.h"

#include <cctype>
#include <cstring>
#include <utility>

#include "sim/context.h"
#include "sim/engine.h"
#include "sim/game_rules.h"
#include "sim/metamod_host.h"

namespace sim {

namespace {

constexpr int kMovetypeWalk = 3;
constexpr int kSolidSlideBox = 3;
constexpr int kEffectNoDraw = 128;
constexpr int kFlagSpectator = 1 << 26;  // FL_SPECTATOR
constexpr int kDeadDead = 2;             // deadflag DEAD_DEAD
constexpr int kHudPrintConsole = 2;

Game& G() {
  return *Current().game;
}

void GameInit() {
  G().gameInit();
}
int Spawn(edict_t* e) {
  return G().spawn(e);
}
qboolean ClientConnect(edict_t* e, const char* name, const char* address, char reject[128]) {
  return G().clientConnect(e, name, address, reject);
}
// Empty rather than left to the trap: this is an ordinary event of the simulated server, and a
// trap would report it as a fatal error. The same holds for the other empty callbacks.
void ClientDisconnect(edict_t*) {}
void ClientPutInServer(edict_t* e) {
  G().clientPutInServer(e);
}
void ClientCommand(edict_t* e) {
  G().clientCommand(e);
}
void ClientUserInfoChanged(edict_t*, char*) {}
void ServerActivate(edict_t*, int, int) {}
void ServerDeactivate() {}
void PlayerPreThink(edict_t* e) {
  G().playerPreThink(e);
}
void PlayerPostThink(edict_t*) {}
void StartFrame() {
  G().startFrame();
}
// The game's visible set, written where the engine's pointer says.
void SetupVisibility(edict_t* view, edict_t* client, unsigned char** pvs, unsigned char**) {
  G().setupVisibility(view, client, *pvs);
}
int AddToFullPack(entity_state_t* state, int e, edict_t* ent, edict_t* host, int hostflags,
                  int player, unsigned char* set) {
  return G().addToFullPack(state, e, ent, host, hostflags, player, set);
}
void CmdStart(const edict_t*, const usercmd_t*, unsigned int) {}
void CmdEnd(const edict_t*) {}

// A plugin may call the game directly through gamedll_funcs_t; a slot the
// stand-in lacks must say so rather than jump to null.
template <int Slot>
intptr_t Trap() {
  Current().engine->fatal(Format("game slot %d called but not provided", Slot));
  return 0;
}

template <std::size_t... Slots>
void FillTraps(game_slot_t (&slots)[kGameTableSize], std::index_sequence<Slots...>) {
  ((slots[Slots] = reinterpret_cast<game_slot_t>(&Trap<static_cast<int>(Slots)>)), ...);
}

// Classes the stand-in can construct for CreateNamedEntity.
constexpr const char* kKnownClasses[] = {"func_wall",  "func_illusionary", "info_target",
                                         "env_sprite", "trigger_camera",   "info_null",
                                         "player",     "worldspawn",       "light"};

}  // namespace

// The traps go in first and the provided callbacks overwrite theirs; the other way round the traps
// would win.
Game::Game(Engine& engine, Transcript& transcript) : engine_(engine), transcript_(transcript) {
  game_slot_t slots[kGameTableSize];
  FillTraps(slots, std::make_index_sequence<kGameTableSize>());
  std::memcpy(&table_, slots, sizeof(table_));
  table_.pfnGameInit = GameInit;
  table_.pfnSpawn = Spawn;
  table_.pfnClientConnect = ClientConnect;
  table_.pfnClientDisconnect = ClientDisconnect;
  table_.pfnClientPutInServer = ClientPutInServer;
  table_.pfnClientCommand = ClientCommand;
  table_.pfnClientUserInfoChanged = ClientUserInfoChanged;
  table_.pfnServerActivate = ServerActivate;
  table_.pfnServerDeactivate = ServerDeactivate;
  table_.pfnPlayerPreThink = PlayerPreThink;
  table_.pfnPlayerPostThink = PlayerPostThink;
  table_.pfnStartFrame = StartFrame;
  table_.pfnSetupVisibility = SetupVisibility;
  table_.pfnAddToFullPack = AddToFullPack;
  table_.pfnCmdStart = CmdStart;
  table_.pfnCmdEnd = CmdEnd;
  // The factory holds this, so the Game must keep its address and stay alive for as long as the
  // engine may create entities.
  engine_.setEntityFactory(
      [this](edict_t* e, const char* className) { return construct(e, className); });
}

// An unknown class is refused before anything is allocated, so a false return leaves the edict
// untouched.
bool Game::construct(edict_t* e, const char* className) {
  if (!knows(className)) return false;
  engine_.allocPrivateData(e, 64);
  return true;
}

bool Game::knows(const std::string& className) const {
  for (const char* known : kKnownClasses) {
    if (className == known) return true;
  }
  return false;
}

GameKind Game::kind() const {
  return engine_.options().game;
}

// Drops everything tied to the level before. frames_ and textMsgRegistered_ are left alone, so the
// user messages are registered once for the Game and not once a level.
void Game::prepareLevel() {
  engine_.precache().add(kPlayerModel, true);
  // The last level's entities and rounds are gone.
  camera_ = nullptr;
  // One entry more than there are clients, because client edicts count from 1: with 12 slots the
  // vector has 13 entries and entry 0 belongs to no player.
  players_.assign(static_cast<std::size_t>(engine_.maxClients()) + 1, PlayerState{});
  remembered_.clear();
  commenced_ = false;
  restartAt_ = 0.0f;
  roundWon_ = false;
}

// The fillers come first so that TextMsg is registered after as many messages as the game kind has
// before it. With a count of 3 the order is GameMsg1, GameMsg2, GameMsg3, TextMsg. The size -1
// declares a message of variable length.
void Game::registerMessages() {
  for (int i = 1; i <= rules::UserMessagesBeforeTextMsg(kind()); ++i) {
    engine_.regUserMsg(Format("GameMsg%d", i).c_str(), -1);
  }
  engine_.regUserMsg("TextMsg", -1);
  textMsgRegistered_ = true;
}

// Grows the vector when the index lies beyond it. Growing can move the entries, so a reference
// from an earlier call must not be kept across a call for a higher index that has no entry yet.
Game::PlayerState& Game::state(const edict_t* e) {
  const auto index = static_cast<std::size_t>(engine_.indexOfEdict(e));
  if (index >= players_.size()) players_.resize(index + 1);
  return players_[index];
}

// The lookup that never grows the vector: an index without an entry gives null, which teamOf()
// reads as team 0 and alive() as dead.
const Game::PlayerState* Game::findState(const edict_t* e) const {
  const auto index = static_cast<std::size_t>(const_cast<Engine&>(engine_).indexOfEdict(e));
  return index < players_.size() ? &players_[index] : nullptr;
}

int Game::teamOf(const edict_t* e) const {
  const PlayerState* s = findState(e);
  return s != nullptr ? s->team : 0;
}

bool Game::alive(const edict_t* e) const {
  const PlayerState* s = findState(e);
  return s != nullptr && s->alive;
}

void Game::setOwnView(edict_t* e) {
  Current().host->gameSetView(e, e);
}

void Game::makeUnassigned(edict_t* e) {
  // The mark has to outlive the reset: addOwnBot() sets it before the player is put in the server,
  // and spawnPlayer() still needs it afterwards.
  const bool ownBot = state(e).ownBot;
  state(e) = PlayerState{};
  state(e).ownBot = ownBot;
  entvars_t& v = e->v;
  // Dead, undrawn and flagged as a spectator. The no-draw effect makes addToFullPack() leave him
  // out of everyone's packet but his own; spawnPlayer() takes all three back.
  v.deadflag = kDeadDead;
  v.effects |= kEffectNoDraw;
  v.flags |= kFlagSpectator;
  v.team = 0;
  v.playerclass = 0;
}

void Game::spawnPlayer(edict_t* e) {
  PlayerState& s = state(e);
  s.alive = true;
  s.deathAt = 0.0f;
  s.deathCamera = false;
  entvars_t& v = e->v;
  v.deadflag = 0;
  v.health = 100;
  v.effects &= ~kEffectNoDraw;
  v.flags &= ~kFlagSpectator;
  // Under this rule a bot that someone else made loses its fake-client flag at its first spawn,
  // while the game's own bots keep theirs. Code that tells bots by the flag sees the difference.
  if (rules::SpawnClearsFakeClientFlag(kind()) && !s.ownBot) v.flags &= ~FL_FAKECLIENT;
  v.iuser1 = 0;
  v.iuser2 = 0;
  if (!rules::KeepsTeamAndClassInEntvars(kind())) {
    v.team = 0;
    v.playerclass = 0;
  }
  transcript_.add(Format("the game spawns %s (team %d)", engine_.describe(e).c_str(), s.team));
  // Comes last, so the player's state and entvars are complete by the time the host is called.
  if (rules::SetsOwnViewAtSpawnAndDeath(kind())) setOwnView(e);
}

// Takes the lowest client index that is in the game, alive and not the asker. If 1 is dead and 2
// asks, a living 3 is the answer. 0 means nobody, and setupVisibility() then stays with the
// ordinary view entity.
int Game::observedPlayerFor(const edict_t* e) const {
  for (int i = 1; i <= engine_.maxClients(); ++i) {
    const Client& c = engine_.client(i);
    if (c.connected() && c.inGame() && c.edict() != e && alive(c.edict())) return i;
  }
  return 0;
}

void Game::startObserving(edict_t* e) {
  // Without this runRounds() would start the observer mode anew every frame, as it picks the dead
  // whose camera is still marked as running.
  state(e).deathCamera = false;
  e->v.iuser1 = rules::kFirstObserverMode;
  e->v.iuser2 = observedPlayerFor(e);
  e->v.health = rules::kObserverHealth;
  transcript_.add(
      Format("%s's death camera ends: observer mode %d", engine_.describe(e).c_str(), e->v.iuser1));
}

void Game::killPlayer(edict_t* e) {
  PlayerState& s = state(e);
  if (rules::NewPlayersWaitForTeamAndClass(kind()) && !s.alive) {
    transcript_.add(Format("%s is not alive", engine_.describe(e).c_str()));
    return;
  }
  entvars_t& v = e->v;
  if (!rules::ShowsSpectatorViewWhileDead(kind())) {
    transcript_.add(Format("%s dies (until he presses a button)", engine_.describe(e).c_str()));
    s.alive = false;
    v.health = 0;
    // The deadflag playerPreThink() looks for: the next fresh press of the jump button brings him
    // back. No time of death is kept, since no camera has to run out.
    v.deadflag = rules::kDeadRespawnable;
    return;
  }
  s.alive = false;
  // Starts the clock of the death camera; runRounds() moves him on to observer mode once
  // kDeathCameraSeconds have passed.
  s.deathAt = engine_.globals().time;
  s.deathCamera = true;
  v.health = 0;
  v.deadflag = kDeadDead;
  const bool fade = rules::FadesToBlack(kind(), fadeToBlack_);
  transcript_.add(
      Format("%s dies (%s)", engine_.describe(e).c_str(), fade ? "fade to black" : "death camera"));
  setOwnView(e);
  // With fade to black the client gets no camera mode, yet deathCamera stays set, so the same
  // delay leads him to observer mode.
  v.iuser1 = fade ? 0 : rules::kObserverDeathCamera;
  v.iuser2 = 0;
}

void Game::spectate(edict_t* e) {
  PlayerState& s = state(e);
  if (rules::SpectatesOnlyWhenDead(kind())) {
    // A living player is refused with a centre message and nothing about him changes. If TextMsg
    // is not registered yet, the refusal is silent.
    if (s.alive) {
      const UserMessage* textMsg = engine_.userMessages().byName("TextMsg");
      if (textMsg == nullptr) return;
      constexpr int kHudPrintCenter = 4;
      engine_.messageBegin(MSG_ONE, textMsg->id, nullptr, e);
      engine_.writeByte(kHudPrintCenter);
      engine_.writeString("#Cannot_Be_Spectator");
      engine_.messageEnd();
      return;
    }
    // No round spawns him now; his death camera or observer mode goes on.
    s.team = 0;
    // Without a class he is passed over by restartRound() and no longer counts in playersOf() or
    // livingOf().
    s.hasClass = false;
    transcript_.add(Format("%s joins the Spectator team", engine_.describe(e).c_str()));
    return;
  }
  s.alive = false;
  s.deathCamera = false;
  entvars_t& v = e->v;
  // The respawnable flag alone would let a jump bring him back; the observer mode set in iuser1
  // below is what stops playerPreThink() from doing so.
  v.deadflag = rules::kDeadRespawnable;
  v.health = rules::kObserverHealth;
  v.effects |= kEffectNoDraw;
  v.iuser1 = rules::kFirstObserverMode;
  v.iuser2 = observedPlayerFor(e);
  transcript_.add(
      Format("%s becomes a spectator: observer mode %d", engine_.describe(e).c_str(), v.iuser1));
}

// Spawns everyone who has a class, the living included, and returns false for a game without
// rounds. Clearing restartAt_ and roundWon_ first lets runRounds() watch the new round afresh.
bool Game::restartRound() {
  if (!rules::PlaysRounds(kind())) return false;
  transcript_.add("the round restarts");
  restartAt_ = 0.0f;
  roundWon_ = false;
  commenced_ = true;
  for (int i = 1; i <= engine_.maxClients(); ++i) {
    const Client& c = engine_.client(i);
    if (!c.connected() || !c.inGame() || !state(c.edict()).hasClass) continue;
    spawnPlayer(c.edict());
    // A spawn calls into the host and may end the server; the players left are then not spawned.
    if (engine_.crashed()) break;
  }
  return true;
}

void Game::cameraView(edict_t* e, bool on) {
  if (!on) {
    transcript_.add(Format("the game's camera lets %s go", engine_.describe(e).c_str()));
    Current().host->gameSetView(e, e);
    return;
  }
  // One camera serves all players and is made when first needed. It is made again if its edict has
  // been freed since; if that fails, the player's view stays as it was.
  if (camera_ == nullptr || camera_->free) {
    const float at[3] = {0.0f, 0.0f, 64.0f};
    camera_ = engine_.spawnGameEntity("trigger_camera", "", at);
    if (camera_ == nullptr) return;
  }
  transcript_.add(Format("the game's camera takes %s's view", engine_.describe(e).c_str()));
  Current().host->gameSetView(e, camera_);
}

int Game::playersOf(int team) const {
  int count = 0;
  for (int i = 1; i <= engine_.maxClients(); ++i) {
    const Client& c = engine_.client(i);
    const PlayerState* s = c.connected() && c.inGame() ? findState(c.edict()) : nullptr;
    if (s != nullptr && s->hasClass && s->team == team) ++count;
  }
  return count;
}

int Game::livingOf(int team) const {
  int count = 0;
  for (int i = 1; i <= engine_.maxClients(); ++i) {
    const Client& c = engine_.client(i);
    const PlayerState* s = c.connected() && c.inGame() ? findState(c.edict()) : nullptr;
    if (s != nullptr && s->hasClass && s->team == team && s->alive) ++count;
  }
  return count;
}

// Runs once a frame. Death cameras are ended first, then a restart is scheduled when the game
// commences or a round is won, and last a restart that has come due is carried out.
void Game::runRounds() {
  const float now = engine_.globals().time;
  for (int i = 1; i <= engine_.maxClients(); ++i) {
    const Client& c = engine_.client(i);
    if (!c.connected() || !c.inGame()) continue;
    edict_t* e = c.edict();
    const PlayerState& s = state(e);
    if (s.alive || !s.deathCamera) continue;
    // The small allowance absorbs rounding in the float clock: with a deadline of 10.0, a time of
    // 9.99995 already counts, where a strict test would wait one frame more.
    if (now + 1e-4f >= s.deathAt + rules::kDeathCameraSeconds) startObserving(e);
  }
  const bool bothTeams = playersOf(1) > 0 && playersOf(2) > 0;
  // restartAt_ is 0 while nothing is scheduled. Testing it here keeps the announcement from being
  // repeated, and the start put off, on every frame of the wait.
  if (!commenced_ && restartAt_ == 0.0f && bothTeams) {
    transcript_.add("Game Commencing");
    restartAt_ = now + rules::kGameCommencingSeconds;
  } else if (commenced_ && !roundWon_ && bothTeams && (livingOf(1) == 0 || livingOf(2) == 0)) {
    // Team 1 is tested first, so if both teams are dead in the same frame team 2 is named the
    // winner. roundWon_ then keeps this branch shut until the restart.
    transcript_.add(Format("the round is won by team %d", livingOf(1) == 0 ? 2 : 1));
    roundWon_ = true;
    restartAt_ = now + rules::kNewRoundAfterWinSeconds;
  }
  if (restartAt_ != 0.0f && now + 1e-4f >= restartAt_) restartRound();
}

// True means the command was the game's to handle, even if its argument was useless, so
// clientCommand() sends no "unknown command" for it. "jointeam 2" only notes the team; "joinclass
// 3" after it gives the class and spawns the player.
bool Game::handleTeamCommand(edict_t* e, const std::string& command) {
  PlayerState& s = state(e);
  const std::string argument = engine_.cmdArgc() > 1 ? engine_.cmdArgv(1) : "";
  if (command == "jointeam") {
    if (argument == "1" || argument == "2") s.team = argument[0] - '0';
    if (argument == "6") spectate(e);
    return true;
  }
  if (command != "joinclass") return false;
  // Exactly one character from 1 to 4. Both "12" and a missing argument are passed over without a
  // word.
  const bool valid = argument.size() == 1 && argument[0] >= '1' && argument[0] <= '4';
  if (valid) joinTeamAndClass(e, s.team, argument[0] - '0');
  return true;
}

void Game::joinTeamAndClass(edict_t* e, int team, int playerclass) {
  PlayerState& s = state(e);
  s.team = team;
  // The team is stored even when nothing else follows. A player without a team cannot spawn yet,
  // and one who already has a class is not spawned a second time.
  if (s.team == 0 || s.hasClass) return;
  s.hasClass = true;
  const char* model = rules::ModelOfClass(kind(), s.team, playerclass);
  if (model != nullptr) {
    engine_.changeUserInfo(engine_.client(engine_.indexOfEdict(e)), "model", model);
    transcript_.add(Format("the game sets %s's model to %s", engine_.describe(e).c_str(), model));
  }
  spawnPlayer(e);
}

// Takes the bot through the steps of a real client in one call. The mark must come first, since
// clientPutInServer() may reset the state and spawnPlayer() asks for it at the end.
void Game::addOwnBot(edict_t* e, int team) {
  state(e).ownBot = true;
  char reject[128] = {};
  clientConnect(e, engine_.textOf(e->v.netname).c_str(), "loopback", reject);
  clientPutInServer(e);
  joinTeamAndClass(e, team, 1);
}

void Game::answerUnknownCommand(edict_t* e, const std::string& command) {
  const UserMessage* textMsg = engine_.userMessages().byName("TextMsg");
  // Before TextMsg is registered there is no id to send with, so the player gets no answer.
  if (textMsg == nullptr) return;
  engine_.messageBegin(MSG_ONE, textMsg->id, nullptr, e);
  engine_.writeByte(kHudPrintConsole);
  engine_.writeString("#Game_unknown_command");
  engine_.writeString(command.c_str());
  engine_.messageEnd();
}

void Game::gameInit() {
  // Registers at once unless the options ask for a delay in frames; startFrame() then does it. The
  // flag keeps either of them from registering twice.
  if (engine_.options().textMsgAfterFrames <= 0 && !textMsgRegistered_) registerMessages();
}

// The result is 0 even if the light was removed, so it does not tell the caller that the entity is
// gone.
int Game::spawn(edict_t* e) {
  if (rules::RemovesUnnamedLightsAtSpawn(kind()) && e != nullptr && !e->free &&
      engine_.textOf(e->v.classname) == "light") {
    if (engine_.options().verbose)
      transcript_.add(engine_.describe(e) + " is removed as it spawns (a light without a name)");
    engine_.freeEdict(e);
  }
  return 0;
}

void Game::setupVisibility(edict_t* view, edict_t* client, unsigned char* set) {
  // The view entity may be null when the client looks through his own eyes, as on Xash3D.
  const edict_t* from = view != nullptr ? view : client;
  if (rules::ObserverSeesFromObservedPlayer(kind()) &&
      client->v.iuser1 >= rules::kFirstObserverMode &&
      client->v.iuser1 <= rules::kLastObserverMode && client->v.iuser2 >= 1 &&
      client->v.iuser2 <= engine_.maxClients()) {
    from = engine_.edictAt(client->v.iuser2);
  }
  float eyes[3];
  // The eyes are the origin plus the view offset: a height of 100 with an offset of 28 looks from
  // 128.
  for (int k = 0; k < 3; ++k) eyes[k] = from->v.origin[k] + from->v.view_ofs[k];
  engine_.visibleFrom(eyes, set);
}

qboolean Game::clientConnect(edict_t*, const char*, const char*, char*) {
  return 1;
}

void Game::clientPutInServer(edict_t* e) {
  const int index = engine_.indexOfEdict(e);
  // Besides standing for the player object, this marks the slot as taken: addToFullPack() skips a
  // player edict without private data.
  engine_.allocPrivateData(e, 64);
  entvars_t& v = e->v;
  v.classname = engine_.internString("player");
  v.modelindex = engine_.precache().add(kPlayerModel, true);
  v.model = engine_.internString(kPlayerModel);
  v.health = 100;
  v.armorvalue = 0;
  v.maxspeed = kMaxSpeed;
  v.view_ofs[2] = kViewHeight;
  v.movetype = kMovetypeWalk;
  v.solid = kSolidSlideBox;
  // Players start apart so that their views differ.
  v.origin[0] = 64.0f * static_cast<float>(index);
  // This and the proxy case follow the defaults above because they replace some of them, such as
  // the proxy's health.
  if (rules::NewPlayersWaitForTeamAndClass(kind())) makeUnassigned(e);
  if ((v.flags & FL_PROXY) != 0 && rules::MakesProxiesObservers(kind())) {
    v.iuser1 = rules::kFirstObserverMode;
    v.health = rules::kObserverHealth;
    transcript_.add(Format("the game makes the proxy %s an observer (observer mode %d)",
                           engine_.describe(e).c_str(), v.iuser1));
  }
}

void Game::clientCommand(edict_t* e) {
  std::string line = engine_.cmdArgv(0);
  if (*engine_.cmdArgs() != '\0') line += std::string(" ") + engine_.cmdArgs();
  transcript_.add(
      Format("the game receives %s's command: %s", engine_.describe(e).c_str(), line.c_str()));
  std::string command = engine_.cmdArgv(0);
  // Only this copy is lowered, so the transcript shows the command as typed. The cast to unsigned
  // char is needed because tolower() is undefined for negative values, which bytes above 127 can
  // be in a plain char.
  for (char& c : command) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!rules::AnswersUnknownCommands(kind())) {
    if (command == "spectate") spectate(e);
    return;
  }
  if (handleTeamCommand(e, command)) return;
  // The few commands of the game's that the simulated players type.
  for (const char* known : {"say", "say_team", "menuselect", "chooseteam", "spectate"}) {
    if (command == known) return;
  }
  answerUnknownCommand(e, command);
}

void Game::playerPreThink(edict_t* e) {
  PlayerState& s = state(e);
  const bool down = (e->v.button & IN_JUMP) != 0;
  // A press counts only in the frame it begins, so holding the button neither respawns twice nor
  // runs through the observer modes. jumpWasDown is updated before any return to keep that true on
  // every path.
  const bool fresh = down && !s.jumpWasDown;
  s.jumpWasDown = down;
  if (!rules::ShowsSpectatorViewWhileDead(kind())) {
    // A spectator's press is his observer mode's, not a respawn.
    if (fresh && e->v.deadflag == rules::kDeadRespawnable && e->v.iuser1 == 0) {
      transcript_.add(Format("%s respawns", engine_.describe(e).c_str()));
      s.alive = true;
      e->v.health = 100;
      e->v.deadflag = 0;
    }
    return;
  }
  const int mode = e->v.iuser1;
  if (!fresh || mode < rules::kFirstObserverMode || mode > rules::kLastObserverMode) return;
  // Steps to the next mode and from the last back to the first. The observed player is then chosen
  // anew, as the former one may have died or left.
  e->v.iuser1 = mode == rules::kLastObserverMode ? rules::kFirstObserverMode : mode + 1;
  e->v.iuser2 = observedPlayerFor(e);
  transcript_.add(Format("%s's observer mode is now %d", engine_.describe(e).c_str(), e->v.iuser1));
}

void Game::startFrame() {
  ++frames_;
  // The game moves its bots: each gets one user command a frame.
  for (int i = 1; i <= engine_.maxClients(); ++i) {
    const Client& c = engine_.client(i);
    if (c.connected() && c.inGame() && c.isBot()) engine_.runPlayerMove(c.edict());
  }
  const int after = engine_.options().textMsgAfterFrames;
  // A test for "at least" and not "equal", so the messages are still registered if the exact frame
  // was missed.
  if (after > 0 && !textMsgRegistered_ && frames_ >= after) registerMessages();
  if (rules::PlaysRounds(kind())) runRounds();
}

bool Game::visibleTo(const edict_t* ent, int e, const edict_t* host, const unsigned char* set) {
  const float memory = rules::RemembersVisibleEntitiesSeconds(kind());
  // Without a memory the set alone decides, and nothing is stored.
  if (memory <= 0.0f) return engine_.checkVisibility(ent, set);
  const auto h = static_cast<std::size_t>(engine_.indexOfEdict(host));
  if (remembered_.size() <= h) remembered_.resize(h + 1);
  Remembered& r = remembered_[h];
  const std::string place = engine_.placeOf(host);
  // What the host saw is forgotten when he changes place or when the number of entities no longer
  // fits the table. The fresh entries hold -1 for "not seen", since 0 is a valid time.
  if (r.place != place || r.seenAt.size() != static_cast<std::size_t>(engine_.maxEntities())) {
    r.place = place;
    r.seenAt.assign(static_cast<std::size_t>(engine_.maxEntities()), -1.0f);
  }
  float& seen = r.seenAt[static_cast<std::size_t>(e)];
  const float now = engine_.globals().time;
  // With a memory of 2 seconds, an entity seen at 10.0 is sent without a test until just before
  // 12.0 and tested again from then on. A remembered answer does not renew the time, so an entity
  // out of sight does drop out.
  if (seen >= 0.0f && now < seen + memory) return true;
  if (!engine_.checkVisibility(ent, set)) {
    seen = -1.0f;
    return false;
  }
  seen = now;
  return true;
}

// Decides whether one entity goes into the host's packet and fills its entry if so. A 0 comes back
// before anything is written, so the engine can hand the same entry to the next entity.
int Game::addToFullPack(entity_state_t* state, int e, edict_t* ent, edict_t* host, int, int player,
                        const unsigned char* set) {
  if (ent->free) return 0;
  const bool isPlayer = player != 0;
  if (isPlayer && ent->pvPrivateData == nullptr) return 0;  // a slot nobody is in
  if (!isPlayer && (ent->v.modelindex == 0 || ent->v.model == 0)) return 0;
  if ((ent->v.effects & kEffectNoDraw) != 0 && ent != host) return 0;
  if (rules::HidesSpectatorsFromOthers(kind()) && (ent->v.flags & kFlagSpectator) != 0 &&
      ent != host)
    return 0;
  // The player himself is always sent, wherever his view is.
  if (ent != host && set != nullptr && !visibleTo(ent, e, host, set)) return 0;
  state->number = e;
  std::memcpy(state->origin, ent->v.origin, sizeof(state->origin));
  std::memcpy(state->angles, ent->v.angles, sizeof(state->angles));
  state->modelindex = ent->v.modelindex;
  state->effects = ent->v.effects;
  state->rendermode = ent->v.rendermode;
  // The cast cuts the fraction off: 127.9 becomes 127.
  state->renderamt = static_cast<int>(ent->v.renderamt);
  state->renderfx = ent->v.renderfx;
  state->movetype = ent->v.movetype;
  state->owner = ent->v.owner != nullptr ? engine_.indexOfEdict(ent->v.owner) : 0;
  state->eflags = 0;
  return 1;
}

}  // namespace sim
