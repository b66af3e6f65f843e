// The simulated engine: edicts, string pool, console variables, precache,
// messages, views and client slots, and the operations behind the engine's
// function table. Where the real engine would crash or Host_Error, a fatal
// error is recorded and the server counts as crashed.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/engine.h"
#include "sim/command_args.h"
#include "sim/cvars.h"
#include "sim/engine_kind.h"
#include "sim/engine_slots.h"
#include "sim/map_visibility.h"
#include "sim/messages.h"
#include "sim/model_precache.h"
#include "sim/string_pool.h"
#include "sim/transcript.h"
#include "sim/user_info.h"

namespace sim {

struct Options {
  // The real engine and host whose rules the server follows.
  EngineKind engine = EngineKind::Hlds;
  HostKind host = HostKind::MetamodP;
  // The game library whose rules the game stand-in follows.
  GameKind game = GameKind::Valve;
  int maxClients = 8;
  int maxEntities = 1024;
  float frameTime = 0.01f;
  bool deathmatch = true;
  // The game registers "TextMsg" only once this many frames have run; 0
  // registers it at GameInit.
  int textMsgAfterFrames = 0;
  // Packets are built every Nth frame; 0 builds none.
  int packetEvery = 1;
  // Also tell every move of a plugin's entity.
  bool verbose = false;
  // Real engines stop at 32 players; a modified engine with a larger client
  // table is simulated by raising this (the plugin must stay within its own).
  int clientLimit = kMaxEnginePlayers;
  // Bytes of 64-bit Xash3D's string array, which wraps round when full and
  // overwrites the oldest texts; 0 is the engine's own size. Only an x86_64
  // Xash3D server has that array: elsewhere the pool never wraps.
  std::size_t stringArrayBytes = 0;
};

struct PacketEntry {
  int number = 0;
  int modelindex = 0;
  int eflags = 0;
};

class Client {
 public:
  int index() const { return index_; }
  const std::string& name() const { return name_; }
  bool isBot() const { return bot_; }
  // An HLTV proxy in a player slot (engine_rules.h).
  bool isProxy() const { return proxy_; }
  // One of the game's own bots, which it made and drives itself (game_rules.h).
  bool isGameBot() const { return gameBot_; }
  bool connected() const { return connected_; }
  // Put in the server at the current level.
  bool inGame() const { return inGame_; }
  edict_t* edict() const { return edict_; }
  edict_t* view() const { return view_; }
  std::string userInfo() const { return info_.data(); }
  int buttons() const { return buttons_; }
  const std::vector<Message>& messages() const { return messages_; }
  // What the last packet built for this client held.
  const std::vector<PacketEntry>& lastPacket() const { return packet_; }
  // Entities the game would have sent but the plugins left out, last packet.
  const std::vector<int>& lastLeftOut() const { return leftOut_; }

 private:
  friend class Engine;
  friend class Server;

  int index_ = 0;
  std::string name_;
  bool bot_ = false;
  bool proxy_ = false;
  bool gameBot_ = false;
  bool connected_ = false;
  bool inGame_ = false;
  edict_t* edict_ = nullptr;
  edict_t* view_ = nullptr;
  std::array<char, kMaxInfoStringBytes> info_{};
  int buttons_ = 0;
  std::vector<Message> messages_;
  std::vector<PacketEntry> packet_;
  std::vector<int> leftOut_;
  bool showNextPacket_ = false;
  bool viewMissing_ = false;
  bool packetFull_ = false;
  bool everConnected_ = false;
  // The view entity as pfnSetView named it: at which level, with which
  // serial number, so that a freed or reused slot can be told.
  int viewLevel_ = 0;
  int viewSerial_ = 0;
  bool viewFaultReported_ = false;
  // Xash3D hands the user info over again a second after a reconnect.
  float lateInfoAt_ = 0.0f;
};

// Who called pfnSetView: a plugin through the engine table, the game (its
// calls are routed through the plugins' engine hooks by Metamod), or a test
// standing for another plugin's own engine call.
enum class ViewSetter { Other, Plugin, Game };

class Engine {
 public:
  // Called to construct the game's class for a new entity (the game
  // library's class export); false for a class the game does not know.
  using EntityFactory = std::function<bool(edict_t*, const char* className)>;

  Engine(const Options& options, Transcript& transcript, ErrorLog& errors);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const Options& options() const { return options_; }
  EngineKind kind() const { return options_.engine; }
  void setFrameTime(float seconds);
  void setDeathmatch(bool on);
  void setVerbose(bool on) { options_.verbose = on; }
  void setPacketEvery(int frames) { options_.packetEvery = frames; }
  void setEntityFactory(EntityFactory factory) { factory_ = std::move(factory); }

