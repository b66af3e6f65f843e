/*
 * Plays the game library for the simulated engine: a DLL_FUNCTIONS table of plain functions, most
 * of which either do nothing or look up the current Game through the shared context and forward to
 * its methods. The constructor builds the table and gives the engine a factory for entities by
 * class name. Player state is set up in clientPutInServer, startFrame moves the bots, and
 * addToFullPack decides entity by entity what a client is sent. TextMsg is registered from
 * gameInit or from a later startFrame, as an engine option asks.
 */
#include "sim/game.h"

#include <cstring>
#include <utility>

#include "sim/context.h"
#include "sim/engine.h"

namespace sim {

namespace {

constexpr int kMovetypeWalk = 3;
constexpr int kSolidSlideBox = 3;
constexpr int kEffectNoDraw = 128;

// Table entries are bare function pointers with no object argument, so those that do work find
// their Game through the current context.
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
void PlayerPreThink(edict_t*) {}
void PlayerPostThink(edict_t*) {}
void StartFrame() {
  G().startFrame();
}
int AddToFullPack(entity_state_t* state, int e, edict_t* ent, edict_t* host, int hostflags,
                  int player, unsigned char*) {
  return G().addToFullPack(state, e, ent, host, hostflags, player);
}
void CmdStart(const edict_t*, const usercmd_t*, unsigned int) {}
void CmdEnd(const edict_t*) {}

// A plugin may call the game directly through gamedll_funcs_t; a slot the
// stand-in lacks must say so rather than jump to null.
template <int Slot>
intptr_t Trap() {
  // The slot number is part of the instantiation, because a call through the table does not carry
  // it.
  Current().engine->fatal(Format("game slot %d called but not provided", Slot));
  return 0;
}

// Expands to one assignment per slot, so slot 5 gets the address of Trap<5>.
template <std::size_t... Slots>
void FillTraps(game_slot_t (&slots)[kGameTableSize], std::index_sequence<Slots...>) {
  ((slots[Slots] = reinterpret_cast<game_slot_t>(&Trap<static_cast<int>(Slots)>)), ...);
}

// Classes the stand-in can construct for CreateNamedEntity.
constexpr const char* kKnownClasses[] = {"func_wall",  "func_illusionary", "info_target",
                                         "env_sprite", "trigger_camera",   "info_null",
                                         "player",     "worldspawn"};

}  // namespace

Game::Game(Engine& engine, Transcript& transcript) : engine_(engine), transcript_(transcript) {
  // The traps go in first and the real functions over them; the other order would wipe the real
  // entries. memcpy is used because the table's members have differing function types.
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
  table_.pfnAddToFullPack = AddToFullPack;
  table_.pfnCmdStart = CmdStart;
  table_.pfnCmdEnd = CmdEnd;
  // The lambda captures this, so the Game must stay alive and in place for as long as the engine
  // may call the factory.
  engine_.setEntityFactory(
      [this](edict_t* e, const char* className) { return construct(e, className); });
}

bool Game::construct(edict_t* e, const char* className) {
  for (const char* known : kKnownClasses) {
    // The match is exact and case-sensitive; an unknown class returns false with nothing
    // allocated.
    if (std::strcmp(known, className) == 0) {
      engine_.allocPrivateData(e, 64);
      return true;
    }
  }
  return false;
}

void Game::prepareLevel() {
  engine_.precache().add(kPlayerModel, true);
}

void Game::registerMessages() {
  engine_.regUserMsg("TextMsg", -1);
  textMsgRegistered_ = true;
}

void Game::gameInit() {
  // An option of 0 or less registers TextMsg here; a positive one leaves it to startFrame.
  if (engine_.options().textMsgAfterFrames <= 0 && !textMsgRegistered_) registerMessages();
}

int Game::spawn(edict_t*) {
  return 0;
}

qboolean Game::clientConnect(edict_t*, const char*, const char*, char*) {
  return 1;
}

void Game::clientPutInServer(edict_t* e) {
  const int index = engine_.indexOfEdict(e);
  // addToFullPack takes a player slot without private data as empty, so without this no client
  // would be sent the player.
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
}

void Game::clientCommand(edict_t* e) {
  // The arguments come without the command's name, so the line is put together again, with a space
  // only if there are arguments.
  std::string line = engine_.cmdArgv(0);
  if (*engine_.cmdArgs() != '\0') line += std::string(" ") + engine_.cmdArgs();
  transcript_.add(
      Format("the game receives %s's command: %s", engine_.describe(e).c_str(), line.c_str()));
}

void Game::startFrame() {
  ++frames_;
  // The game moves its bots: each gets one user command a frame.
  for (int i = 1; i <= engine_.maxClients(); ++i) {
    // Client slots count from 1, as edict 0 is the world.
    const Client& c = engine_.client(i);
    if (c.connected() && c.inGame() && c.isBot()) engine_.runPlayerMove(c.edict());
  }
  const int after = engine_.options().textMsgAfterFrames;
  // Checked after the bots have moved: with a setting of 3, the third call registers the message
  // at its end. The flag keeps later frames from repeating it.
  if (after > 0 && !textMsgRegistered_ && frames_ >= after) registerMessages();
}

int Game::addToFullPack(entity_state_t* state, int e, edict_t* ent, edict_t* host, int,
                        int player) {
  // Returning 0 leaves the entity out of what this host is sent; state has not been touched by
  // then.
  if (ent->free) return 0;
  const bool isPlayer = player != 0;
  if (isPlayer && ent->pvPrivateData == nullptr) return 0;  // a slot nobody is in
  if (!isPlayer && (ent->v.modelindex == 0 || ent->v.model == 0)) return 0;
  // A hidden entity is still sent to itself, so a player with this bit set keeps receiving its own
  // state.
  if ((ent->v.effects & kEffectNoDraw) != 0 && ent != host) return 0;
  // Just the fields assigned from here on are written; the others keep what the caller put there.
  state->number = e;
  std::memcpy(state->origin, ent->v.origin, sizeof(state->origin));
  std::memcpy(state->angles, ent->v.angles, sizeof(state->angles));
  state->modelindex = ent->v.modelindex;
  state->effects = ent->v.effects;
  state->rendermode = ent->v.rendermode;
  state->renderamt = static_cast<int>(ent->v.renderamt);
  state->renderfx = ent->v.renderfx;
  state->movetype = ent->v.movetype;
  // An owner of 0 stands for no owner as well as for the world.
  state->owner = ent->v.owner != nullptr ? engine_.indexOfEdict(ent->v.owner) : 0;
  state->eflags = 0;
  return 1;
}

}  // namespace sim
