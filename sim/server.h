// The simulated server as tests and the CLI use it: one engine, one game
// stand-in and one Metamod host, running levels, players and frames in the
// real engine's order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/context.h"
#include "sim/engine.h"
#include "sim/game.h"
#include "sim/metamod_host.h"
#include "sim/transcript.h"

namespace sim {

struct CommandResult {
  bool reachedGame = false;
  META_RES status = MRES_UNSET;
};

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

class Server {
 public:
  // Only one server may be alive at a time: the C callbacks find it
  // through a single current pointer.
  explicit Server(Options options = {});
  ~Server();
  // Server shutdown: every plugin is detached and unloaded (once).
  void shutdown();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Plugins, in load order. While a level runs, a plugin that may only be
  // (un)loaded at a level change waits for it.
  LoadResult loadPlugin(const std::string& path);
  LoadResult unloadPlugin(int plugin = 0);
  LoadResult forceUnloadPlugin(int plugin = 0) { return host_.forceUnload(plugin); }
  LoadResult unloadPlugin(const std::string& pathOrFile);

  // Levels.
  void startLevel(const std::string& name);
  void endLevel();
  void changeLevel(const std::string& name);
  bool levelRunning() const { return engine_.levelRunning(); }
  // A map entity of the game's own, spawned through the hooks; null when the
  // game lacks the class or removed the entity as it spawned (a light).
  edict_t* spawnEntity(const std::string& className, const std::string& model, Vec3 origin = {});
  // A map's visibility data (map_visibility.h): a place (a box) and two
  // places that see each other. Every level of that map has them.
  void addPlace(const std::string& map, const std::string& name, Vec3 lo, Vec3 hi);
  void letSee(const std::string& map, const std::string& a, const std::string& b);

  // Players.
  Client& join(const std::string& name, const InfoPairs& info = {});
  Client& addBot(const std::string& name);
  // An HLTV proxy connecting in a player slot (engine_rules.h).
  Client& addProxy(const std::string& name);
  // One of the game's own bots (Counter-Strike's bot_add_t/bot_add_ct,
  // game_rules.h) joining `team`; throws on a game without bots of its own.
  Client& addGameBot(const std::string& name, int team);
  void leave(Client& c);
  InfoChange setInfo(Client& c, const std::string& key, const std::string& value);
  // A console command as the player types it; whether the game saw it.
  CommandResult command(Client& c, const std::string& line);
  void pressJump(Client& c);
  void releaseJump(Client& c);
  void setButtons(Client& c, int buttons);
  void setOrigin(Client& c, Vec3 v);
  void setVelocity(Client& c, Vec3 v);
  void setViewOffset(Client& c, Vec3 v);
  // The view angles (v_angle), also the body's angles.
  void setAngles(Client& c, Vec3 v);
  void setHealth(Client& c, float value);
  void setArmor(Client& c, float value);
  void setMaxSpeed(Client& c, float value);
  void setClass(Client& c, int value);
  void setTeam(Client& c, int value);
  // The game's own events (game_rules.h): a death; a round restart (throws
  // on a game without rounds); its camera taking the player's view or
  // giving it back; Counter-Strike's "jointeam TEAM" and "joinclass 1".
  void kill(Client& c);
  void restartRound();
  void camera(Client& c, bool on);
  // The player asks to spectate: hl.so's "spectate", Counter-Strike's
  // "jointeam 6" (game_rules.h).
  void spectate(Client& c);
  void setFadeToBlack(bool on) { game_.setFadeToBlack(on); }
  void joinTeam(Client& c, int team);
  Client* findClient(const std::string& name);
  // Throws when nobody of that name is connected.
  Client& client(const std::string& name);

  // Time.
  // Told within each frame: once the players' thinks have run (before the
  // game's StartFrame), and at its end, with whether every client's packet
  // was built in it.
  struct FrameObserver {
    std::function<void()> afterThinks;
    std::function<void(bool packetsBuilt)> afterFrame;
  };
  void observeFrames(FrameObserver observer) { frameObserver_ = std::move(observer); }
  void runFrame();
  void runFrames(int count);
  void wait(float seconds);
  int frameCount() const { return frames_; }

  // Settings.
  bool setCvar(const std::string& name, const std::string& value);
  std::optional<std::string> cvar(const std::string& name);
  void setDeathmatch(bool on);
  void setFrameTime(float seconds);
  // Packets every Nth frame; 0 builds none (except those asked for).
  void setPacketEvery(int frames);
  void setVerbose(bool on);
  // Tell what this client receives in the next packet built for it.
  void showNextPacket(Client& c);

  // What happened.
  edict_t* viewEntityOf(const Client& c) const { return c.view(); }
  // The entity the client really renders from (see Engine::seenFrom).
  edict_t* seenFrom(const Client& c) const { return engine_.seenFrom(c); }
  // The live plugin entity owned by the player (his anchor), or null.
  edict_t* anchorOf(const Client& c) const;
  std::vector<std::string> chatOf(const Client& c) const;
  std::vector<HudText> hudOf(const Client& c) const;
  const std::vector<Message>& messagesTo(const Client& c) const { return c.messages(); }
  const std::vector<PacketEntry>& lastPacket(const Client& c) const { return c.lastPacket(); }
  edict_t* entity(int index) const { return engine_.edictAt(index); }
  std::string describe(const edict_t* e) const { return engine_.describe(e); }
  const std::vector<Error>& errors() const { return errors_.all(); }
  bool crashed() const { return errors_.crashed(); }
  Transcript& transcript() { return transcript_; }

  // Console dumps; the lines also go to the transcript.
  std::vector<std::string> dumpSlots();
  std::vector<std::string> dumpEntities();
  std::vector<std::string> dumpCvars();

  // Low-level access for black-box checks.
  Engine& engine() { return engine_; }
  Game& game() { return game_; }
  MetamodHost& host() { return host_; }
  std::uint64_t engineCalls(int slot) const { return engine_.callCount(slot); }
  void resetEngineCalls() { engine_.resetCallCounts(); }

 private:
  PLUG_LOADTIME now() const;
  void requireLevel(const char* what) const;
  void requireConnected(const Client& c) const;
  bool connectSequence(Client& c, const char* address);
  // The engine's ClientUserInfoChanged for the other players when `newcomer`
  // connects, under the engines that give it.
  void handOverOthersInfo(const Client& newcomer);
  std::string address(const Client& c) const;
  // One user command of a player: CmdStart, the thinks, his move, CmdEnd.
  void runUserCommand(Client& c);
  void buildPackets(bool everyone);
  void notePacketFull(Client& c, int stoppedAt);
  void checkView(Client& c);
  void describePacket(const Client& c);
  std::vector<std::string> dump(std::vector<std::string> lines);
  void after() { engine_.reportEntityChanges(); }

  Transcript transcript_;
  ErrorLog errors_;
  Engine engine_;
  Game game_;
  MetamodHost host_;
  bool gameInitDone_ = false;
  bool everHadLevel_ = false;
  int frames_ = 0;
  FrameObserver frameObserver_;
  // The packet being built: the engine hands the game the entry after the
  // last entity sent.
  std::vector<entity_state_t> states_;
  std::array<unsigned char, 1024> pvs_{};
};

}  // namespace sim