  globalvars_t& globals() { return globals_; }
  // The engine's own table: every slot it provides, a loud trap in the rest.
  const HostEngineTable& table() const { return table_; }
  Transcript& transcript() { return transcript_; }

  // Errors ------------------------------------------------------------------
  void fatal(const std::string& text) { errors_.fatal(text); }
  void error(const std::string& text) { errors_.error(text); }
  bool crashed() const { return errors_.crashed(); }
  void console(const std::string& text) { transcript_.add("console: " + text); }

  // Calls through the table, per slot.
  void countCall(int slot) { ++calls_[static_cast<std::size_t>(slot)]; }
  std::uint64_t callCount(int slot) const { return calls_[static_cast<std::size_t>(slot)]; }
  const std::array<std::uint64_t, kHostEngineSlots>& callCounts() const { return calls_; }
  void resetCallCounts() { calls_.fill(0); }

  // Edicts ------------------------------------------------------------------
  int maxClients() const { return options_.maxClients; }
  int maxEntities() const { return options_.maxEntities; }
  // One past the highest edict ever used this level.
  int edictCount() const { return numEdicts_; }
  edict_t* edicts() const { return edicts_.get(); }
  // How many edicts an allocation could be given now: the unused ones and
  // the freed ones the engine reuses already (see allocEdict).
  int givableEdicts() const;
  // Any index of the table, or null outside it; no other check.
  edict_t* edictAt(int index) const;
  // The index of an edict pointer; a pointer that is not one of the table's
  // edicts is fatal (the engine would compute garbage), and gives -1.
  int checkedIndex(const edict_t* e, const char* caller);
  bool isPluginEntity(int index) const;
  // Memory for the game's object of an entity, freed with the entity.
  void* allocPrivateData(edict_t* e, std::size_t bytes);
  // A map entity of the game's own (not the plugin's).
  edict_t* spawnGameEntity(const char* className, const char* model, const float* origin);
  void freeEdict(edict_t* e);
  // The physics pass: frees every entity flagged FL_KILLME.
  void runPhysics();
  // Story lines for the plugins' entities: created, flagged, moved.
  void reportEntityChanges();
  // "bob", "bob's anchor", "entity 40 (func_wall)".
  std::string describe(const edict_t* e) const;
  // As describe, with "(entity N)" for everything but players.
  std::string describeWithNumber(const edict_t* e) const;

  // Strings -----------------------------------------------------------------
  StringPool& strings() { return strings_; }
  // A copy in the pool for the engine's and the game's own texts.
  string_t internString(std::string_view text);
  // The text behind an offset the plugin handed in, or null (and fatal)
  // when it points neither into the pool nor into a loaded image.
  const char* resolveString(string_t s, const char* use);
  // For story lines only: never faults, never records an error.
  std::string textOf(string_t s) const;

  // The engine table's operations -------------------------------------------
  int precacheModel(const char* path);
  void setModel(edict_t* e, const char* path);
  edict_t* createNamedEntity(string_t className);
  void setOrigin(edict_t* e, const float* origin);
  void messageBegin(int dest, int type, const float* origin, edict_t* to);
  void messageEnd();
  void writeByte(int value);
  void writeShort(int value);
  void writeString(const char* text);
  void cvarRegister(cvar_t* variable);
  const char* cvarGetString(const char* name);
  cvar_t* cvarGetPointer(const char* name);
  string_t allocString(const char* text);
  int entOffsetOfPEntity(const edict_t* e);
  int indexOfEdict(const edict_t* e);
  edict_t* pEntityOfEntIndex(int index);
  int regUserMsg(const char* name, int size);
  const char* cmdArgs() const { return command_.args(); }
  const char* cmdArgv(int i) const { return command_.argv(i); }
  int cmdArgc() const { return command_.argc(); }
  void setView(const edict_t* client, const edict_t* view, ViewSetter by = ViewSetter::Other);
  // Told of every view a client is given, after the engine stored it.
  using ViewObserver = std::function<void(const Client&, const edict_t* view, ViewSetter by)>;
  void observeViews(ViewObserver observer) { viewObserver_ = std::move(observer); }
  edict_t* createFakeClient(const char* name);
  char* getInfoKeyBuffer(edict_t* e);
  char* infoKeyValue(const char* buffer, const char* key);
  void getGameDir(char* folder);
  void trap(int slot);

  // State the server and tests reach ----------------------------------------
  CvarRegistry& cvars() { return cvars_; }
  bool setCvar(std::string_view name, const char* value);
  UserMessageRegistry& userMessages() { return userMessages_; }
  ModelPrecache& precache() { return precache_; }
  CommandArgs& command() { return command_; }
  bool messageOpen() const { return message_.open; }

