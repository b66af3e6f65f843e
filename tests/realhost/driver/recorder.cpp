// The recorder: a Metamod plugin of the real-server tests, listed after
// kaz_mm, so its post hooks see the final answer of each hook. It logs what
// each real client's packet carries (players and anchors, and whether an
// anchor goes without its model) whenever that changes, and the commands the
// game itself receives.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/realhost/driver/event_log.h"
#include "tests/realhost/driver/extra_slots.h"
#include "tests/realhost/driver/host_os.h"

namespace {

enginefuncs_t* g_engine = nullptr;
globalvars_t* gpGlobals = nullptr;
meta_globals_t* gpMetaGlobals = nullptr;

plugin_info_t g_info = {META_INTERFACE_VERSION,
                        "kaz realhost recorder",
                        "1.0",
                        "2026",
                        "kaz_mm tests",
                        "-",
                        "KAZ_RH_REC",
                        PT_STARTUP,
                        PT_NEVER};

struct Packet {
  int client = 0;
  std::string sent;
  std::string view;  // whose anchor the packet is built from ("-": his own eyes), the game's
                     // spectator mode
};
Packet g_open;
// What was last logged for each client, by entity index; players start at 1, so slot 0 stays
// unused.
std::string g_last[kMaxEnginePlayers + 1];

void Flush() {
  if (g_open.client >= 1 && g_open.client <= kMaxEnginePlayers &&
      g_last[g_open.client] != g_open.sent + g_open.view) {
    g_last[g_open.client] = g_open.sent + g_open.view;
    edict_t* client = g_engine->pfnPEntityOfEntIndex(g_open.client);
    LogEvent("packet client=%s %s sent=%s", NameOf(client), g_open.view.c_str(),
             g_open.sent.c_str());
  }
  g_open = Packet();
}

// Maps of rooms ------------------------------------------------------------------
// Which of the map's sprites each real client's packet holds, logged as it
// changes, and where each sprite stands, at the level's start: the checks
// tell the rooms apart by their boxes. The map's sprites have the anchors'
// model; their class tells them apart.
struct MapSprites {
  int client = 0;
  std::string view;
  std::string sent;
};
MapSprites g_sprites;
std::string g_lastSprites[kMaxEnginePlayers + 1];

bool IsMapSprite(const edict_t* e) {
  return e->v.classname != 0 && strcmp(gpGlobals->pStringBase + e->v.classname, "env_sprite") == 0;
}

void FlushSprites() {
  const int c = g_sprites.client;
  if (c >= 1 && c <= kMaxEnginePlayers && g_lastSprites[c] != g_sprites.view + g_sprites.sent) {
    g_lastSprites[c] = g_sprites.view + g_sprites.sent;
    LogEvent("packet-sprites client=%s %s sprites=%s", NameOf(g_engine->pfnPEntityOfEntIndex(c)),
             g_sprites.view.c_str(), g_sprites.sent.c_str());
  }
  g_sprites = MapSprites();
}

void NoteSprite(int e) {
  g_sprites.sent += (g_sprites.sent.empty() ? "" : ",") + std::to_string(e);
}

void LogMapSprites() {
  for (std::string& s : g_lastSprites) s.clear();
  g_sprites = MapSprites();
  for (int i = gpGlobals->maxClients + 1; i < gpGlobals->maxEntities; ++i) {
    const edict_t* e = g_engine->pfnPEntityOfEntIndex(i);
    if (e == nullptr || e->free || !IsMapSprite(e)) continue;
    LogEvent("map-sprite ent=%d at=%.0f,%.0f,%.0f", i, e->v.origin[0], e->v.origin[1],
             e->v.origin[2]);
  }
}

// Anchors at the eyes (only where the runner asks for it: KAZ_RH_EYES=1) ------------
// The recorder's think hook comes after kaz_mm's: every player's anchor must
// stand at his eyes, his origin plus his view offset as they are at that
// think, whatever he does. Each think is compared; per player a line every
// half second sums them up (thinks, largest deviation, the spans of his
// view offset and his position).
struct Eyes {
  int thinks = 0;
  double worst = 0;
  float lo[4] = {1e9f, 1e9f, 1e9f, 1e9f};  // x, y, z, view offset z
  float hi[4] = {-1e9f, -1e9f, -1e9f, -1e9f};
  double due = 0;
};
Eyes g_eyes[kMaxEnginePlayers + 1];
bool g_eyesOn = false;

const edict_t* AnchorOf(const edict_t* player) {
  for (int i = gpGlobals->maxClients + 1; i < gpGlobals->maxEntities; ++i) {
    const edict_t* e = g_engine->pfnPEntityOfEntIndex(i);
    if (e != nullptr && !e->free && e->v.owner == player && e->v.classname != 0 &&
        strcmp(gpGlobals->pStringBase + e->v.classname, "func_wall") == 0 &&
        (e->v.flags & FL_KILLME) == 0)
      return e;
  }
  return nullptr;
}

void OnPlayerPostThinkPost(edict_t* player) {
  gpMetaGlobals->mres = MRES_IGNORED;
  const int i = IndexOf(player);
  if (!g_eyesOn || i < 1 || i > kMaxEnginePlayers) return;
  const edict_t* anchor = AnchorOf(player);
  if (anchor == nullptr) return;
  Eyes& s = g_eyes[i];
  const float now[4] = {player->v.origin[0], player->v.origin[1], player->v.origin[2],
                        player->v.view_ofs[2]};
  for (int k = 0; k < 3; ++k) {
    const float eye = player->v.origin[k] + player->v.view_ofs[k];
    s.worst = fmax(s.worst, fabs(anchor->v.origin[k] - eye));
  }
  for (int k = 0; k < 4; ++k) {
    s.lo[k] = fminf(s.lo[k], now[k]);
    s.hi[k] = fmaxf(s.hi[k], now[k]);
  }
  ++s.thinks;
  if (gpGlobals->time < s.due) return;
  LogEvent("eyes owner=%s thinks=%d worst=%.3f x=%.0f,%.0f y=%.0f,%.0f z=%.0f,%.0f ofs=%.0f,%.0f",
           NameOf(player), s.thinks, s.worst, s.lo[0], s.hi[0], s.lo[1], s.hi[1], s.lo[2], s.hi[2],
           s.lo[3], s.hi[3]);
  s = Eyes();
  s.due = gpGlobals->time + 0.5;
}

// The packet probe (only where the runner asks for it: KAZ_RH_PROBE=1) ----------
// What the engine does as it builds a client's packet, seen from the final
// answers: one line per pass (a SetupVisibility and the AddToFullPack calls
// after it) with whether each call's entity state lies at the pass's first
// one plus one entity state per nonzero answer so far, the order the
// entities are asked in, which are offered and which not, and where the
// engine stops. Passes out of the ordinary, and one pass a client a level,
// are logged call by call too.
constexpr long kStateSize = static_cast<long>(sizeof(entity_state_t));
struct ProbePass {
  int client = 0;  // SetupVisibility's
  int view = 0;    // its view entity's index
  bool open = false;
  bool any = false;
  const char* base = nullptr;
  const char* previous = nullptr;
  int calls = 0, sent = 0;
  int badCalls = 0, badFirst = -1;
  long badOffset = 0;
  int backs = 0;
  long backJump = 0;
  int lastE = 0, disorder = 0, firstE = -1;
  int hostOther = 0, edictOff = 0, freeOffered = 0, selfOffered = 0;
  int afterFull = 0;  // calls made once 256 entities were in
  int modelless = 0;  // offered entities (not players) with no model
  // The view entity as the packet holds it (its slot, -1: not in it), and
  // where its owner's eyes are as the packet is built.
  int viewSlot = -1, viewModel = -1;
  float viewAt[3] = {0, 0, 0};
  std::string playersSent;
  char owner[64] = "-";
  char eyes[64] = "-";
  int lastAnswer = 0;
  std::string players;  // the players offered, by index
  std::string raw;
  std::vector<unsigned char> offered;
};
ProbePass g_probe;
bool g_probeOn = false;
int g_probeSetups = 0;                     // SetupVisibility calls since the last StartFrame
int g_probePasses[kMaxEnginePlayers + 1];  // passes logged per client this level
const char* g_probeLastBase[kMaxEnginePlayers + 1];
int g_probeOrphans = 0;  // calls with no SetupVisibility for their host

const edict_t* EdictAt(int i) {
  const edict_t* world = g_engine->pfnPEntityOfEntIndex(0);
  return world + i;
}

void ProbeClose() {
  ProbePass& p = g_probe;
  if (!p.open) return;
  p.open = false;
  const int c = p.client >= 1 && p.client <= kMaxEnginePlayers ? p.client : 0;
  // The edicts not offered: free ones, players, others in use.
  int notFree = 0, notPlayers = 0, notUsed = 0, highest = 0, skippedModel = 0;
  std::string notUsedList;
  // (An edict the engine never used is zeroed: not free, no class.)
  for (int i = 1; i < gpGlobals->maxEntities; ++i)
    if (!EdictAt(i)->free && EdictAt(i)->v.classname != 0) highest = i;
  for (int i = 1; i <= highest; ++i) {
    if (i < static_cast<int>(p.offered.size()) && p.offered[i]) continue;
    const edict_t* e = EdictAt(i);
    if (e->free) {
      ++notFree;
    } else if (i <= gpGlobals->maxClients) {
      ++notPlayers;
    } else {
      ++notUsed;
      if (i < p.lastE && e->v.modelindex != 0) ++skippedModel;
      if (notUsed <= 8) {
        char item[80];
        snprintf(item, sizeof item, "%s%d/%s/m%d/f%d", notUsedList.empty() ? "" : ",", i,
                 e->v.classname != 0 ? gpGlobals->pStringBase + e->v.classname : "-",
                 e->v.modelindex, e->v.flags);
        notUsedList += item;
      }
    }
  }
  const long baseStep = c != 0 && g_probeLastBase[c] != nullptr && p.base != nullptr
                            ? p.base - g_probeLastBase[c]
                            : 0;
  if (c != 0 && p.base != nullptr) g_probeLastBase[c] = p.base;
  const bool odd = p.badCalls != 0 || p.backs != 0 || p.disorder != 0 || p.hostOther != 0 ||
                   p.edictOff != 0 || !p.any;
  LogEvent(
      "probe-view client=%s view=%d owner=%s sent=%d last=%d vslot=%d vmodel=%d "
      "vat=%.1f,%.1f,%.1f eyes=%s players=%s",
      NameOf(EdictAt(p.client)), p.view, p.owner, p.sent, p.lastE, p.viewSlot, p.viewModel,
      p.viewAt[0], p.viewAt[1], p.viewAt[2], p.eyes,
      p.playersSent.empty() ? "-" : p.playersSent.c_str());
  LogEvent(
      "probe-pass client=%d view=%d calls=%d sent=%d rule=%s bad=%d badfirst=%d "
      "badoff=%ld backs=%d backjump=%ld first=%d last=%d disorder=%d hostother=%d "
      "edictoff=%d free=%d self=%d players=%s afterfull=%d lastanswer=%d highest=%d "
      "notfree=%d notplayers=%d notused=%d notusedlist=%s basestep=%ld setups=%d skipm=%d "
      "offm0=%d",
      p.client, p.view, p.calls, p.sent, p.badCalls == 0 ? "ok" : "BAD", p.badCalls, p.badFirst,
      p.badOffset, p.backs, p.backJump, p.firstE, p.lastE, p.disorder, p.hostOther, p.edictOff,
      p.freeOffered, p.selfOffered, p.players.empty() ? "-" : p.players.c_str(), p.afterFull,
      p.lastAnswer, highest, notFree, notPlayers, notUsed,
      notUsedList.empty() ? "-" : notUsedList.c_str(), baseStep, g_probeSetups, skippedModel,
      p.modelless);
  if (c != 0 && (odd || (gpGlobals->time > 4.0 && g_probePasses[c]++ == 0))) {
    // One line per call: e, the state's offset from the base in entity
    // states (and bytes beyond), the final answer.
    size_t at = 0;
    while (at < p.raw.size()) {
      const size_t cut = at + 6000 < p.raw.size() ? p.raw.rfind(' ', at + 6000) : p.raw.size();
      LogEvent("probe-calls client=%d %s", p.client, p.raw.substr(at, cut - at).c_str());
      at = cut + 1;
    }
  }
}

void ProbeSetup(edict_t* view, edict_t* client) {
  ProbeClose();
  ++g_probeSetups;
  g_probe = ProbePass();
  g_probe.open = true;
  g_probe.client = IndexOf(client);
  g_probe.view = view != nullptr ? IndexOf(view) : -1;
  g_probe.offered.assign(gpGlobals->maxEntities + 1, 0);
  // The view entity's owner's eyes as the packet is built, beside where the
  // packet puts the view entity.
  const edict_t* owner = view != nullptr && view != client && !view->free ? view->v.owner : nullptr;
  if (owner != nullptr) {
    snprintf(g_probe.owner, sizeof g_probe.owner, "%s", NameOf(owner));
    snprintf(g_probe.eyes, sizeof g_probe.eyes, "%.1f,%.1f,%.1f",
             owner->v.origin[0] + owner->v.view_ofs[0], owner->v.origin[1] + owner->v.view_ofs[1],
             owner->v.origin[2] + owner->v.view_ofs[2]);
  }
}

void ProbeCall(entity_state_t* state, int e, edict_t* ent, edict_t* host, int answer) {
  if (!g_probe.open) {
    ++g_probeOrphans;
    LogEvent("probe-orphan host=%d e=%d", IndexOf(host), e);
    return;
  }
  ProbePass& p = g_probe;
  const char* at = reinterpret_cast<const char*>(state);
  if (p.base == nullptr) p.base = at;
  const long offset = at - p.base;
  if (offset != kStateSize * p.sent) {
    if (p.badCalls++ == 0) {
      p.badFirst = p.calls;
      p.badOffset = offset - kStateSize * p.sent;
    }
  }
  if (p.previous != nullptr && at < p.previous) {
    ++p.backs;
    p.backJump = p.previous - at;
  }
  p.previous = at;
  if (p.firstE < 0) p.firstE = e;
  if (p.any && e <= p.lastE) ++p.disorder;
  p.lastE = e;
  p.any = true;
  if (IndexOf(host) != p.client) ++p.hostOther;
  if (ent != EdictAt(e)) ++p.edictOff;
  if (ent != nullptr && ent->free) ++p.freeOffered;
  if (e == p.client) ++p.selfOffered;
  if (e > gpGlobals->maxClients && ent != nullptr && ent->v.modelindex == 0) ++p.modelless;
  if (e >= 1 && e <= gpGlobals->maxClients)
    p.players += (p.players.empty() ? "" : ",") + std::to_string(e);
  if (e >= 0 && e < static_cast<int>(p.offered.size())) p.offered[e] = 1;
  if (p.sent >= 256) ++p.afterFull;
  if (answer != 0 && e >= 1 && e <= gpGlobals->maxClients)
    p.playersSent += (p.playersSent.empty() ? "" : ",") + std::string(NameOf(ent));
  if (answer != 0 && e == p.view && e > gpGlobals->maxClients) {
    p.viewSlot = static_cast<int>(offset / kStateSize);
    p.viewModel = state->modelindex;
    for (int k = 0; k < 3; ++k) p.viewAt[k] = state->origin[k];
  }
  char item[64];
  snprintf(item, sizeof item, "%s%d:%ld%s:%d", p.raw.empty() ? "" : " ", e, offset / kStateSize,
           offset % kStateSize != 0 ? "+" : "", answer != 0 ? 1 : 0);
  p.raw += item;
  ++p.calls;
  p.lastAnswer = answer;
  if (answer != 0) ++p.sent;
}

// --------------------------------------------------------------------------------

bool IsAnchorClass(const edict_t* e) {
  return e->v.classname != 0 && strcmp(gpGlobals->pStringBase + e->v.classname, "func_wall") == 0;
}

void OnSetupVisibility(edict_t* view, edict_t* client, unsigned char**, unsigned char**) {
  gpMetaGlobals->mres = MRES_IGNORED;
  if (g_probeOn) ProbeSetup(view, client);
  Flush();
  g_open.client = IndexOf(client);
  const edict_t* owner = view != nullptr && view != client ? view->v.owner : nullptr;
  g_open.view = std::string("view=") + (owner != nullptr ? NameOf(owner) : "-") +
                " mode=" + std::to_string(client->v.iuser1);
  FlushSprites();
  g_sprites.client = g_open.client;
  g_sprites.view = g_open.view;
}

// A plugin after kaz_mm that leaves a player out of a client's packets once
// every other post hook has answered (only where the runner asks for it:
// KAZ_RH_HIDE_AFTER="CLIENT PLAYER LEVEL..."): kaz_mm saw him sent, the
// engine's packet does not hold him.
struct HideAfter {
  std::string client, player;
  bool on = false;  // in this level
  int hidden = 0;   // answers turned to 0 this level
} g_hideAfter;

void LearnHideAfter() {
  g_hideAfter = HideAfter();
  const char* text = getenv("KAZ_RH_HIDE_AFTER");
  if (text == nullptr) return;
  char client[32], player[32];
  int offset = 0;
  if (sscanf(text, "%31s %31s%n", client, player, &offset) != 2) return;
  g_hideAfter.client = client;
  g_hideAfter.player = player;
  for (const char* at = text + offset; *at != '\0';) {
    char* end = nullptr;
    const long level = strtol(at, &end, 10);
    if (end == at) break;
    if (level == LevelNumber()) g_hideAfter.on = true;
    at = end;
  }
}

bool HiddenAfter(const edict_t* ent, const edict_t* host, int player) {
  return g_hideAfter.on && player && g_hideAfter.player == NameOf(ent) &&
         g_hideAfter.client == NameOf(host);
}

int OnAddToFullPackPost(entity_state_t* state, int e, edict_t* ent, edict_t* host, int, int player,
                        unsigned char*) {
  gpMetaGlobals->mres = MRES_IGNORED;
  int answer = gpMetaGlobals->status == MRES_OVERRIDE
                   ? *static_cast<int*>(gpMetaGlobals->override_ret)
                   : *static_cast<int*>(gpMetaGlobals->orig_ret);
  if (answer != 0 && HiddenAfter(ent, host, player)) {
    if (g_hideAfter.hidden++ == 0)
      LogEvent("hidden-after client=%s player=%s", g_hideAfter.client.c_str(),
               g_hideAfter.player.c_str());
    gpMetaGlobals->mres = MRES_OVERRIDE;
    answer = 0;
  }
  if (g_probeOn) ProbeCall(state, e, ent, host, answer);
  if (answer == 0 || ent == nullptr || IndexOf(host) != g_open.client) return 0;
  if (!player && IsMapSprite(ent)) NoteSprite(e);
  if (!player && !IsAnchorClass(ent)) return 0;
  char item[48];
  if (player) {
    snprintf(item, sizeof item, "%s%s", g_open.sent.empty() ? "" : ",", NameOf(ent));
  } else {
    snprintf(item, sizeof item, "%sanchor:%s:model=%d:eflags=%d", g_open.sent.empty() ? "" : ",",
             ent->v.owner != nullptr ? NameOf(ent->v.owner) : "-", state->modelindex,
             state->eflags);
  }
  g_open.sent += item;
  return 0;
}

void OnStartFrame() {
  gpMetaGlobals->mres = MRES_IGNORED;
  if (g_probeOn) {
    ProbeClose();
    g_probeSetups = 0;
  }
  Flush();
  FlushSprites();
}

void OnServerActivate(edict_t*, int, int) {
  gpMetaGlobals->mres = MRES_IGNORED;
  NoteLevelStart();
  g_open = Packet();
  for (std::string& s : g_last) s.clear();
  LogMapSprites();
  for (Eyes& e : g_eyes) e = Eyes();
  g_eyesOn = getenv("KAZ_RH_EYES") != nullptr && strcmp(getenv("KAZ_RH_EYES"), "1") == 0;
  LearnHideAfter();
  g_probeOn = getenv("KAZ_RH_PROBE") != nullptr && strcmp(getenv("KAZ_RH_PROBE"), "1") == 0;
  g_probe = ProbePass();
  for (int& n : g_probePasses) n = 0;
  for (const char*& b : g_probeLastBase) b = nullptr;
}

// Only what no plugin before us kept from the game.
void OnClientCommand(edict_t* who) {
  gpMetaGlobals->mres = MRES_IGNORED;
  if (gpMetaGlobals->status == MRES_SUPERCEDE) return;
  std::string line = g_engine->pfnCmd_Argv(0);
  // Argument 0 is the command word and pfnCmd_Args the rest, so "say a b" is rebuilt from "say"
  // and "a b". A bare command gets no trailing space.
  if (g_engine->pfnCmd_Argc() > 1) line = line + " " + g_engine->pfnCmd_Args();
  LogEvent("game-command who=%s text=%s", NameOf(who), Escaped(line.c_str()));
}

int GetEntityApi2(DLL_FUNCTIONS* table, int* version) {
  if (!rh::AcceptTable(table, version)) return 0;
  table->pfnStartFrame = OnStartFrame;
  table->pfnServerActivate = OnServerActivate;
  table->pfnClientCommand = OnClientCommand;
  // Hooked before the game runs, so the packet is open when the first entity is offered for it.
  rh::Slots(table)[rh::kSetupVisibility] = reinterpret_cast<void*>(OnSetupVisibility);
  return 1;
}

int GetEntityApi2Post(DLL_FUNCTIONS* table, int* version) {
  if (!rh::AcceptTable(table, version)) return 0;
  table->pfnAddToFullPack = OnAddToFullPackPost;
  table->pfnPlayerPostThink = OnPlayerPostThinkPost;
  return 1;
}

// The game's messages the checks read, which reach plugins only through
// engine hooks: its TextMsg (the destination, then its texts) and Counter-
// Strike's TeamInfo (the player's index, then his team's name, what the HUD's
// team stands for). Their ids differ by game library: looked up by name.
mutil_funcs_t* g_util = nullptr;
int g_textMsgId = -1;
int g_teamInfoId = -1;
struct GameMessage {
  int type = -1;  // g_textMsgId or g_teamInfoId while one is open
  int firstByte = -1;
  std::string to, texts;
} g_gameMessage;

int LookedUp(int& id, const char* name) {
  if (id <= 0 && g_util != nullptr) id = g_util->pfnGetUserMsgID(&g_info, name, nullptr);
  return id;
}

void OnMessageBegin(int, int type, const float*, edict_t* to) {
  gpMetaGlobals->mres = MRES_IGNORED;
  g_gameMessage = GameMessage();
  if (type > 0 &&
      (type == LookedUp(g_textMsgId, "TextMsg") || type == LookedUp(g_teamInfoId, "TeamInfo"))) {
    g_gameMessage.type = type;
    g_gameMessage.to = to != nullptr ? NameOf(to) : "-";
  }
}

void OnWriteByte(int value) {
  gpMetaGlobals->mres = MRES_IGNORED;
  if (g_gameMessage.type > 0 && g_gameMessage.firstByte < 0) g_gameMessage.firstByte = value;
}

void OnWriteString(const char* text) {
  gpMetaGlobals->mres = MRES_IGNORED;
  if (g_gameMessage.type <= 0 || text == nullptr) return;
  if (!g_gameMessage.texts.empty()) g_gameMessage.texts += "|";
  g_gameMessage.texts += text;
}

void OnMessageEnd() {
  gpMetaGlobals->mres = MRES_IGNORED;
  const GameMessage m = g_gameMessage;
  g_gameMessage = GameMessage();
  if (m.type <= 0) return;
  if (m.type == g_textMsgId) {
    LogEvent("game-text to=%s dest=%d id=%d text=%s", m.to.c_str(), m.firstByte, g_textMsgId,
             Escaped(m.texts.c_str()));
  } else if (m.type == g_teamInfoId && m.firstByte > 0) {
    edict_t* player = g_engine->pfnPEntityOfEntIndex(m.firstByte);
    LogEvent("game-team to=%s player=%s team=%s", m.to.c_str(),
             player != nullptr ? NameOf(player) : "-", Escaped(m.texts.c_str()));
  }
}

int GetEngineFunctions(enginefuncs_t* table, int*) {
  if (table == nullptr) return 0;
  table->pfnMessageBegin = OnMessageBegin;
  table->pfnWriteByte = OnWriteByte;
  table->pfnWriteString = OnWriteString;
  table->pfnMessageEnd = OnMessageEnd;
  return 1;
}

int IndexOfEdict(const edict_t* e) {
  return g_engine->pfnIndexOfEdict(e);
}

}  // namespace

RH_EXPORT void KAZ_ENGINE_CALL GiveFnptrsToDll(enginefuncs_t* engine, globalvars_t* globals) {
  g_engine = engine;
  gpGlobals = globals;
  SetLogClock(globals);
  SetIndexFunction(IndexOfEdict);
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
  memset(functions, 0, sizeof *functions);
  functions->pfnGetEntityAPI2 = GetEntityApi2;
  functions->pfnGetEntityAPI2_Post = GetEntityApi2Post;
  functions->pfnGetEngineFunctions = GetEngineFunctions;
  return 1;
}

RH_EXPORT int Meta_Detach(PLUG_LOADTIME, PL_UNLOAD_REASON) {
  CloseEventLog();
  return 1;
}
