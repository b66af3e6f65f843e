// The scene driver: a Metamod plugin of the real-server tests, listed before
// kaz_mm. It plays a scene file (bots, their moves, user info, client
// commands through Metamod's dispatch, server commands) and logs what the
// plugins after it ask of the engine through the shared engine table
// (SetView, messages with their bytes, entities made), what the engine calls
// into the game, and the engine's view entity of each real client.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/realhost/driver/event_log.h"
#include "tests/realhost/driver/extra_slots.h"
#include "tests/realhost/driver/host_os.h"

namespace {

enginefuncs_t* g_shared = nullptr;  // the host's table that every plugin calls through
// The replacements below must call through this copy: a call through g_shared would come straight
// back to them.
enginefuncs_t g_real;               // its entries before we replaced some
globalvars_t* gpGlobals = nullptr;
meta_globals_t* gpMetaGlobals = nullptr;
DLL_FUNCTIONS g_dispatch;  // Metamod's own table: what the engine calls
bool g_haveDispatch = false;

plugin_info_t g_info = {META_INTERFACE_VERSION,
                        "kaz realhost driver",
                        "1.0",
                        "2026",
                        "kaz_mm tests",
                        "-",
                        "KAZ_RH",
                        PT_STARTUP,
                        PT_NEVER};

// Scene ------------------------------------------------------------------------

struct Action {
  // Seconds of game time after the level became steady, not after it was loaded.
  double at = 0;
  std::string verb;
  std::string rest;  // everything after the verb
  // The same text as rest, but split, with the quotes taken off.
  std::vector<std::string> words;
};

// Levels are matched by order: the first one in the file is played on the first level the server
// activates, and so on. The map name is only compared, to report a mismatch.
struct LevelScene {
  std::string map;
  std::vector<Action> actions;
};

std::vector<LevelScene> g_scene;

// Splits at blanks outside quotes. Quotes are dropped and may enclose blanks or nothing: say "a b"
// "" gives three words, say, a b and an empty one, since a quote sets `any` even when no character
// follows. An unclosed quote runs to the end of the text.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, any = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  if (any) words.push_back(word);
  return words;
}

// Skips `count` words and returns the remainder as written, with its quotes and inner blanks,
// which Split would lose. With 3, "at 2 cmd Bob say hi" gives "Bob say hi"; too few words give an
// empty string.
std::string AfterWords(const std::string& text, int count) {
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    at = text.find_first_not_of(" \t", at);
    if (at == std::string::npos) return "";
    at = text.find_first_of(" \t", at);
    if (at == std::string::npos) return "";
  }
  at = text.find_first_not_of(" \t", at);
  return at == std::string::npos ? "" : text.substr(at);
}

// Without KAZ_RH_SCENE the scene stays empty and no action is played, but the logging works as
// usual. A file that can't be opened ends as a scene of 0 levels.
void LoadScene() {
  const char* path = getenv("KAZ_RH_SCENE");
  if (path == nullptr) return;
  std::ifstream in(path);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // A file with CRLF line ends leaves the carriage return on the line, where it would stick to
    // the last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> words = Split(line);
    if (words.empty() || words[0][0] == '#') continue;
    if (words[0] == "level" && words.size() == 2) {
      g_scene.push_back({words[1], {}});
      continue;
    }
    // An action needs a time, a verb and a level line above it. A bad line is logged with its
    // number and skipped, and loading goes on.
    if (words[0] != "at" || words.size() < 3 || g_scene.empty()) {
      LogEvent("scene-error line=%d text=%s", number, Escaped(line.c_str()));
      continue;
    }
    Action action;
    action.at = atof(words[1].c_str());
    action.verb = words[2];
    action.rest = AfterWords(line, 3);
    // "at 2.5 move Bob 400 0" becomes time 2.5, verb move, rest "Bob 400 0" and the words Bob, 400
    // and 0.
    action.words.assign(words.begin() + 3, words.end());
    // Kept in file order and not sorted. Playback stops at the first action that is not due, so an
    // earlier time written further down waits for the ones above it.
    g_scene.back().actions.push_back(action);
  }
  LogEvent("scene levels=%zu", g_scene.size());
}

// Bots ---------------------------------------------------------------------------

struct Bot {
  std::string name;
  edict_t* e = nullptr;
  float forward = 0, side = 0, yaw = 0, pitch = 0, turn = 0;
  bool tap = false, hold = false, unflagged = false;
  // Buttons held besides jump (`buttons NAME duck,forward`): a climber holds
  // forward, a crouching player duck.
  unsigned short held = 0;
};

std::vector<Bot> g_bots;

// Returns the player with the lowest index whose name matches exactly, or null. Names are offsets
// from pStringBase with 0 for none, and a slot without private data has no game object behind it,
// so both are passed over.
edict_t* PlayerNamed(const std::string& name) {
  for (int i = 1; i <= gpGlobals->maxClients; ++i) {
    edict_t* e = g_real.pfnPEntityOfEntIndex(i);
    if (e == nullptr || e->free || e->pvPrivateData == nullptr || e->v.netname == 0) continue;
    if (name == gpGlobals->pStringBase + e->v.netname) return e;
  }
  return nullptr;
}

// The pointer leads into g_bots, so it holds only until a bot is added or removed.
Bot* BotNamed(const std::string& name) {
  for (Bot& bot : g_bots) {
    if (bot.name == name) return &bot;
  }
  return nullptr;
}

// Creating the fake client only takes a slot. The connect and put-in-server calls are made here
// through Metamod's dispatch, so that the game and the hooks of the plugins see the bot enter.
// Without the dispatch it is still listed but never entered into the game.
void MakeBot(const std::string& name) {
  edict_t* e = g_real.pfnCreateFakeClient(name.c_str());
  if (e == nullptr) {
    LogEvent("bot-refused name=%s", name.c_str());
    return;
  }
  char reject[128] = "";
  if (g_haveDispatch) {
    g_dispatch.pfnClientConnect(e, name.c_str(), "127.0.0.1", reject);
    g_dispatch.pfnClientPutInServer(e);
  }
  // The game's player spawn clears the flag the engine set; without it the
  // engine keeps the bot over a level change as a broken client.
  e->v.flags |= FL_FAKECLIENT;
  Bot bot;
  bot.name = name;
  bot.e = e;
  g_bots.push_back(bot);
  LogEvent("bot name=%s ent=%d", name.c_str(), IndexOf(e));
}

// Restores the flag on bots that were made to look human: the engine drops
// only flagged bots at a level change or at shutdown.
void FlagAllBots() {
  for (Bot& bot : g_bots) {
    if (bot.e != nullptr) bot.e->v.flags |= FL_FAKECLIENT;
    bot.unflagged = false;
  }
}

// Client commands as if typed --------------------------------------------------

struct Injection {
  // While this is set, argument queries are answered from here and not from the engine.
  bool active = false;
  std::vector<std::string> argv;
  // What follows the command word, unsplit: for "say hi there" this is "hi there", while argv
  // holds say, hi and there.
  std::string args;
} g_inject;

// This function and the two after it sit in the shared table for the plugins, and the Hook
// versions below reuse them for the game's calls, so both see the same command.
int InjectArgc() {
  return g_inject.active ? static_cast<int>(g_inject.argv.size()) : g_real.pfnCmd_Argc();
}
const char* InjectArgv(int i) {
  if (!g_inject.active) return g_real.pfnCmd_Argv(i);
  // An index out of range gives an empty string, never null. Otherwise the pointer leads into
  // g_inject and lasts until the next typed command replaces argv.
  return i >= 0 && i < static_cast<int>(g_inject.argv.size()) ? g_inject.argv[i].c_str() : "";
}
const char* InjectArgs() {
  return g_inject.active ? g_inject.args.c_str() : g_real.pfnCmd_Args();
}