  Client& client(int index);
  const Client& client(int index) const;
  Client* findClient(std::string_view name);
  // The engine's part of a connection: the slot is taken and the entity set
  // up (netname, flags, view); null when the server is full.
  Client* connectClient(const std::string& name, const InfoPairs& info, bool bot);
  void enterGame(Client& c);
  // The engine's clean-up after the game saw the disconnect.
  void dropClient(Client& c);
  InfoChange changeUserInfo(Client& c, const std::string& key, const std::string& value);
  // The entity the client really renders from: its view entity when that is
  // the player or was in its last packet, else the player.
  edict_t* seenFrom(const Client& c) const;
  // What is wrong with the client's view entity, if anything: on HLDS it
  // outlives what it named, so the client's visible set may come from a
  // freed edict or from whatever took the slot since. Empty when sound.
  std::string viewFault(const Client& c) const;
  // pfnRunPlayerMove: a bot's user command, the only way a bot moves.
  void runPlayerMove(edict_t* fakeClient);
  void setUserCommandRunner(std::function<void(Client&)> run) { runUserCommand_ = std::move(run); }
  // The name the engine gives a (re)named player (rules: '%', duplicates).
  std::string engineName(const std::string& wanted, bool bot, const Client* self) const;

  // Visibility (engine_visibility.cpp) --------------------------------------
  // The places of a map, by its name: every level of that map has them.
  MapVisibility& visibilityOf(const std::string& map) { return maps_[map]; }
  // The running level's map's (empty: no visibility data).
  const MapVisibility& visibility() const;
  // SV_SetPVS: the visible set from a point of the running level's map, in
  // `set` of MapVisibility::kSetBytes.
  void visibleFrom(const float* origin, unsigned char* set) const;
  // CheckVisibility: whether the entity is in the set.
  bool checkVisibility(const edict_t* e, const unsigned char* set) const;
  // The name of the place the entity stands in, or empty.
  std::string placeOf(const edict_t* e) const;

  // Levels ------------------------------------------------------------------
  bool levelRunning() const { return levelRunning_; }
  const std::string& levelName() const { return levelName_; }
  float levelStartTime() const { return levelStartTime_; }
  void beginLevel(const std::string& name);
  // The level has loaded (ServerActivate returned): precaching is over.
  void finishLoading() { loading_ = false; }
  bool loading() const { return loading_; }
  int levelNumber() const { return levelNumber_; }
  void endLevel();
  void advanceTime() { globals_.time += globals_.frametime; }

 private:
  struct EdictInfo {
    bool byPlugin = false;
    bool createdReported = false;
    bool killmeReported = false;
    std::string ownerName;  // kept for story lines after the owner left
    float reportedOrigin[3] = {0, 0, 0};
    std::unique_ptr<unsigned char[]> privateData;
  };
  struct OpenMessage {
    bool open = false;
    bool broken = false;  // a fatal error happened while it was written
    int dest = 0;
    int type = 0;
    int to = 0;
    bool toBot = false;
    bool dropped = false;  // the engine discards it, silently
    std::vector<std::uint8_t> data;
  };

  edict_t* allocEdict();
  bool reusableNow(const edict_t& e) const;
  void clearEdict(edict_t* e);
  void setPlayerEntity(Client& c);
  bool inTable(const edict_t* e) const;
  bool writable(const char* slotName);
  void deliver(Client& c, Message message);
  std::string messageTypeName(int type) const;
  string_t modelString(int precacheIndex);
  void announceView(Client& c);
  ViewObserver viewObserver_;

  Options options_;
  Transcript& transcript_;
  ErrorLog& errors_;
  EntityFactory factory_;
  globalvars_t globals_{};
  HostEngineTable table_{};
  std::array<std::uint64_t, kHostEngineSlots> calls_{};

  std::unique_ptr<edict_t[]> edicts_;
  std::vector<EdictInfo> info_;
  std::vector<int> pluginEntities_;
  int numEdicts_ = 0;

  StringPool strings_;
  CvarRegistry cvars_;
  std::vector<std::unique_ptr<cvar_t>> ownCvars_;
  ModelPrecache precache_;
  std::vector<string_t> modelStrings_;  // per precache index, made once a level
  UserMessageRegistry userMessages_;
  OpenMessage message_;
  CommandArgs command_;
  std::vector<Client> clients_;  // index 0 unused
  std::array<char, kMaxInfoStringBytes> serverInfo_{};
  char noInfo_[1] = {'\0'};
  char infoValues_[4][512] = {};
  int infoValueTurn_ = 0;

  std::map<std::string, MapVisibility> maps_;
  std::function<void(Client&)> runUserCommand_;
  bool levelRunning_ = false;
  bool loading_ = false;
  int levelNumber_ = 0;
  std::string levelName_;
  float levelStartTime_ = 1.0f;
};

// Builds the engine's own table (engine_api.cpp).
HostEngineTable MakeEngineTable();

}  // namespace sim
