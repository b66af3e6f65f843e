/*
 * Drives one simulated game server: it starts and ends levels, connects players, feeds their
 * commands and runs frames, passing the game's callbacks through the host so that plugins can hook
 * them. Engine state sits in engine_, the game library in game_, the plugin dispatch in host_, and
 * what happens is told in one shared transcript. Clients join during a level, and each frame then
 * runs their user commands, the game's StartFrame, the physics and the client packets in that
 * order. What differs between engines is asked of the rules namespace instead of being decided
 * here. A crash is looked up through crashed(), and most steps stop or do nothing once it is set,
 * while misuse by the caller throws.
 */
#include "sim/server.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "sim/engine_rules.h"
#include "sim/game_rules.h"

namespace sim {

// One context for the whole process, created on first use. The constructor fills it with pointers
// into the live Server and the destructor empties it again.
Context& Current() {
  static Context context;
  return context;
}

namespace {

// Only checks that the context is free; the constructor's body fills it in later. A null engine
// pointer means that no server is alive.
Context& Claim() {
  Context& c = Current();
  if (c.engine != nullptr) {
    throw std::logic_error("only one simulated server may be alive at a time");
  }
  return c;
}

// The separator goes before every part but the first: "a", "b" with ", " gives "a, b", and an
// empty list gives an empty string.
std::string Join(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
  return out;
}

}  // namespace

// Claim() runs inside the initializer of errors_, so a second server throws before the body below
// could overwrite the first one's context. A constructor that throws never runs its destructor, so
// the first server's context stays as it was.
Server::Server(Options options)
    : errors_((static_cast<void>(Claim()), transcript_)),
      engine_(options, transcript_, errors_),
      game_(engine_, transcript_),
      host_(engine_, game_, transcript_, errors_) {
  Context& c = Current();
  c.engine = &engine_;
  c.game = &game_;
  c.host = &host_;
  pvs_.fill(0xff);  // everything is potentially visible
  // Lets the engine run a user command on this server's behalf, which is how a bot's commands
  // arrive. The lambda holds this, so the Server must stay at its address while the engine can
  // call it.
  engine_.setUserCommandRunner([this](Client& c) { runUserCommand(c); });
  transcript_.add(Format("the server runs as %s under %s, game %s",
                         EngineName(engine_.options().engine), HostName(engine_.options().host),
                         GameName(engine_.options().game)));
}

// Plugins are unloaded while the context still points at this server, and the members are
// destroyed only after this body. A running level is not ended here; shutdown() does that.
Server::~Server() {
  host_.unloadAll();
  Current() = Context{};
}

// With no plugin loaded this does nothing at all, so a running level goes on.
void Server::shutdown() {
  if (host_.pluginCount() == 0) return;
  transcript_.add("the server shuts down");
  // The engine ends the running level before the host unloads its plugins.
  if (engine_.levelRunning()) endLevel();
  host_.unloadAll();
}

// The load phase handed to the host: PT_STARTUP before the first level, PT_ANYTIME during a level,
// PT_CHANGELEVEL between levels. everHadLevel_ is never cleared, so PT_STARTUP does not come back.
PLUG_LOADTIME Server::now() const {
  if (engine_.levelRunning()) return PT_ANYTIME;
  return everHadLevel_ ? PT_CHANGELEVEL : PT_STARTUP;
}

void Server::requireLevel(const char* what) const {
  if (!engine_.levelRunning()) throw std::logic_error(Format("%s needs a running level", what));
}

void Server::requireConnected(const Client& c) const {
  if (!c.connected()) throw std::logic_error(Format("player slot %d is not connected", c.index()));
}

// Plugins -----------------------------------------------------------------------

LoadResult Server::loadPlugin(const std::string& path) {
  return host_.load(path, now());
}

// Plugins are numbered from 0 to pluginCount() - 1; anything else throws before the host is asked.
LoadResult Server::unloadPlugin(int plugin) {
  if (plugin < 0 || plugin >= host_.pluginCount()) {
    throw std::out_of_range(Format("no plugin %d is loaded", plugin));
  }
  return host_.unload(plugin, now());
}

LoadResult Server::unloadPlugin(const std::string& pathOrFile) {
  const int index = host_.find(pathOrFile);
  if (index < 0) throw std::out_of_range("no plugin " + pathOrFile + " is loaded");
  return unloadPlugin(index);
}

// Levels ------------------------------------------------------------------------

void Server::startLevel(const std::string& name) {
  // The order is fixed: pending plugin actions, GameInit, the engine's new level, the world's
  // spawn, ServerActivate, and only then the players still connected.
  if (engine_.levelRunning()) throw std::logic_error("a level is running: end it first");
  if (crashed()) return;
  // Plugin actions still pending are carried out before GameInit and before any callback of the
  // new level.
  host_.runPendingActions();
  // GameInit is sent once in a server's life, not once a level. The flag is set before the
  // dispatch, so it counts even if the call crashes.
  if (!gameInitDone_) {
    gameInitDone_ = true;
    host_.dispatch(&DLL_FUNCTIONS::pfnGameInit);
  }
  engine_.beginLevel(name);
  game_.prepareLevel();
  everHadLevel_ = true;
  transcript_.add(Format("level %s starts (maxclients %d)", name.c_str(), engine_.maxClients()));
  // Edict 0 is the world, which spawns before ServerActivate is told of the entities.
  host_.dispatch(&DLL_FUNCTIONS::pfnSpawn, engine_.edictAt(0));
  // The edict count is read here, after the world's spawn, so it includes whatever that spawn
  // created.
  host_.dispatch(&DLL_FUNCTIONS::pfnServerActivate, engine_.edicts(), engine_.edictCount(),
                 engine_.maxClients());
  engine_.finishLoading();
  after();
  // Players who stayed connected reconnect and enter the new level.
  const bool handOver = rules::HandsUserInfoOverAtReconnect(engine_.kind());
  for (int i = 1; i <= engine_.maxClients(); ++i) {
    Client& c = engine_.client(i);
    // Slots are taken in ascending order. A crash makes the remaining slots fall through here
    // without a callback.
    if (!c.connected() || crashed()) continue;
    transcript_.add(Format("%s reconnects (entity %d)", c.name().c_str(), i));
    edict_t* e = c.edict();
    if (handOver) {
      host_.dispatch(&DLL_FUNCTIONS::pfnClientUserInfoChanged, e, c.info_.data());
      after();
    }
    // Zeroed, so a game or plugin that refuses without a reason leaves an empty string to print.
    // The size is that of the reject reason in the game interface.
    char reject[128] = {};
    const qboolean accepted = host_.dispatch(&DLL_FUNCTIONS::pfnClientConnect, e, c.name().c_str(),
                                             address(c).c_str(), reject);
    after();
    if (crashed()) return;
    // A refused player loses his slot without a ClientDisconnect, and the loop goes on with the
    // next one.
    if (!accepted) {
      transcript_.add(Format("%s is refused: %s", c.name().c_str(), reject));
      engine_.dropClient(c);
      continue;
    }
    handOverOthersInfo(c);
    if (crashed()) return;
    transcript_.add(Format("%s enters %s (entity %d)", c.name().c_str(), name.c_str(), i));
    host_.dispatch(&DLL_FUNCTIONS::pfnClientPutInServer, e);
    engine_.enterGame(c);
    // Schedules one more ClientUserInfoChanged, which runFrame() sends once the level's clock gets
    // there. Zero means that none is due.
    if (handOver) c.lateInfoAt_ = engine_.globals().time + rules::kXash3dLateUserInfoSeconds;
    after();
  }
}

// The port follows from the slot, so no two connected humans share an address: slot 1 gets port
// 27005, slot 2 gets 27006. Bots all get the same word.
std::string Server::address(const Client& c) const {
  return c.isBot() ? "loopback" : Format("127.0.0.1:%d", 27004 + c.index());
}

// Bots go first, then ServerDeactivate, then the deferred plugin actions, then on some engines the
// humans' disconnects. The engine's own level end comes last, since requireLevel() and now()
// depend on the level still running.
void Server::endLevel() {
  requireLevel("level end");
  transcript_.add(Format("level %s ends", engine_.levelName().c_str()));
  // Every engine drops the bots before ServerDeactivate: none survives.
  for (int i = 1; i <= engine_.maxClients() && !crashed(); ++i) {
    Client& c = engine_.client(i);
    if (!c.connected() || !c.isBot()) continue;
    transcript_.add(Format("%s is dropped (a bot, at the level change)", c.name().c_str()));
    // The callback comes before dropClient, so the game and plugins still find the client in his
    // slot.
    host_.dispatch(&DLL_FUNCTIONS::pfnClientDisconnect, c.edict());
    after();
    engine_.dropClient(c);
  }
  host_.dispatch(&DLL_FUNCTIONS::pfnServerDeactivate);
  // Metamod's deferred loads and unloads happen inside its own
  // ServerDeactivate, once the post hooks ran.
  host_.runPendingActions();
  after();
  // These humans get ClientDisconnect but keep their slots, so startLevel() finds them connected
  // and sends them ClientConnect again. Those who never entered the game are passed over.
  if (rules::DisconnectsEnteredHumansAtLevelEnd(engine_.kind())) {
    for (int i = 1; i <= engine_.maxClients() && !crashed(); ++i) {
      Client& c = engine_.client(i);
      if (!c.connected() || !c.inGame()) continue;
      transcript_.add(
          Format("%s is disconnected from the game (the level ends; he stays "
                 "connected)",
                 c.name().c_str()));
      host_.dispatch(&DLL_FUNCTIONS::pfnClientDisconnect, c.edict());
      after();
    }
  }
  engine_.endLevel();
}

// If ending the level crashes the server, startLevel() returns without starting the new one.
void Server::changeLevel(const std::string& name) {
  endLevel();
  startLevel(name);
}

// Returns null when the engine gives no entity or when the game frees it during its own spawn, so
// callers must check the result. The entity exists in the engine before pfnSpawn is sent.
edict_t* Server::spawnEntity(const std::string& className, const std::string& model, Vec3 origin) {
  requireLevel("spawning an entity");
  const float at[3] = {origin.x, origin.y, origin.z};
  edict_t* e = engine_.spawnGameEntity(className.c_str(), model.c_str(), at);
  if (e == nullptr) return nullptr;
  host_.dispatch(&DLL_FUNCTIONS::pfnSpawn, e);
  after();
  // The game may remove what it spawns (a light without a name).
  if (e->free) return nullptr;
  if (engine_.options().verbose) transcript_.add(engine_.describe(e) + " spawned");
  return e;
}

// Places belong to a map's name, so they can be set up before that map is ever started. lo and hi
// are the two corners of a box.
void Server::addPlace(const std::string& map, const std::string& name, Vec3 lo, Vec3 hi) {
  engine_.visibilityOf(map).addPlace(name, {lo.x, lo.y, lo.z}, {hi.x, hi.y, hi.z});
}

void Server::letSee(const std::string& map, const std::string& a, const std::string& b) {
  engine_.visibilityOf(map).letSee(a, b);
}

// Players -----------------------------------------------------------------------

bool Server::connectSequence(Client& c, const char* address) {
  // Shared by humans, bots and proxies: user info, ClientConnect, the others' user info,
  // ClientPutInServer, then enterGame. False means a crash or a refusal; after a refusal the slot
  // has been dropped.
  edict_t* e = c.edict();
  host_.dispatch(&DLL_FUNCTIONS::pfnClientUserInfoChanged, e, c.info_.data());
  after();
  char reject[128] = {};
  const qboolean accepted =
      host_.dispatch(&DLL_FUNCTIONS::pfnClientConnect, e, c.name().c_str(), address, reject);
  after();
  if (crashed()) return false;
  if (!accepted) {
    transcript_.add(Format("%s is refused: %s", c.name().c_str(), reject));
    engine_.dropClient(c);
    return false;
  }
  handOverOthersInfo(c);
  if (crashed()) return false;
  host_.dispatch(&DLL_FUNCTIONS::pfnClientPutInServer, e);
  // Marks the client as in the game, which frames, packets and leave() look at. Unlike a level
  // start, no late user info is scheduled here.
  engine_.enterGame(c);
  after();
  return true;
}

// On engines with this rule, every connected client's info is sent again when somebody connects.
// The newcomer is left out: his own was sent where the engine hands it over.
void Server::handOverOthersInfo(const Client& newcomer) {
  if (!rules::HandsEveryonesUserInfoOverWhenAnyoneConnects(engine_.kind())) return;
  for (int i = 1; i <= engine_.maxClients() && !crashed(); ++i) {
    Client& other = engine_.client(i);
    if (i == newcomer.index() || !other.connected()) continue;
    host_.dispatch(&DLL_FUNCTIONS::pfnClientUserInfoChanged, other.edict(), other.info_.data());
    after();
  }
}

// Throws for a missing level, a crashed server, a taken name or a full server. A refusal by the
// game does not throw.
Client& Server::join(const std::string& name, const InfoPairs& info) {
  requireLevel("joining");
  if (crashed()) throw std::logic_error("the server has crashed");
  // An engine that renames duplicates lets the same name join twice, and the second player gets
  // another name. On the others a name must be unique, as findClient() looks players up by it.
  if (!rules::RenamesDuplicateNames(engine_.kind()) && engine_.findClient(name) != nullptr)
    throw std::invalid_argument(name + " is already connected");
  Client* c = engine_.connectClient(name, info, false);
  if (c == nullptr) throw std::runtime_error("the server is full");
  transcript_.add(Format("%s joins (entity %d)", c->name().c_str(), c->index()));
  // The engine may change a name, so the transcript ties the one asked for to the one given. Later
  // lookups must use the latter.
  if (c->name() != name && !name.empty())
    transcript_.add(Format("the engine names %s %s", name.c_str(), c->name().c_str()));
  // The result is dropped: the reference comes back even when the game refused the player, so a
  // caller who expects refusals must check connected().
  connectSequence(*c, address(*c).c_str());
  return *c;
}

// Same path as join(), with no user info and the bot mark set. That mark later keeps him out of
// packets and out of the human user commands of a frame.
Client& Server::addBot(const std::string& name) {
  requireLevel("a bot joining");
  if (crashed()) throw std::logic_error("the server has crashed");
  if (!rules::RenamesDuplicateNames(engine_.kind()) && engine_.findClient(name) != nullptr)
    throw std::invalid_argument(name + " is already connected");
  Client* c = engine_.connectClient(name, {}, true);
  if (c == nullptr) throw std::runtime_error("the server is full");
  transcript_.add(Format("%s joins as a bot (entity %d)", c->name().c_str(), c->index()));
  if (c->name() != name && !name.empty())
    transcript_.add(Format("the engine names %s %s", name.c_str(), c->name().c_str()));
  connectSequence(*c, address(*c).c_str());
  return *c;
}

Client& Server::addProxy(const std::string& name) {
  requireLevel("a proxy joining");
  if (crashed()) throw std::logic_error("the server has crashed");
  Client* c = engine_.connectClient(name, {}, false);
  if (c == nullptr) throw std::runtime_error("the server is full");
  // Both marks are set before the connect sequence, so callbacks during it already see a proxy. A
  // proxy sends no user commands, and some engines never offer its entity to packets.
  c->proxy_ = true;
  c->edict()->v.flags |= FL_PROXY;
  transcript_.add(Format("%s joins as an HLTV proxy (entity %d)", c->name().c_str(), c->index()));
  connectSequence(*c, address(*c).c_str());
  return *c;
}

// Skips connectSequence() on purpose, so the engine is told directly that the client has entered.
// Throws if the game has no bots of its own.
Client& Server::addGameBot(const std::string& name, int team) {
  requireLevel("a bot of the game's joining");
  if (crashed()) throw std::logic_error("the server has crashed");
  if (!rules::HasBotsOfItsOwn(game_.kind()))
    throw std::invalid_argument("this game has no bots of its own");
  Client* c = engine_.connectClient(name, {}, true);
  if (c == nullptr) throw std::runtime_error("the server is full");
  c->gameBot_ = true;
  transcript_.add(
      Format("%s joins as one of the game's bots (entity %d)", c->name().c_str(), c->index()));
  // The game calls its own ClientConnect and ClientPutInServer: no plugin
  // sees them.
  game_.addOwnBot(c->edict(), team);
  engine_.enterGame(*c);
  after();
  return *c;
}

void Server::leave(Client& c) {
  requireConnected(c);
  transcript_.add(Format("%s leaves (entity %d)", c.name().c_str(), c.index()));
  // A client who connected but never entered gets ClientDisconnect only on engines that send it.
  // The slot is freed either way.
  if (c.inGame() || rules::DisconnectsClientsThatNeverEntered(engine_.kind())) {
    host_.dispatch(&DLL_FUNCTIONS::pfnClientDisconnect, c.edict());
    after();
  }
  engine_.dropClient(c);
}

// Copies the name first, because the change itself may alter it and the transcript speaks of the
// player by his old name.
InfoChange Server::setInfo(Client& c, const std::string& key, const std::string& value) {
  requireConnected(c);
  const std::string oldName = c.name();
  const InfoChange change = engine_.changeUserInfo(c, key, value);
  // A change that the engine turns down is noted and ends here: ClientUserInfoChanged is sent only
  // for a key that was set or removed.
  if (change != InfoChange::Set && change != InfoChange::Removed) {
    transcript_.add(
        Format("%s's setinfo %s %s", oldName.c_str(), key.c_str(), DescribeInfoChange(change)));
    return change;
  }
  transcript_.add(
      change == InfoChange::Set
          ? Format("%s sets info %s = \"%s\"", oldName.c_str(), key.c_str(), value.c_str())
          : Format("%s removes info %s", oldName.c_str(), key.c_str()));
  if (c.name() != oldName) {
    transcript_.add(Format("%s is now known as %s", oldName.c_str(), c.name().c_str()));
  }
  host_.dispatch(&DLL_FUNCTIONS::pfnClientUserInfoChanged, c.edict(), c.info_.data());
  after();
  return change;
}

// The line is split by the engine's own rules just to see whether anything is left of it; an empty
// one throws. After a crash the default result comes back and nothing is typed.
CommandResult Server::command(Client& c, const std::string& line) {
  requireConnected(c);
  if (CommandArgs::Split(line, engine_.options().engine).empty())
    throw std::invalid_argument("an empty command");
  if (crashed()) return {};
  transcript_.add(Format("%s types: %s", c.name().c_str(), line.c_str()));
  // begin and end bracket the dispatch, so the command's arguments can be read during
  // ClientCommand and not after it.
  engine_.command().begin(line);
  host_.dispatch(&DLL_FUNCTIONS::pfnClientCommand, c.edict());
  engine_.command().end();
  after();
  // The host's record tells whether the game's own ClientCommand ran or a plugin kept the command
  // from it. A crash counts as the game not having been called.
  const DispatchRecord& r = host_.lastDispatch(game_slot::ClientCommand);
  return {r.gameCalled && !crashed(), r.status};
}

// Sets one bit and leaves the rest: with attack (1) held, 1 | 2 gives 3, and releaseJump() takes
// it back to 1.
void Server::pressJump(Client& c) {
  setButtons(c, c.buttons() | IN_JUMP);
}
void Server::releaseJump(Client& c) {
  setButtons(c, c.buttons() & ~IN_JUMP);
}
// Only stores the buttons. The game sees them when the next user command copies them, so a press
// and release with no frame between goes unseen.
void Server::setButtons(Client& c, int buttons) {
  requireConnected(c);
  c.buttons_ = buttons;
}

// Writes straight into the entity's fields, like the setters after it: no callback runs, and the
// game finds the value when it next looks.
void Server::setOrigin(Client& c, Vec3 v) {
  requireConnected(c);
  float* o = c.edict()->v.origin;
  o[0] = v.x, o[1] = v.y, o[2] = v.z;
}
void Server::setVelocity(Client& c, Vec3 v) {
  requireConnected(c);
  float* o = c.edict()->v.velocity;
  o[0] = v.x, o[1] = v.y, o[2] = v.z;
}
void Server::setViewOffset(Client& c, Vec3 v) {
  requireConnected(c);
  float* o = c.edict()->v.view_ofs;
  o[0] = v.x, o[1] = v.y, o[2] = v.z;
}
// Sets both the view angles and the body's angles, so code that reads either one sees the same
// direction.
void Server::setAngles(Client& c, Vec3 v) {
  requireConnected(c);
  entvars_t& e = c.edict()->v;
  e.v_angle[0] = v.x, e.v_angle[1] = v.y, e.v_angle[2] = v.z;
  e.angles[0] = v.x, e.angles[1] = v.y, e.angles[2] = v.z;
}
// A plain field write, even for zero. The game's death of a player goes through kill().
void Server::setHealth(Client& c, float value) {
  requireConnected(c);
  c.edict()->v.health = value;
}
void Server::setArmor(Client& c, float value) {
  requireConnected(c);
  c.edict()->v.armorvalue = value;
}
void Server::setMaxSpeed(Client& c, float value) {
  requireConnected(c);
  c.edict()->v.maxspeed = value;
}
void Server::setClass(Client& c, int value) {
  requireConnected(c);
  c.edict()->v.playerclass = value;
}
void Server::setTeam(Client& c, int value) {
  requireConnected(c);
  c.edict()->v.team = value;
}

void Server::kill(Client& c) {
  requireConnected(c);
  if (crashed()) return;
  game_.killPlayer(c.edict());
  after();
}

void Server::restartRound() {
  requireLevel("a round restart");
  if (crashed()) return;
  if (!game_.restartRound()) throw std::logic_error("the game plays no rounds");
  after();
}

void Server::camera(Client& c, bool on) {
  requireConnected(c);
  if (crashed()) return;
  game_.cameraView(c.edict(), on);
  after();
}

// The command differs by game, and it goes through command(), so plugins can see it or stop it.
void Server::spectate(Client& c) {
  command(c, game_.kind() == GameKind::Cstrike ? "jointeam 6" : "spectate");
}

// Two typed commands, team before class. If the first one leaves the player disconnected, the
// second throws.
void Server::joinTeam(Client& c, int team) {
  command(c, Format("jointeam %d", team));
  command(c, "joinclass 1");
}

// Returns null for an unknown name, while client() throws.
Client* Server::findClient(const std::string& name) {
  return engine_.findClient(name);
}

Client& Server::client(const std::string& name) {
  Client* c = engine_.findClient(name);
  if (c == nullptr) throw std::out_of_range("nobody called " + name + " is connected");
  return *c;
}

// Frames ------------------------------------------------------------------------

void Server::runFrame() {
  // Time moves first, so everything below sees the new clock. Late user info, humans' commands,
  // StartFrame, physics and packets follow in that order.
  requireLevel("a frame");
  if (crashed()) return;
  ++frames_;
  engine_.advanceTime();
  for (int i = 1; i <= engine_.maxClients() && !crashed(); ++i) {
    Client& c = engine_.client(i);
    if (!c.connected() || !c.inGame() || c.lateInfoAt_ == 0.0f) continue;
    // The small margin absorbs rounding in the summed float time: for info due at 2.0, a clock of
    // 1.99995 is late enough, while 1.9998 waits a frame.
    if (engine_.globals().time + 1e-4f < c.lateInfoAt_) continue;
    // Cleared before the callback, so each scheduled hand-over happens once.
    c.lateInfoAt_ = 0.0f;
    host_.dispatch(&DLL_FUNCTIONS::pfnClientUserInfoChanged, c.edict(), c.info_.data());
    after();
  }
  // Humans' user commands come from their clients (a proxy sends none); a bot's only through
  // pfnRunPlayerMove, which the game calls in its StartFrame.
  for (int i = 1; i <= engine_.maxClients(); ++i) {
    Client& c = engine_.client(i);
    if (!c.connected() || !c.inGame() || c.isBot() || c.isProxy()) continue;
    runUserCommand(c);
    if (crashed()) return;
  }
  // Observers are called here after the humans' commands and before the game's StartFrame, where
  // bots still get to move.
  if (frameObserver_.afterThinks) frameObserver_.afterThinks();
  host_.dispatch(&DLL_FUNCTIONS::pfnStartFrame);
  after();
  engine_.runPhysics();
  const int every = engine_.options().packetEvery;
  // With an interval of 3, everyone gets a packet on frames 3, 6 and 9. Zero turns this off and
  // must not reach the modulo; clients marked by showNextPacket() still get theirs.
  const bool everyone = every > 0 && frames_ % every == 0;
  buildPackets(everyone);
  if (frameObserver_.afterFrame && !crashed()) frameObserver_.afterFrame(everyone);
}

// One user command, for humans from runFrame() and for others through the runner given to the
// engine. CmdStart and CmdEnd enclose the player's think callbacks.
void Server::runUserCommand(Client& c) {
  edict_t* e = c.edict();
  const float dt = engine_.globals().frametime;
  usercmd_t cmd{};
  cmd.buttons = static_cast<unsigned short>(c.buttons());
  e->v.button = c.buttons();
  // Depends on the frame and the slot alone, so a repeated run gets the same seeds. The arithmetic
  // is unsigned, so overflow wraps.
  const unsigned int seed =
      static_cast<unsigned int>(frames_) * 2654435761u + static_cast<unsigned int>(c.index());
  host_.dispatch(&DLL_FUNCTIONS::pfnCmdStart, e, &cmd, seed);
  host_.dispatch(&DLL_FUNCTIONS::pfnPlayerPreThink, e);
  // Moves the player between the two thinks, so a velocity changed in PreThink counts at once: 250
  // units a second over 0.01 s is 2.5 units. Nothing here checks for walls or adds gravity.
  for (int k = 0; k < 3; ++k) e->v.origin[k] += e->v.velocity[k] * dt;
  host_.dispatch(&DLL_FUNCTIONS::pfnPlayerPostThink, e);
  host_.dispatch(&DLL_FUNCTIONS::pfnCmdEnd, e);
  after();
}

void Server::runFrames(int count) {
  for (int i = 0; i < count && !crashed(); ++i) runFrame();
}

void Server::wait(float seconds) {
  // Rounds to whole frames: 1 second at 0.03 is 33.3, so 33 frames run. Truncating could lose a
  // frame when a float quotient lands just under a whole number.
  runFrames(static_cast<int>(std::lround(seconds / engine_.globals().frametime)));
}

void Server::buildPackets(bool everyone) {
  // Read once, so an entity that a callback creates beyond this count waits for the next packet.
  const int count = engine_.edictCount();
  const int maxClients = engine_.maxClients();
  const std::size_t limit = rules::PacketEntityLimit(engine_.kind());
  for (int h = 1; h <= maxClients && !crashed(); ++h) {
    Client& c = engine_.client(h);
    // Bots receive no packets, and neither do clients who have not entered the game yet.
    if (!c.connected() || !c.inGame() || c.isBot()) continue;
    if (!everyone && !c.showNextPacket_) continue;
    c.packet_.clear();
    c.leftOut_.clear();
    // Both engines first ask the game for the client's visible set, naming
    // the view entity the packet is built from (the client himself while
    // none was set, which Xash3D names as null); the game takes the set
    // from that entity's eyes.
    unsigned char* pvs = pvs_.data();
    unsigned char* pas = pvs_.data();
    edict_t* view = rules::VisibleSetFromViewEntity(engine_.kind()) && c.view() != nullptr
                        ? c.view()
                        : c.edict();
    if (view == c.edict() && rules::NamesNoViewEntityForOwnView(engine_.kind())) view = nullptr;
    host_.dispatch(&DLL_FUNCTIONS::pfnSetupVisibility, view, c.edict(), &pvs, &pas);
    if (crashed()) return;
    // Zero means that the engine never stopped asking, which works because the loop starts at
    // entity 1.
    int stoppedAt = 0;
    int ignored = 0;
    // One array of entity states a packet (engine_rules.h): the entry after
    // the last entity sent, and past the limit, on Xash3D, the spare one.
    states_.assign(limit + 1, entity_state_t{});
    for (int e = 1; e < count; ++e) {
      // At the limit one engine stops asking, while the other goes on and counts what it would
      // have sent. With a limit of 4, entries 0 to 3 hold sent entities and entry 4 serves the
      // ones ignored.
      const bool full = c.packet_.size() >= limit;
      if (full && rules::StopsAskingAtPacketLimit(engine_.kind())) {
        stoppedAt = e;
        break;
      }
      edict_t* ent = engine_.edictAt(e);
      if (ent->free) continue;
      // The slot test comes first, since only numbers up to maxClients name a client.
      if (e <= maxClients && engine_.client(e).isProxy() &&
          !rules::OffersProxyEntityToPackets(engine_.kind()))
        continue;
      // The index grows only when an entity is sent, so the state of one not sent is reused by the
      // next.
      entity_state_t& state = states_[c.packet_.size()];
      // Clears what a callback may have written for an entity that was then not sent.
      std::memset(&state, 0, sizeof(state));
      const int sent = host_.dispatch(&DLL_FUNCTIONS::pfnAddToFullPack, &state, e, ent, c.edict(),
                                      0, e <= maxClients ? 1 : 0, pvs_.data());
      if (crashed()) return;
      if (sent != 0 && full) {
        ++ignored;
      } else if (sent != 0) {
        c.packet_.push_back({e, state.modelindex, state.eflags});
      } else if (host_.lastDispatch(game_slot::AddToFullPack).gameResult != 0) {
        // The game's own function wanted this entity sent but the final answer was no, so a plugin
        // took it out. What the game itself refused is not listed.
        c.leftOut_.push_back(e);
      }
    }
    notePacketFull(c, stoppedAt);
    if (ignored != 0) {
      transcript_.add(
          Format("Too many entities in visible packet list. Ignored %d entities", ignored));
    }
    // Has to follow the loop, as it asks whether the view entity made it into the packet just
    // built.
    checkView(c);
    if (c.showNextPacket_) {
      describePacket(c);
      c.showNextPacket_ = false;
    }
  }
  after();
}

// Speaks only when the state changes, so a packet that stays full for many frames gives one line,
// and one more when there is room again.
void Server::notePacketFull(Client& c, int stoppedAt) {
  const bool full = stoppedAt != 0;
  if (full == c.packetFull_) return;
  c.packetFull_ = full;
  transcript_.add(full ? Format("%s's packet is full (%zu entities): the engine considers no "
                                "entity from %d on",
                                c.name().c_str(), c.packet_.size(), stoppedAt)
                       : Format("%s's packet has room again", c.name().c_str()));
}

void Server::checkView(Client& c) {
  // Looking through his own eyes needs no check.
  if (c.view() == c.edict()) return;
  // Reported once for each client: the flag is set here and nothing in this code clears it.
  if (const std::string fault = engine_.viewFault(c); !fault.empty() && !c.viewFaultReported_) {
    c.viewFaultReported_ = true;
    errors_.error(fault);
  }
  const bool missing = engine_.seenFrom(c) != c.view();
  // Like the packet's fullness, this is told only when it turns from present to missing or back.
  if (missing == c.viewMissing_) return;
  c.viewMissing_ = missing;
  transcript_.add(missing
                      ? Format("%s's view entity, %s, is not in the packet: the client keeps the "
                               "normal view",
                               c.name().c_str(), engine_.describeWithNumber(c.view()).c_str())
                      : Format("%s's view entity, %s, is in the packet again", c.name().c_str(),
                               engine_.describeWithNumber(c.view()).c_str()));
}

void Server::describePacket(const Client& c) {
  std::vector<std::string> sent;
  int others = 0;
  // On a map with places, the others are counted by the place they stand in.
  std::vector<std::pair<std::string, int>> byPlace;
  for (const PacketEntry& p : c.lastPacket()) {
    const edict_t* ent = engine_.edictAt(p.number);
    // Players and plugins' entities are described one by one; the game's other entities are merely
    // counted, to keep the line short.
    if (p.number > engine_.maxClients() && !engine_.isPluginEntity(p.number)) {
      ++others;
      const std::string place = engine_.placeOf(ent);
      auto it = std::find_if(byPlace.begin(), byPlace.end(),
                             [&](const auto& entry) { return entry.first == place; });
      if (it == byPlace.end()) {
        byPlace.emplace_back(place, 1);
      } else {
        ++it->second;
      }
      continue;
    }
    std::string d = engine_.describe(ent);
    // The entity has a model but the state sent has none, so something cleared it for this client
    // alone.
    if (p.modelindex == 0 && ent->v.modelindex != 0) d += " without a model";
    if (p.eflags != 0) d += Format(" (eflags %d)", p.eflags);
    sent.push_back(d);
  }
  if (others > 0) {
    // With places on the map the line reads like "3 other entities (hall 2, nowhere 1)", in the
    // order the places first turned up. Without any, the brackets are left off.
    std::string line = Format("%d other entit%s", others, others == 1 ? "y" : "ies");
    if (!engine_.visibility().empty()) {
      std::vector<std::string> counts;
      counts.reserve(byPlace.size());
      for (const auto& [place, count] : byPlace)
        counts.push_back(Format("%s %d", place.empty() ? "nowhere" : place.c_str(), count));
      line += " (" + Join(counts, ", ") + ")";
    }
    sent.push_back(line);
  }
  std::vector<std::string> leftOut;
  for (int e : c.lastLeftOut()) leftOut.push_back(engine_.describe(engine_.edictAt(e)));
  std::string line = c.name() + " receives: " + (sent.empty() ? "nothing" : Join(sent, ", "));
  if (!leftOut.empty()) line += "; left out: " + Join(leftOut, ", ");
  transcript_.add(line);
}

// Settings ----------------------------------------------------------------------

bool Server::setCvar(const std::string& name, const std::string& value) {
  // A failed change leaves no line in the transcript.
  if (!engine_.setCvar(name, value.c_str())) return false;
  transcript_.add(Format("cvar %s set to \"%s\"", name.c_str(), value.c_str()));
  return true;
}

// An absent cvar gives nullopt, which keeps it apart from one whose value is an empty string.
std::optional<std::string> Server::cvar(const std::string& name) {
  const cvar_t* v = engine_.cvars().find(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v->string);
}

void Server::setDeathmatch(bool on) {
  engine_.setDeathmatch(on);
  transcript_.add(Format("deathmatch %s", on ? "on" : "off"));
}
void Server::setFrameTime(float seconds) {
  // wait() divides by the frame time, so zero must not get in.
  if (seconds <= 0) throw std::invalid_argument("frame time must be positive");
  engine_.setFrameTime(seconds);
}
void Server::setPacketEvery(int frames) {
  if (frames < 0) throw std::invalid_argument("packet interval must not be negative");
  engine_.setPacketEvery(frames);
}
void Server::setVerbose(bool on) {
  engine_.setVerbose(on);
}
// A request for one packet: buildPackets() makes it even outside the interval, describes it and
// clears the flag. For a bot the flag just stays set.
void Server::showNextPacket(Client& c) {
  requireConnected(c);
  c.showNextPacket_ = true;
}

// Observation -------------------------------------------------------------------

edict_t* Server::anchorOf(const Client& c) const {
  // Finds the lowest-numbered live entity that a plugin made and this client owns, starting past
  // the player slots. One already marked for removal does not count, and null means there is none.
  for (int i = engine_.maxClients() + 1; i < engine_.edictCount(); ++i) {
    edict_t* e = engine_.edictAt(i);
    if (!e->free && engine_.isPluginEntity(i) && e->v.owner == c.edict() &&
        (e->v.flags & FL_KILLME) == 0) {
      return e;
    }
  }
  return nullptr;
}

// Keeps the chat messages in the order the client got them; hudOf() does the same for HUD texts.
std::vector<std::string> Server::chatOf(const Client& c) const {
  std::vector<std::string> texts;
  for (const Message& m : c.messages()) {
    if (m.kind == MessageKind::Chat) texts.push_back(m.text);
  }
  return texts;
}

std::vector<HudText> Server::hudOf(const Client& c) const {
  std::vector<HudText> texts;
  for (const Message& m : c.messages()) {
    if (m.kind == MessageKind::Hud) texts.push_back(m.hud);
  }
  return texts;
}

// Writes the lines to the transcript and hands the same lines back, so a caller can check them
// without reading the transcript.
std::vector<std::string> Server::dump(std::vector<std::string> lines) {
  for (const std::string& line : lines) transcript_.add(line);
  return lines;
}

std::vector<std::string> Server::dumpSlots() {
  std::vector<std::string> lines;
  for (int i = 1; i <= engine_.maxClients(); ++i) {
    const Client& c = engine_.client(i);
    if (!c.connected()) {
      lines.push_back(Format("slot %d: empty", i));
      continue;
    }
    std::string line = Format("slot %d: %s%s, %s", i, c.name().c_str(), c.isBot() ? " (bot)" : "",
                              c.inGame() ? "in game" : "connected");
    line += c.view() == c.edict() ? ", normal view"
                                  : ", views through " + engine_.describeWithNumber(c.view());
    if (const edict_t* a = anchorOf(c)) line += ", owns " + engine_.describeWithNumber(a);
    lines.push_back(line);
  }
  return dump(lines);
}

std::vector<std::string> Server::dumpEntities() {
  std::vector<std::string> lines;
  for (int i = 0; i < engine_.edictCount(); ++i) {
    const edict_t* e = engine_.edictAt(i);
    // A player slot's edict need not be marked free when nobody uses it, so empty slots are
    // filtered by connection. The world, entity 0, is listed.
    if (e->free || (i >= 1 && i <= engine_.maxClients() && !engine_.client(i).connected()))
      continue;
    const entvars_t& v = e->v;
    lines.push_back(
        Format("entity %d: %s, class \"%s\", model \"%s\" (index %d), origin (%.2f %.2f "
               "%.2f), flags 0x%x",
               i, engine_.describe(e).c_str(), engine_.textOf(v.classname).c_str(),
               engine_.textOf(v.model).c_str(), v.modelindex, v.origin[0], v.origin[1], v.origin[2],
               static_cast<unsigned>(v.flags)));
  }
  return dump(lines);
}

std::vector<std::string> Server::dumpCvars() {
  std::vector<std::string> lines;
  for (const cvar_t* v : engine_.cvars().all()) {
    lines.push_back(Format("cvar %s = \"%s\" (flags %d)", v->name, v->string, v->flags));
  }
  return dump(lines);
}

}  // namespace sim