// The game's own calls reach us as engine hooks.
int HookArgc() {
  // MRES_SUPERCEDE makes Metamod return our value and skip the engine's function; with
  // MRES_IGNORED our return value is dropped and the engine's own answer stands.
  gpMetaGlobals->mres = g_inject.active ? MRES_SUPERCEDE : MRES_IGNORED;
  return InjectArgc();
}
const char* HookArgv(int i) {
  gpMetaGlobals->mres = g_inject.active ? MRES_SUPERCEDE : MRES_IGNORED;
  return InjectArgv(i);
}
const char* HookArgs() {
  gpMetaGlobals->mres = g_inject.active ? MRES_SUPERCEDE : MRES_IGNORED;
  return InjectArgs();
}

// The game's own bots keep FL_FAKECLIENT (its player spawn clears it only on
// bots made through the engine, as ours are): the first of them by index.
std::string FirstGameBot() {
  for (int i = 1; i <= gpGlobals->maxClients; ++i) {
    const edict_t* e = g_real.pfnPEntityOfEntIndex(i);
    if (e != nullptr && !e->free && e->pvPrivateData != nullptr &&
        (e->v.flags & FL_FAKECLIENT) != 0 && BotNamed(NameOf(e)) == nullptr)
      return NameOf(e);
  }
  return "";
}

// "{name}" stands for that player's entity index, "{bot}" for the first of
// the game's own bots.
std::string WithIndices(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t end = text[i] == '{' ? text.find('}', i) : std::string::npos;
    if (end == std::string::npos) {
      out += text[i];
      continue;
    }
    const std::string name = text.substr(i + 1, end - i - 1);
    out += std::to_string(IndexOf(PlayerNamed(name == "bot" ? FirstGameBot() : name)));
    i = end;
  }
  return out;
}

// Runs the game's ClientCommand for this player, with the text as its arguments. The arguments are
// filled in before the call and switched off straight after it, so that commands from real clients
// get the engine's values again. With no such player or no dispatch it does nothing.
void Type(edict_t* who, const std::string& text) {
  if (who == nullptr || !g_haveDispatch) return;
  const std::string line = WithIndices(text);
  g_inject.argv = Split(line);
  g_inject.args = AfterWords(line, 1);
  g_inject.active = true;
  LogEvent("type who=%s text=%s", NameOf(who), Escaped(line.c_str()));
  g_dispatch.pfnClientCommand(who);
  g_inject.active = false;
}

// What the plugins after us ask of the engine -----------------------------------

int g_textMsgId = -1;
// Set in Meta_Query; needed to look up the id of the TextMsg message.
mutil_funcs_t* g_util = nullptr;

struct Message {
  bool open = false;
  int dest = 0, type = 0;
  edict_t* to = nullptr;
  const void* caller = nullptr;
  std::vector<unsigned char> bytes;
} g_msg;

// Appends the low byte first, as messages are laid out: 300 in two bytes is 2c 01. Writes outside
// an open message are not recorded.
void Put(int value, int size) {
  if (!g_msg.open) return;
  for (int i = 0; i < size; ++i)
    g_msg.bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Which library of the plugins after us made a call (kaz_mm's, or AMX Mod X's
// and its modules'): the file name of the module its return address is in.
const char* CallerOf(const void* returnAddress) {
  const char* file = rh::ModuleFileOf(returnAddress);
  if (file == nullptr) return "-";
  const char* name = file;
  for (const char* c = file; *c != '\0'; ++c) {
    if (*c == '/' || *c == '\\') name = c + 1;
  }
  return name;
}

void LogViewChange(const edict_t* client, const edict_t* view, const char* by) {
  const char* cls =
      view != nullptr && view->v.classname != 0 ? gpGlobals->pStringBase + view->v.classname : "-";
  const edict_t* owner = view != nullptr ? view->v.owner : nullptr;
  LogEvent("setview client=%s view=%d class=%s owner=%s by=%s", NameOf(client), IndexOf(view), cls,
           owner != nullptr ? NameOf(owner) : "-", by);
}

// Whose SetView is under way: an engine hook that runs inside one of these
// would show that a plugin's own calls reach the engine hooks.
enum class SetViewCaller { kNone, kPlugin, kProbe };
SetViewCaller g_setViewCaller = SetViewCaller::kNone;

void SetViewLogged(const edict_t* client, const edict_t* view) {
  LogViewChange(client, view, CallerOf(__builtin_return_address(0)));
  g_setViewCaller = SetViewCaller::kPlugin;
  g_real.pfnSetView(client, view);
  g_setViewCaller = SetViewCaller::kNone;
}

// Our engine post hook: Metamod routes the game's calls through it.
int g_probeHooked = 0;
void OnSetViewPost(const edict_t* client, const edict_t* view) {
  gpMetaGlobals->mres = MRES_IGNORED;
  const char* from = g_setViewCaller == SetViewCaller::kPlugin  ? "plugin"
                     : g_setViewCaller == SetViewCaller::kProbe ? "probe"
                                                                : "game";
  if (g_setViewCaller == SetViewCaller::kProbe) ++g_probeHooked;
  const edict_t* owner = view != nullptr && view != client ? view->v.owner : nullptr;
  LogEvent("game-setview client=%s view=%d owner=%s from=%s", NameOf(client), IndexOf(view),
           owner != nullptr ? NameOf(owner) : "-", from);
}

// Our own SetView with our own engine post hook registered: does it come back
// to us?
void ProbeSetView(edict_t* who) {
  g_probeHooked = 0;
  g_setViewCaller = SetViewCaller::kProbe;
  g_real.pfnSetView(who, who);
  g_setViewCaller = SetViewCaller::kNone;
  LogEvent("probe who=%s hooked=%d", NameOf(who), g_probeHooked);
}

void MessageBeginLogged(int dest, int type, const float* origin, edict_t* to) {
  g_msg.open = true;
  g_msg.dest = dest;
  g_msg.type = type;
  g_msg.to = to;
  g_msg.caller = __builtin_return_address(0);
  g_msg.bytes.clear();
  g_real.pfnMessageBegin(dest, type, origin, to);
}

void LogTextMessage(const std::vector<unsigned char>& b, const char* to, const char* by) {
  // te, channel, x, y, effect, colour 1, colour 2, fade in, fade out, hold,
  // [effect time when the effect is 2], text.
  if (b.size() < 22) return;
  const int effect = b[6];
  const size_t text = 21 + (effect == 2 ? 2 : 0);
  if (text > b.size()) return;
  std::string body(reinterpret_cast<const char*>(b.data() + text), b.size() - text);
  const size_t zero = body.find('\0');
  const bool terminated = zero != std::string::npos;
  if (terminated) body.resize(zero);
  const int x = b[2] | b[3] << 8, y = b[4] | b[5] << 8;
  const int fadeIn = b[15] | b[16] << 8, fadeOut = b[17] | b[18] << 8, hold = b[19] | b[20] << 8;
  LogEvent(
      "hud to=%s channel=%d x=%d y=%d effect=%d fade=%d,%d hold=%d colour=%02x%02x%02x%02x "
      "bytes=%zu terminated=%d by=%s text=%s",
      to, b[1], x, y, effect, fadeIn, fadeOut, hold, b[7], b[8], b[9], b[10], b.size(),
      terminated ? 1 : 0, by, Escaped(body.c_str()));
  // What the text should say, from the named player's own fields now.
  const size_t paren = body.find(" (");
  if (paren == std::string::npos) return;
  edict_t* target = PlayerNamed(body.substr(0, paren));
  if (target == nullptr) return;
  const entvars_t& v = target->v;
  const double speed = sqrt(v.velocity[0] * v.velocity[0] + v.velocity[1] * v.velocity[1]);
  // The share of the top speed from the unrounded speed: the rounded one can
  // round it the other way.
  const double percent = v.maxspeed > 0 ? speed / v.maxspeed * 100.0 : 0.0;
  LogEvent(
      "truth name=%s class=%d team=%d health=%.0f armor=%.0f speed=%.0f maxspeed=%.0f pct=%.0f",
      NameOf(target), v.playerclass, v.team, v.health, v.armorvalue, speed, v.maxspeed, percent);
}

void MessageEndLogged() {
  if (g_msg.open && !EventLogQuiet()) {
    std::string hex;
    char pair[4];
    for (unsigned char c : g_msg.bytes) {
      snprintf(pair, sizeof pair, "%02x", c);
      hex += pair;
    }
    const char* to = g_msg.to != nullptr ? NameOf(g_msg.to) : "-";
    const int fake = g_msg.to != nullptr && (g_msg.to->v.flags & FL_FAKECLIENT) != 0;
    const char* by = CallerOf(g_msg.caller);
    LogEvent("msg dest=%d type=%d to=%s fake=%d size=%zu by=%s bytes=%s", g_msg.dest, g_msg.type,
             to, fake, g_msg.bytes.size(), by, hex.c_str());
    if (g_textMsgId < 0 && g_util != nullptr)
      g_textMsgId = g_util->pfnGetUserMsgID(&g_info, "TextMsg", nullptr);
    if (g_msg.type == g_textMsgId && g_msg.bytes.size() >= 2) {
      std::string body(reinterpret_cast<const char*>(g_msg.bytes.data() + 1),
                       g_msg.bytes.size() - 1);
      body.resize(strnlen(body.c_str(), body.size()));
      LogEvent("chat to=%s dest=%d fake=%d by=%s text=%s", to, g_msg.bytes[0], fake, by,
               Escaped(body.c_str()));
    } else if (g_msg.type == SVC_TEMPENTITY && !g_msg.bytes.empty() &&
               g_msg.bytes[0] == TE_TEXTMESSAGE) {
      LogTextMessage(g_msg.bytes, to, by);
    }
  }
  g_msg.open = false;
  g_real.pfnMessageEnd();
}

// Like the other Write replacements: first record the bytes as the message will hold them, then
// pass the unchanged value to the engine.
void WriteByteLogged(int v) {
  Put(v, 1);
  g_real.pfnWriteByte(v);
}
void WriteCharLogged(int v) {
  Put(v, 1);
  rh::EngineSlot<rh::WriteIntFn>(&g_real, rh::kWriteChar)(v);
}
void WriteShortLogged(int v) {
  Put(v, 2);
  g_real.pfnWriteShort(v);
}
void WriteLongLogged(int v) {
  Put(v, 4);
  rh::EngineSlot<rh::WriteIntFn>(&g_real, rh::kWriteLong)(v);
}
void WriteAngleLogged(float v) {
  // A full turn is 256 steps in one byte: 90 degrees is 64, and -90 is -64, which the mask turns
  // into 192.
  Put(static_cast<int>(v * 256 / 360) & 0xff, 1);
  rh::EngineSlot<rh::WriteFloatFn>(&g_real, rh::kWriteAngle)(v);
}
void WriteCoordLogged(float v) {
  // Coordinates travel in eighths of a unit: 100.5 is recorded as 804, in two bytes.
  Put(static_cast<int>(v * 8), 2);
  rh::EngineSlot<rh::WriteFloatFn>(&g_real, rh::kWriteCoord)(v);
}
void WriteEntityLogged(int v) {
  Put(v, 2);
  rh::EngineSlot<rh::WriteIntFn>(&g_real, rh::kWriteEntity)(v);
}
// The closing zero is recorded too, since it is part of the message. A null text records nothing
// but is still passed on.
void WriteStringLogged(const char* text) {
  if (g_msg.open && text != nullptr) {
    for (const char* c = text; *c != '\0'; ++c)
      g_msg.bytes.push_back(static_cast<unsigned char>(*c));
    g_msg.bytes.push_back(0);
  }
  g_real.pfnWriteString(text);
}

// Edicts ---------------------------------------------------------------------------

// What the engine could still give out: every edict past the player slots that
// is free or was never used this level. `engine` is the engine's own count of
// edicts in use (the world and the player slots among them).
void LogEdicts(const char* why) {
  if (EventLogQuiet()) return;
  int used = 0;
  for (int i = gpGlobals->maxClients + 1; i < gpGlobals->maxEntities; ++i) {
    const edict_t* e = g_real.pfnPEntityOfEntIndex(i);
    if (e != nullptr && !e->free) ++used;
  }
  const int usable = gpGlobals->maxEntities - 1 - gpGlobals->maxClients;
  LogEvent("edicts why=%s limit=%d used=%d free=%d engine=%d", why, gpGlobals->maxEntities, used,
           usable - used, rh::EngineSlot<rh::NumberOfEntitiesFn>(&g_real, rh::kNumberOfEntities)());
}

edict_t* CreateNamedEntityLogged(string_t className) {
  // A plugin's entity: the edicts before it is made.
  LogEdicts("create");
  edict_t* e = g_real.pfnCreateNamedEntity(className);
  LogEvent("create class=%s ent=%d serial=%d",
           className != 0 ? gpGlobals->pStringBase + className : "-", IndexOf(e),
           e != nullptr ? e->serialnumber : -1);
  return e;
}

int PrecacheModelLogged(const char* path) {
  const int index = g_real.pfnPrecacheModel(path);
  LogEvent("precache path=%s index=%d", Escaped(path), index);
  return index;
}

// Anchors: entities made by a plugin, watched until they are flagged or freed.
struct Made {
  edict_t* e;
  // The engine reuses entity slots, so the pointer alone can't tell an anchor from a later entity
  // in the same place; pointer and serial number together can.
  int serial;
  // Copied when the anchor is first seen, because the owner may have left by the time it is freed.
  std::string owner;
};
std::vector<Made> g_made;

// Goes by looks, not by maker: a func_wall whose model path contains laserdot. Class and model are
// string offsets, 0 meaning none.
bool IsAnchor(const edict_t* e) {
  if (e == nullptr || e->free || e->v.classname == 0 || e->v.model == 0) return false;
  return strcmp(gpGlobals->pStringBase + e->v.classname, "func_wall") == 0 &&
         strstr(gpGlobals->pStringBase + e->v.model, "laserdot") != nullptr;
}

// Looks once a frame, in two passes: the first adds anchors not yet known, the second drops those
// that are gone. An anchor made and removed between two looks leaves no line from here.
void WatchMadeEntities() {
  // Newly made anchors carry an owner once configured.
  for (int i = gpGlobals->maxClients + 1; i < gpGlobals->maxEntities; ++i) {
    edict_t* e = g_real.pfnPEntityOfEntIndex(i);
    if (!IsAnchor(e) || (e->v.flags & FL_KILLME) != 0) continue;
    bool known = false;
    for (const Made& m : g_made) known = known || (m.e == e && m.serial == e->serialnumber);
    if (!known) {
      g_made.push_back({e, e->serialnumber, NameOf(e->v.owner)});
      LogEvent("anchor-made ent=%d owner=%s", i, NameOf(e->v.owner));
    }
  }
  for (size_t i = 0; i < g_made.size();) {
    const Made& m = g_made[i];
    // Gone means freed, replaced by another entity in the same slot, or flagged to be removed by
    // the engine.
    if (m.e->free || m.e->serialnumber != m.serial || (m.e->v.flags & FL_KILLME) != 0) {
      LogEvent("anchor-freed ent=%d owner=%s killme=%d", IndexOf(m.e), m.owner.c_str(),
               (m.e->v.flags & FL_KILLME) != 0 ? 1 : 0);
      // The log line has to come before this: after the erase, m refers to the next element or to
      // none. For the same reason i does not move on here.
      g_made.erase(g_made.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

// Starts past the world at 0 and the player slots, so players coming and going do not change the
// count.
int CountLevelEntities() {
  int count = 0;
  for (int i = gpGlobals->maxClients + 1; i < gpGlobals->maxEntities; ++i) {
    const edict_t* e = g_real.pfnPEntityOfEntIndex(i);
    if (e != nullptr && !e->free) ++count;
  }
  return count;
}

int CountPlayers() {
  int count = 0;
  for (int i = 1; i <= gpGlobals->maxClients; ++i) {
    const edict_t* e = g_real.pfnPEntityOfEntIndex(i);
    // A slot counts as a player only with a game object, a name that isn't empty and the client
    // flag.
    if (e != nullptr && !e->free && e->pvPrivateData != nullptr && e->v.netname != 0 &&
        gpGlobals->pStringBase[e->v.netname] != '\0' && (e->v.flags & FL_CLIENT) != 0)
      ++count;
  }
  return count;
}

void LogAnchors() {
  int anchors = 0;
  for (int i = gpGlobals->maxClients + 1; i < gpGlobals->maxEntities; ++i) {
    edict_t* a = g_real.pfnPEntityOfEntIndex(i);
    if (!IsAnchor(a) || (a->v.flags & FL_KILLME) != 0) continue;
    ++anchors;
    const edict_t* p = a->v.owner;
    if (p == nullptr) continue;
    const float eye[3] = {p->v.origin[0] + p->v.view_ofs[0], p->v.origin[1] + p->v.view_ofs[1],
                          p->v.origin[2] + p->v.view_ofs[2]};
    double dev = 0, adev = 0;
    for (int k = 0; k < 3; ++k) {
      dev = fmax(dev, fabs(a->v.origin[k] - eye[k]));
      adev = fmax(adev, fabs(a->v.angles[k] - p->v.v_angle[k]));
    }
    LogEvent(
        "follow ent=%d owner=%s dev=%.3f adev=%.3f eye=%.1f,%.1f,%.1f yaw=%.1f model=%d "
        "render=%d,%d,%.0f solid=%d at=%.1f,%.1f,%.1f",
        i, NameOf(p), dev, adev, eye[0], eye[1], eye[2], p->v.v_angle[1], a->v.modelindex,
        a->v.rendermode, a->v.renderfx, a->v.renderamt, a->v.solid, a->v.origin[0], a->v.origin[1],
        a->v.origin[2]);
  }
  LogEvent("anchors players=%d anchors=%d", CountPlayers(), anchors);
}

// Playing the scene ---------------------------------------------------------------

struct LevelState {
  int frames = 0;
  int calm = 0;  // frames in a row that came on time
  double activatedWall = 0;
  double lastGame = -1, lastWall = 0;
  bool steady = false;
  double start = 0;
  size_t next = 0;
  double nextSample = 0;
  // An `await` that holds the scene until a player's first think, or its bound.
  std::string awaiting;
  double awaitSince = 0, awaitUntil = 0;
  // `await-dead` / `await-alive`: until the game shows the player dead, or
  // alive and playing (a timeout there is the scene's, not the client's).
  std::string awaitState;
  // `unhurt`: from then on no player takes damage, so nobody dies (a load
  // whose players kill each other at random plays another game each run).
  bool unhurt = false;
  int deaths = 0;  // players who died this level
} g_level;

// Per level: who entered and who has had a think since.
bool g_thought[kMaxEnginePlayers + 1];
std::vector<std::string> g_entered;

// The table stored by index, so that a view logged from the engine's side can
// be compared with what a plugin asked for.
int g_viewOf[kMaxEnginePlayers + 1];

// A client's spectator mode and target, and whether he is dead, as the game
// keeps them.
struct Spectator {
  int iuser1 = -1, iuser2 = -1, deadflag = -1, spectatorFlag = -1;
};
Spectator g_spectator[kMaxEnginePlayers + 1];

// The process CPU clock covers every thread of the server, engine and plugins together; the
// monotonic clock gives elapsed time.
double ProcessSeconds(clockid_t which) {
  timespec t;
  clock_gettime(which, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A fixed count of frames whose CPU time the load benchmark compares.
struct Bench {
  int stopAt = -1, startFrame = 0;
  // Packets built over the measured frames: the engine sends a client his at
  // his update rate and within his byte rate, so their number varies from
  // round to round, and a server's work with it.
  long packets = 0;
  int deaths = 0;  // players who died over the measured frames
  double cpu = 0, wall = 0;
} g_bench;

// Each player's state at the last frame: -1 not seen yet (a Counter-Strike
// player who has not joined a team is dead to the game, which is no death).
int g_wasDead[kMaxEnginePlayers + 1];

bool IsPlayer(const edict_t* e) {
  return e != nullptr && !e->free && e->pvPrivateData != nullptr && (e->v.flags & FL_CLIENT) != 0;
}

void WatchPlayers() {
  const int last =
      gpGlobals->maxClients < kMaxEnginePlayers ? gpGlobals->maxClients : kMaxEnginePlayers;
  for (int i = 1; i <= last; ++i) {
    edict_t* e = g_real.pfnPEntityOfEntIndex(i);
    if (!IsPlayer(e)) {
      g_wasDead[i] = -1;
      continue;
    }
    if (g_level.unhurt) rh::TakeDamage(e->v) = 0.0f;
    const int dead = e->v.deadflag != 0 ? 1 : 0;
    if (dead == 1 && g_wasDead[i] == 0) {
      ++g_level.deaths;
      if (g_bench.stopAt >= 0) ++g_bench.deaths;
    }
    g_wasDead[i] = dead;
  }
}

// A spawn point of the map: the K-th entity of that class (or of either
// player start class) in index order. Past the map's count the spots come
// round again, each time 48 units further along x, clear of the player
// before (hulls are 32 wide; along both axes a box map's grid of points
// brought one onto its centre point).
bool SpawnSpot(const std::string& cls, int k, float* at) {
  std::vector<const edict_t*> spots;
  for (int i = gpGlobals->maxClients + 1; i < gpGlobals->maxEntities; ++i) {
    const edict_t* e = g_real.pfnPEntityOfEntIndex(i);
    if (e == nullptr || e->free || e->v.classname == 0) continue;
    const char* name = gpGlobals->pStringBase + e->v.classname;
    if (cls.empty()
            ? strcmp(name, "info_player_deathmatch") == 0 || strcmp(name, "info_player_start") == 0
            : cls == name)
      spots.push_back(e);
  }
  if (spots.empty() || k < 0) return false;
  const edict_t* spot = spots[static_cast<size_t>(k) % spots.size()];
  const size_t rounds = static_cast<size_t>(k) / spots.size();
  const float shift = 48.0f * static_cast<float>(rounds);
  // As the game's spawn does: a unit above the spot.
  at[0] = spot->v.origin[0] + shift;
  at[1] = spot->v.origin[1];
  at[2] = spot->v.origin[2] + 1.0f;
  return true;
}

void ServerCommand(const std::string& text);

void EndBenchWhenDue() {
  if (g_bench.stopAt < 0 || g_level.frames < g_bench.stopAt) return;
  SetEventLogQuiet(false);
  LogEvent(
      "bench-stop frames=%d cpu=%.4f wall=%.4f players=%d packets=%ld deaths=%d "
      "level-deaths=%d entities=%d",
      g_level.frames - g_bench.startFrame, ProcessSeconds(CLOCK_PROCESS_CPUTIME_ID) - g_bench.cpu,
      ProcessSeconds(CLOCK_MONOTONIC) - g_bench.wall, CountPlayers(), g_bench.packets,
      g_bench.deaths, g_level.deaths, CountLevelEntities());
  g_bench.stopAt = -1;
  FlagAllBots();
  ServerCommand("quit");
}

void ServerCommand(const std::string& text) {
  // Queued: the engine runs it between frames, never inside this one.
  const std::string line = text + "\n";
  // The newline ends the command; without it the next queued text would be joined to this one.
  rh::EngineSlot<rh::ServerCommandFn>(&g_real, rh::kServerCommand)(line.c_str());
}

// Every player's name as the engine keeps it and as his user info says it.
void LogNames() {
  for (int i = 1; i <= gpGlobals->maxClients; ++i) {
    edict_t* e = g_real.pfnPEntityOfEntIndex(i);
    if (e == nullptr || e->free || e->pvPrivateData == nullptr || e->v.netname == 0) continue;
    std::string netname = Escaped(gpGlobals->pStringBase + e->v.netname);
    const char* info = g_real.pfnInfoKeyValue(g_real.pfnGetInfoKeyBuffer(e), "name");
    LogEvent("name ent=%d netname=%s info=%s", i, netname.c_str(), Escaped(info));
  }
}

void Perform(const Action& a) {
  const std::string who = a.words.empty() ? "" : a.words[0];
  if (a.verb == "bot") {
    MakeBot(who);
  } else if (a.verb == "info" && a.words.size() >= 3) {
    edict_t* e = PlayerNamed(who);
    if (e == nullptr) return;
    rh::EngineSlot<rh::SetClientKeyValueFn>(&g_real, rh::kSetClientKeyValue)(
        IndexOf(e), g_real.pfnGetInfoKeyBuffer(e), a.words[1].c_str(), a.words[2].c_str());
    LogEvent("info who=%s key=%s value=%s", who.c_str(), a.words[1].c_str(), a.words[2].c_str());
  } else if (a.verb == "cmd") {
    Type(PlayerNamed(who), AfterWords(a.rest, 1));
  } else if (a.verb == "stuff") {
    edict_t* e = PlayerNamed(who);
    if (e == nullptr) return;
    rh::EngineSlot<rh::StuffCommandFn>(&g_real, rh::kStuffCommand)(
        e, "%s\n", WithIndices(AfterWords(a.rest, 1)).c_str());
    LogEvent("stuff who=%s text=%s", who.c_str(), Escaped(AfterWords(a.rest, 1).c_str()));
  } else if (a.verb == "move" && a.words.size() >= 3) {
    Bot* bot = BotNamed(who);
    if (bot == nullptr) return;
    bot->forward = static_cast<float>(atof(a.words[1].c_str()));
    bot->side = static_cast<float>(atof(a.words[2].c_str()));
    if (a.words.size() >= 4) bot->yaw = static_cast<float>(atof(a.words[3].c_str()));
    if (a.words.size() >= 5) bot->turn = static_cast<float>(atof(a.words[4].c_str()));
  } else if (a.verb == "jump") {
    if (Bot* bot = BotNamed(who)) bot->tap = true;
  } else if (a.verb == "hold") {
    if (Bot* bot = BotNamed(who)) bot->hold = true;
  } else if (a.verb == "release") {
    if (Bot* bot = BotNamed(who)) bot->hold = false;
  } else if (a.verb == "set" && a.words.size() >= 3) {
    edict_t* e = PlayerNamed(who);
    if (e == nullptr) return;
    const float value = static_cast<float>(atof(a.words[2].c_str()));
    const std::string& field = a.words[1];
    if (field == "health") e->v.health = value;
    if (field == "armor") e->v.armorvalue = value;
    if (field == "class") e->v.playerclass = static_cast<int>(value);
    if (field == "team") e->v.team = static_cast<int>(value);
    if (field == "maxspeed") e->v.maxspeed = value;
  } else if (a.verb == "human") {
    if (Bot* bot = BotNamed(who)) {
      bot->e->v.flags &= ~FL_FAKECLIENT;
      bot->unflagged = true;
    }
  } else if (a.verb == "fake") {
    if (Bot* bot = BotNamed(who)) {
      bot->e->v.flags |= FL_FAKECLIENT;
      bot->unflagged = false;
    }
  } else if (a.verb == "kick") {
    // Only the leaver gets his flag back: the others still read their chat.
    if (Bot* bot = BotNamed(who)) {
      bot->e->v.flags |= FL_FAKECLIENT;
      bot->unflagged = false;
    } else if (PlayerNamed(who) == nullptr) {
      return;
    }
    ServerCommand("kick \"" + who + "\"");
  } else if (a.verb == "server") {
    if (a.rest.rfind("changelevel", 0) == 0 || a.rest == "quit") FlagAllBots();
    ServerCommand(a.rest);
  } else if (a.verb == "cvars") {
    for (const std::string& name : a.words) {
      const cvar_t* c = g_real.pfnCVarGetPointer(name.c_str());
      if (c == nullptr) {
        LogEvent("cvar name=%s missing=1", name.c_str());
      } else {
        LogEvent("cvar name=%s value=%s flags=%d", name.c_str(), Escaped(c->string), c->flags);
      }
    }
  } else if (a.verb == "bench" && !a.words.empty()) {
    g_bench.stopAt = g_level.frames + atoi(a.words[0].c_str());
    g_bench.startFrame = g_level.frames;
    g_bench.packets = 0;
    g_bench.deaths = 0;
    g_bench.cpu = ProcessSeconds(CLOCK_PROCESS_CPUTIME_ID);
    g_bench.wall = ProcessSeconds(CLOCK_MONOTONIC);
    LogEvent("bench-start frames=%s players=%d", a.words[0].c_str(), CountPlayers());
    SetEventLogQuiet(true);
  } else if (a.verb == "kill") {
    // As the engine does for a player's "kill".
    edict_t* e = PlayerNamed(who);
    if (e == nullptr || !g_haveDispatch) return;
    LogEvent("kill who=%s", who.c_str());
    reinterpret_cast<rh::ClientKillFn>(rh::Slots(&g_dispatch)[rh::kClientKill])(e);
  } else if (a.verb == "probe") {
    if (edict_t* e = PlayerNamed(who)) ProbeSetView(e);
  } else if (a.verb == "names") {
    LogNames();
  } else if (a.verb == "edicts") {
    LogEdicts(a.words.empty() ? "scene" : a.words[0].c_str());
  } else if (a.verb == "count") {
    LogEvent("count entities=%d players=%d", CountLevelEntities(), CountPlayers());
  } else if (a.verb == "mark") {
    LogEvent("mark %s", Escaped(a.rest.c_str()));
  } else if (a.verb == "buttons" && a.words.size() >= 2) {
    // The game's button bits (usercmd_t.buttons).
    constexpr unsigned short kDuck = 4, kForward = 8;
    Bot* bot = BotNamed(who);
    if (bot == nullptr) return;
    const std::string& list = a.words[1];
    bot->held =
        static_cast<unsigned short>((list.find("duck") != std::string::npos ? kDuck : 0) |
                                    (list.find("forward") != std::string::npos ? kForward : 0));
    LogEvent("buttons who=%s held=%d", who.c_str(), bot->held);
  } else if (a.verb == "unhurt") {
    g_level.unhurt = true;
    LogEvent("unhurt");
  } else if (a.verb == "place" && a.words.size() >= 2) {
    // A player on a spawn point of his own: `place NAME K [CLASS]`.
    edict_t* e = PlayerNamed(who);
    float at[3];
    if (e == nullptr ||
        !SpawnSpot(a.words.size() >= 3 ? a.words[2] : "", atoi(a.words[1].c_str()), at)) {
      LogEvent("place-missing who=%s spot=%s", who.c_str(), a.words[1].c_str());
      return;
    }
    for (int k = 0; k < 3; ++k) e->v.velocity[k] = 0.0f;
    g_real.pfnSetOrigin(e, at);
    if (!EventLogQuiet())
      LogEvent("place who=%s spot=%s at=%.0f,%.0f,%.0f", who.c_str(), a.words[1].c_str(), at[0],
               at[1], at[2]);
  } else if (a.verb == "teleport" && a.words.size() >= 4) {
    // A player put at a spot of a map of rooms, standing still there.
    edict_t* e = PlayerNamed(who);
    if (e == nullptr) return;
    float at[3];
    for (int k = 0; k < 3; ++k) {
      at[k] = static_cast<float>(atof(a.words[static_cast<size_t>(k) + 1].c_str()));
      e->v.velocity[k] = 0.0f;
    }
    g_real.pfnSetOrigin(e, at);
    LogEvent("teleport who=%s at=%.0f,%.0f,%.0f", who.c_str(), at[0], at[1], at[2]);
  } else {
    LogEvent("scene-error verb=%s", a.verb.c_str());
  }
}

bool Overlaps(const edict_t* a, const edict_t* b) {
  // Player hulls are 32 units wide and 72 high.
  return fabs(a->v.origin[0] - b->v.origin[0]) < 32.0f &&
         fabs(a->v.origin[1] - b->v.origin[1]) < 32.0f &&
         fabs(a->v.origin[2] - b->v.origin[2]) < 72.0f;
}

// Dead players and spectators pass through everyone (Counter-Strike's
// observers follow the player they watch).
constexpr int kSolidNot = 0;

edict_t* PlayerOverlapping(const edict_t* e) {
  if (e->v.solid == kSolidNot) return nullptr;
  for (int i = 1; i <= gpGlobals->maxClients; ++i) {
    edict_t* other = g_real.pfnPEntityOfEntIndex(i);
    if (other == nullptr || other == e || other->free || (other->v.flags & FL_CLIENT) == 0 ||
        other->v.solid == kSolidNot)
      continue;
    if (Overlaps(e, other)) return other;
  }
  return nullptr;
}

// The game may spawn a player into another one (a real client entering takes
// a spot a bot already holds): both are stuck for good. The bot moves to a
// spawn spot that nobody stands near.
void UnstickBot(edict_t* bot) {
  edict_t* other = PlayerOverlapping(bot);
  if (other == nullptr) return;
  for (int i = gpGlobals->maxClients + 1; i < gpGlobals->maxEntities; ++i) {
    edict_t* spot = g_real.pfnPEntityOfEntIndex(i);
    if (spot == nullptr || spot->v.classname == 0 ||
        strcmp(gpGlobals->pStringBase + spot->v.classname, "info_player_deathmatch") != 0)
      continue;
    bool taken = false;
    for (int k = 1; k <= gpGlobals->maxClients && !taken; ++k) {
      const edict_t* p = g_real.pfnPEntityOfEntIndex(k);
      if (p == nullptr || p->free || (p->v.flags & FL_CLIENT) == 0) continue;
      const float dx = p->v.origin[0] - spot->v.origin[0];
      const float dy = p->v.origin[1] - spot->v.origin[1];
      // Taken when a player stands within 128 units, height ignored. Comparing squares saves the
      // root: offsets of 100 and 60 give 13600, below 16384, so the spot is taken.
      taken = dx * dx + dy * dy < 128.0f * 128.0f;
    }
    if (taken) continue;
    const float to[3] = {spot->v.origin[0], spot->v.origin[1], spot->v.origin[2] + 1.0f};
    // Goes through the engine, which must link the entity into the world at its new place; writing
    // the origin alone would not do that.
    g_real.pfnSetOrigin(bot, to);
    LogEvent("unstick name=%s from=%s to=%.0f,%.0f,%.0f", NameOf(bot), NameOf(other), to[0], to[1],
             to[2]);
    // The first free spot will do. If none is free the bot stays where he is, and the next frame
    // tries again.
    return;
  }
}

void MoveBots() {
  const int msec = static_cast<int>(fmin(fmax(gpGlobals->frametime * 1000.0f, 1.0f), 250.0f));
  for (Bot& bot : g_bots) {
    if (bot.e == nullptr) continue;
    UnstickBot(bot.e);
    bot.yaw += bot.turn * gpGlobals->frametime;
    const float angles[3] = {bot.pitch, bot.yaw, 0};
    const unsigned short buttons =
        static_cast<unsigned short>((bot.tap || bot.hold ? IN_JUMP : 0) | bot.held);
    bot.tap = false;
    // Where a bot looks is ours to set, as for any bot.
    for (int k = 0; k < 3; ++k) bot.e->v.v_angle[k] = angles[k];
    bot.e->v.angles[1] = bot.yaw;
    rh::EngineSlot<rh::RunPlayerMoveFn>(&g_real, rh::kRunPlayerMove)(
        bot.e, angles, bot.forward, bot.side, 0, buttons, 0, static_cast<unsigned char>(msec));
  }
}

// Awaiting a real client ------------------------------------------------------------

bool HasThought(const std::string& name) {
  const edict_t* e = PlayerNamed(name);
  const int index = e != nullptr ? IndexOf(e) : 0;
  return index >= 1 && index <= kMaxEnginePlayers && g_thought[index];
}

// Counter-Strike's FL_SPECTATOR: unassigned players and the Spectator team.
constexpr int kFlagSpectator = 1 << 26;

bool IsDeadOrObserver(const edict_t* e) {
  return e->v.deadflag != 0 || e->v.iuser1 != 0 || (e->v.flags & kFlagSpectator) != 0;
}

// The game's state of a player that an `await-dead`/`await-alive` waits for.
bool HasEntered(const std::string& name);

bool InAwaitedState(const std::string& name) {
  // A client that never thinks (an HLTV proxy): its entry is all there is.
  if (g_level.awaitState == "entered") return HasEntered(name);
  const edict_t* e = PlayerNamed(name);
  if (e == nullptr) return false;
  return IsDeadOrObserver(e) == (g_level.awaitState == "dead");
}

bool HasEntered(const std::string& name) {
  for (const std::string& n : g_entered)
    if (n == name) return true;
  return false;
}

// A real client enters and moves when it will, not on the scene's clock: what
// needs him waits for his first think in the level, up to a bound, and the
// scene's later times count from the end of the wait.
void BeginAwait(const Action& a) {
  if (a.words.empty()) {
    LogEvent("scene-error verb=await");
    return;
  }
  const double bound = a.words.size() >= 2 ? atof(a.words[1].c_str()) : 30.0;
  g_level.awaiting = a.words[0];
  g_level.awaitSince = gpGlobals->time;
  g_level.awaitUntil = gpGlobals->time + bound;
  g_level.awaitState = a.verb == "await-dead"      ? "dead"
                       : a.verb == "await-alive"   ? "alive"
                       : a.verb == "await-entered" ? "entered"
                                                   : "";
}

// True while the scene is held.
bool Awaiting() {
  if (g_level.awaiting.empty()) return false;
  const std::string& name = g_level.awaiting;
  const double waited = gpGlobals->time - g_level.awaitSince;
  if (!g_level.awaitState.empty()) {
    if (InAwaitedState(name)) {
      LogEvent("await-done name=%s state=%s waited=%.2f", name.c_str(), g_level.awaitState.c_str(),
               waited);
    } else if (gpGlobals->time >= g_level.awaitUntil) {
      LogEvent("await-state-timeout name=%s state=%s waited=%.2f", name.c_str(),
               g_level.awaitState.c_str(), waited);
    } else {
      return true;
    }
  } else if (HasThought(name)) {
    LogEvent("await-done name=%s waited=%.2f", name.c_str(), waited);
  } else if (gpGlobals->time >= g_level.awaitUntil) {
    LogEvent("await-timeout name=%s entered=%d waited=%.2f", name.c_str(), HasEntered(name) ? 1 : 0,
             waited);
  } else {
    return true;
  }
  g_level.start += waited;
  g_level.nextSample = 0;
  g_level.awaiting.clear();
  return false;
}

// Game hooks ---------------------------------------------------------------------

void LogSpectatorChange(int c, const edict_t* client);

// The model in a player's user info, which the game sets as he takes a class
// (its own bots' user info reaches no plugin's ClientUserInfoChanged).
std::string g_model[kMaxEnginePlayers + 1];

void LogModelChange(int c, edict_t* e) {
  const char* model = g_real.pfnInfoKeyValue(g_real.pfnGetInfoKeyBuffer(e), "model");
  const std::string now = model != nullptr ? model : "";
  if (now == g_model[c]) return;
  g_model[c] = now;
  LogEvent("model client=%s model=%s", NameOf(e), Escaped(now.c_str()));
}

// Bots get no packets, where a real client's state is looked at: every
// player's is looked at once a frame, the game's own bots' among them.
void LogBotStates() {
  for (int i = 1; i <= gpGlobals->maxClients && i <= kMaxEnginePlayers; ++i) {
    edict_t* e = g_real.pfnPEntityOfEntIndex(i);
    if (e == nullptr || e->free || e->pvPrivateData == nullptr || e->v.netname == 0 ||
        (e->v.flags & FL_CLIENT) == 0)
      continue;
    LogSpectatorChange(i, e);
    LogModelChange(i, e);
  }
}

void OnStartFrame() {
  gpMetaGlobals->mres = MRES_IGNORED;
  ++g_level.frames;
  if (!EventLogQuiet()) LogBotStates();
  // The anchors' watch and samples are the log's work alone.
  if (!EventLogQuiet()) WatchMadeEntities();
  // Times count from the level's steady frames: some engines run a few frames
  // at once after loading, then pause before the level really runs.
  const double wall = rh::MonotonicSeconds();
  const double gameStep = gpGlobals->time - g_level.lastGame;
  const bool onTime =
      g_level.lastGame >= 0 && gameStep > 0 && gameStep < 0.25 && wall - g_level.lastWall < 0.25;
  g_level.calm = onTime ? g_level.calm + 1 : 0;
  g_level.lastGame = gpGlobals->time;
  g_level.lastWall = wall;
  if (!g_level.steady && g_level.calm >= 10) {
    g_level.steady = true;
    g_level.start = gpGlobals->time;
    g_level.nextSample = 0;
    LogEvent("steady map=%s frames=%d entities=%d waited=%.2f",
             gpGlobals->pStringBase + gpGlobals->mapname, g_level.frames, CountLevelEntities(),
             wall - g_level.activatedWall);
  }
  WatchPlayers();
  EndBenchWhenDue();
  if (g_level.steady) {
    const double now = gpGlobals->time - g_level.start;
    const int level = LevelNumber() - 1;
    if (level >= 0 && level < static_cast<int>(g_scene.size())) {
      const LevelScene& scene = g_scene[level];
      // The clock read again after each look at an await: one that ends in
      // this frame moves the level's start, and the actions after it count
      // from there.
      while (!Awaiting() && g_level.next < scene.actions.size() &&
             scene.actions[g_level.next].at <= gpGlobals->time - g_level.start) {
        const Action& action = scene.actions[g_level.next++];
        if (action.verb == "await" || action.verb == "await-dead" || action.verb == "await-alive" ||
            action.verb == "await-entered") {
          BeginAwait(action);
        } else {
          Perform(action);
        }
      }
    }
    if (now >= g_level.nextSample && !EventLogQuiet()) {
      g_level.nextSample = now + 0.5;
      LogAnchors();
    }
  }
  MoveBots();
}

void OnServerActivate(edict_t*, int, int) {
  gpMetaGlobals->mres = MRES_IGNORED;
  NoteLevelStart();
  g_level = LevelState();
  g_level.activatedWall = ProcessSeconds(CLOCK_MONOTONIC);
  g_bots.clear();
  g_made.clear();
  for (int& v : g_viewOf) v = -1;
  for (Spectator& s : g_spectator) s = Spectator();
  for (std::string& m : g_model) m.clear();
  for (bool& t : g_thought) t = false;
  for (int& d : g_wasDead) d = -1;
  g_entered.clear();
}

void OnServerActivatePost(edict_t*, int edictCount, int clientMax) {
  gpMetaGlobals->mres = MRES_IGNORED;
  const int level = LevelNumber() - 1;
  const char* map = gpGlobals->pStringBase + gpGlobals->mapname;
  // Before anyone enters: the level's own entities, and whatever a plugin made.
  LogEvent("activate map=%s edicts=%d clients=%d entities=%d", map, edictCount, clientMax,
           CountLevelEntities());
  // A mismatch is only reported; the actions are played all the same.
  if (level < static_cast<int>(g_scene.size()) && g_scene[level].map != map)
    LogEvent("scene-mismatch expected=%s", g_scene[level].map.c_str());
}

void OnServerDeactivate() {
  gpMetaGlobals->mres = MRES_IGNORED;
  FlagAllBots();
  LogEvent("event deactivate anchors-alive=%zu", g_made.size());
}

qboolean OnClientConnect(edict_t* e, const char* name, const char*, char*) {
  gpMetaGlobals->mres = MRES_IGNORED;
  LogEvent("event connect ent=%d name=%s", IndexOf(e), Escaped(name));
  // Not used by Metamod, because the result above is MRES_IGNORED: the game decides who may
  // connect.
  return 1;
}

// The player's spawn, inside ClientPutInServer, made him one that takes
// damage: another player spawning into him within this frame would kill him.
void OnClientPutInServerPost(edict_t* e) {
  gpMetaGlobals->mres = MRES_IGNORED;
  if (g_level.unhurt && IsPlayer(e)) rh::TakeDamage(e->v) = 0.0f;
}

void OnClientPutInServer(edict_t* e) {
  gpMetaGlobals->mres = MRES_IGNORED;
  // The flags tell the game's bots (FL_FAKECLIENT) and a proxy apart.
  LogEvent("event putin ent=%d flags=%d name=%s", IndexOf(e), e->v.flags, NameOf(e));
  g_entered.emplace_back(NameOf(e));
}

// A client's think runs when the engine takes his movement commands: the
// first one says he really is in the level.
void OnPlayerPostThink(edict_t* e) {
  gpMetaGlobals->mres = MRES_IGNORED;
  const int c = IndexOf(e);
  if (c < 1 || c > kMaxEnginePlayers || g_thought[c]) return;
  g_thought[c] = true;
  LogEvent("first-think ent=%d name=%s", c, NameOf(e));
}

void OnClientDisconnect(edict_t* e) {
  gpMetaGlobals->mres = MRES_IGNORED;
  LogEvent("event disconnect ent=%d name=%s", IndexOf(e), NameOf(e));
  // The slot's next player is logged from his first state on.
  const int c = IndexOf(e);
  if (c >= 1 && c <= kMaxEnginePlayers) {
    g_spectator[c] = Spectator();
    g_model[c].clear();
  }
  for (size_t i = 0; i < g_bots.size(); ++i) {
    if (g_bots[i].e == e) {
      g_bots.erase(g_bots.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
}

void OnClientUserInfoChanged(edict_t* e, char* info) {
  gpMetaGlobals->mres = MRES_IGNORED;
  LogEvent("event userinfo ent=%d info=%s", IndexOf(e), Escaped(info));
}

void LogSpectatorChange(int c, const edict_t* client) {
  const Spectator now = {client->v.iuser1, client->v.iuser2, client->v.deadflag,
                         (client->v.flags & kFlagSpectator) != 0 ? 1 : 0};
  Spectator& was = g_spectator[c];
  if (now.iuser1 == was.iuser1 && now.iuser2 == was.iuser2 && now.deadflag == was.deadflag &&
      now.spectatorFlag == was.spectatorFlag)
    return;
  was = now;
  LogEvent("spectator client=%s iuser1=%d iuser2=%d dead=%d flag=%d health=%.0f flags=%d ent=%d",
           NameOf(client), now.iuser1, now.iuser2, now.deadflag, now.spectatorFlag,
           client->v.health, client->v.flags, c);
}

// The engine names the view entity it builds the client's packet from.
void OnSetupVisibility(edict_t* view, edict_t* client, unsigned char**, unsigned char**) {
  gpMetaGlobals->mres = MRES_IGNORED;
  ++g_bench.packets;
  const int c = IndexOf(client);
  if (c < 1 || c > kMaxEnginePlayers) return;
  LogSpectatorChange(c, client);
  const int v = view != nullptr ? IndexOf(view) : c;
  if (g_viewOf[c] == v) return;
  g_viewOf[c] = v;
  const edict_t* owner = view != nullptr && v != c ? view->v.owner : nullptr;
  LogEvent("viewent client=%s view=%d owner=%s", NameOf(client), v,
           owner != nullptr ? NameOf(owner) : "-");
}

int GetEntityApi2(DLL_FUNCTIONS* table, int* version) {
  if (!rh::AcceptTable(table, version)) return 0;
  table->pfnStartFrame = OnStartFrame;
  table->pfnServerActivate = OnServerActivate;
  table->pfnServerDeactivate = OnServerDeactivate;
  table->pfnClientConnect = OnClientConnect;
  table->pfnClientPutInServer = OnClientPutInServer;
  table->pfnClientDisconnect = OnClientDisconnect;
  table->pfnClientUserInfoChanged = OnClientUserInfoChanged;
  table->pfnPlayerPostThink = OnPlayerPostThink;
  rh::Slots(table)[rh::kSetupVisibility] = reinterpret_cast<void*>(OnSetupVisibility);
  return 1;
}

int GetEntityApi2Post(DLL_FUNCTIONS* table, int* version) {
  if (!rh::AcceptTable(table, version)) return 0;
  table->pfnServerActivate = OnServerActivatePost;
  table->pfnClientPutInServer = OnClientPutInServerPost;
  return 1;
}

int GetEngineFunctionsPost(enginefuncs_t* table, int*) {
  if (table == nullptr) return 0;
  table->pfnSetView = OnSetViewPost;
  return 1;
}

// Covers the game's calls only. Plugins call through the shared table, where GiveFnptrsToDll puts
// the Inject functions.
int GetEngineFunctions(enginefuncs_t* table, int*) {
  if (table == nullptr) return 0;
  table->pfnCmd_Argc = HookArgc;
  table->pfnCmd_Argv = HookArgv;
  table->pfnCmd_Args = HookArgs;
  return 1;
}

int IndexOfEdict(const edict_t* e) {
  return g_real.pfnIndexOfEdict(e);
}

// Metamod's dispatch table is what the engine calls: asking Metamod's own
// library for it lets a scene call the game as the engine would.
void FindDispatch() {
  const char* host = rh::ModuleFileOf(reinterpret_cast<void*>(g_real.pfnCVarRegister));
  if (host == nullptr) {
    LogEvent("dispatch-missing reason=dladdr");
    return;
  }
  auto get = reinterpret_cast<GetEntityApi2Fn>(rh::SymbolOfLoaded(host, "GetEntityAPI2"));
  int version = INTERFACE_VERSION;
  memset(&g_dispatch, 0, sizeof g_dispatch);
  g_haveDispatch =
      get != nullptr && get(&g_dispatch, &version) != 0 && g_dispatch.pfnClientCommand != nullptr;
  LogEvent("dispatch host=%s found=%d", host, g_haveDispatch ? 1 : 0);
}

}  // namespace

RH_EXPORT void KAZ_ENGINE_CALL GiveFnptrsToDll(enginefuncs_t* engine, globalvars_t* globals) {
  g_shared = engine;
  memcpy(&g_real, engine, sizeof g_real);
  gpGlobals = globals;
  SetLogClock(globals);
  SetIndexFunction(IndexOfEdict);
  // Every plugin after us calls through this same table.
  engine->pfnSetView = SetViewLogged;
  engine->pfnMessageBegin = MessageBeginLogged;
  engine->pfnMessageEnd = MessageEndLogged;
  engine->pfnWriteByte = WriteByteLogged;
  engine->pfnWriteShort = WriteShortLogged;
  engine->pfnWriteString = WriteStringLogged;
  engine->pfnCreateNamedEntity = CreateNamedEntityLogged;
  engine->pfnPrecacheModel = PrecacheModelLogged;
  engine->pfnCmd_Argc = InjectArgc;
  engine->pfnCmd_Argv = InjectArgv;
  engine->pfnCmd_Args = InjectArgs;
  void** slots = rh::Slots(engine);
  slots[rh::kWriteChar] = reinterpret_cast<void*>(WriteCharLogged);
  slots[rh::kWriteLong] = reinterpret_cast<void*>(WriteLongLogged);
  slots[rh::kWriteAngle] = reinterpret_cast<void*>(WriteAngleLogged);
  slots[rh::kWriteCoord] = reinterpret_cast<void*>(WriteCoordLogged);
  slots[rh::kWriteEntity] = reinterpret_cast<void*>(WriteEntityLogged);
}

RH_EXPORT int Meta_Query(const char*, plugin_info_t** info, mutil_funcs_t* util) {
  *info = &g_info;
  g_util = util;
  return 1;
}

RH_EXPORT int Meta_Attach(PLUG_LOADTIME, META_FUNCTIONS* functions, meta_globals_t* globals,
                          gamedll_funcs_t*) {
  gpMetaGlobals = globals;
  OpenEventLog();
  LogEvent("attach driver");
  // The game folder as the engine hands it to plugins (slot 99).
  char folder[512] = "";
  g_real.pfnGetGameDir(folder);
  folder[sizeof folder - 1] = '\0';
  LogEvent("gamedir text=%s", folder);
  LoadScene();
  FindDispatch();
  memset(functions, 0, sizeof *functions);
  functions->pfnGetEntityAPI2 = GetEntityApi2;
  functions->pfnGetEntityAPI2_Post = GetEntityApi2Post;
  functions->pfnGetEngineFunctions = GetEngineFunctions;
  functions->pfnGetEngineFunctions_Post = GetEngineFunctionsPost;
  return 1;
}

RH_EXPORT int Meta_Detach(PLUG_LOADTIME, PL_UNLOAD_REASON) {
  if (g_shared != nullptr) memcpy(g_shared, &g_real, sizeof g_real);
  LogEvent("detach driver");
  CloseEventLog();
  return 1;
}
