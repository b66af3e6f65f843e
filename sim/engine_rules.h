// Every rule in which HLDS and Xash3D differ, one place each, named after
// the engine behaviour it stands for. The simulation asks these and nothing
// else about its engine; where the engines' sources leave a doubt, the rule
// is the stricter of the two readings.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sim/engine_kind.h"

namespace sim::rules {

// Level change: after ServerDeactivate HLDS gives ClientDisconnect to every
// client whose player had entered the game; Xash3D gives none. (Bots are
// dropped with ClientDisconnect before ServerDeactivate on both.)
inline bool DisconnectsEnteredHumansAtLevelEnd(EngineKind e) {
  return e == EngineKind::Hlds;
}

// Reconnect at a level start: HLDS does not hand the user info to the game
// again (ClientConnect, ClientPutInServer only); Xash3D calls
// ClientUserInfoChanged before ClientConnect and again about a second later.
inline bool HandsUserInfoOverAtReconnect(EngineKind e) {
  return e == EngineKind::Xash3d;
}
constexpr float kXash3dLateUserInfoSeconds = 1.0f;

// Whenever anyone connects (a first connect or a reconnect at a level
// start), Xash3D hands every other connected player's user info to the game
// again (ClientUserInfoChanged for each); HLDS hands over only the
// newcomer's, and only at a first connect.
inline bool HandsEveryonesUserInfoOverWhenAnyoneConnects(EngineKind e) {
  return e == EngineKind::Xash3d;
}

// A client who leaves before he entered the game: HLDS calls no
// ClientDisconnect (only clients that entered get it); Xash3D does.
inline bool DisconnectsClientsThatNeverEntered(EngineKind e) {
  return e == EngineKind::Xash3d;
}

// The view entity: HLDS keeps it until the next pfnSetView for that client,
// across a level change, a drop and the next connect to the slot; Xash3D
// resets it to the client himself at every level start and connect.
inline bool KeepsViewEntityAcrossLevelsAndDrops(EngineKind e) {
  return e == EngineKind::Hlds;
}

// An entity created with every edict in use ends the whole server on both
// engines, each with its own words (seen on the kit: ReHLDS "FATAL ERROR
// (shutting down): ED_Alloc_internal: no free edicts", Xash3D "Host_Error:
// SV_AllocEdict: no free edicts (max is 1200)").
inline std::string NoFreeEdictsError(EngineKind e, int maxEntities) {
  if (e == EngineKind::Xash3d) {
    return "SV_AllocEdict: no free edicts (max is " + std::to_string(maxEntities) + ")";
  }
  return "ED_Alloc: no free edicts (all " + std::to_string(maxEntities) + " in use)";
}

// An HLTV proxy (seen on the kit's ReHLDS with its proxy; not seen on
// Xash3D, which is taken to do the same): a client in a player slot whose
// edict the engine marks FL_PROXY. It sends no movement commands, so the
// engine never runs its CmdStart, PlayerPreThink or PlayerPostThink; it is
// built a packet every frame like any client, and its own entity is never
// offered to AddToFullPack, in its own packet or anyone's.
inline bool OffersProxyEntityToPackets(EngineKind) {
  return false;
}

// pfnSetView on a bot: HLDS ignores it; Xash3D stores it and sends nothing.
inline bool StoresViewOfBots(EngineKind e) {
  return e == EngineKind::Xash3d;
}

// pfnSetView on a client slot that never connected: fatal on HLDS (the
// client's message buffer was never set up); Xash3D accepts it.
inline bool SetViewOnNeverConnectedSlotIsFatal(EngineKind e) {
  return e == EngineKind::Hlds;
}

// pfnSetView whose first argument is no client: HLDS ends the server
// (Host_Error); Xash3D prints "not a client" and ignores the call.
inline bool SetViewOnNonClientIsFatal(EngineKind e) {
  return e == EngineKind::Hlds;
}

// Every message is built in one 512-byte buffer on HLDS: writing past it
// ends the server. Xash3D has no such limit below its user-message one.
inline std::size_t MessageBufferBytes(EngineKind e) {
  return e == EngineKind::Hlds ? 512 : 0;  // 0: no limit of its own
}

// User message data: over 192 bytes is a fatal host error on HLDS; Xash3D
// takes up to 2048 and silently drops a larger one.
inline std::size_t UserMessageLimit(EngineKind e) {
  return e == EngineKind::Hlds ? 192 : 2048;
}
inline bool OversizedUserMessageIsFatal(EngineKind e) {
  return e == EngineKind::Hlds;
}

// MSG_ONE to an entity that is no client: fatal on HLDS, silently dropped
// on Xash3D.
inline bool MessageToNonClientIsFatal(EngineKind e) {
  return e == EngineKind::Hlds;
}

// A client's packet holds at most 256 entities on HLDS, and once it is full
// the engine considers no further edict for that client: entities of a
// higher index (a level's late ones, a plugin's made after the map's) are
// then neither offered to the game nor sent. Seen on the kit's ReHLDS: on a
// map with 400 visible sprites the game was asked about 256 entities, every
// one sent, the last of index 279, and never about the plugin's at 431 and
// above (4,756 full packets, no call after the 256th sent). Xash3D holds
// 2047 and goes on asking past them: every later entity is handed one spare
// entry after the packet's, again and again, and none of them is sent (seen
// on the kit with 2,215 visible sprites: the first 2,047 sent took entries 0
// to 2,046, every later call entry 2,047, and the console said "Too many
// entities in visible packet list. Ignored 168 entities"); its default edict
// limit (1200 with 12 slots) never reaches that.
inline std::size_t PacketEntityLimit(EngineKind e) {
  return e == EngineKind::Hlds ? 256 : 2047;
}
inline bool StopsAskingAtPacketLimit(EngineKind e) {
  return e == EngineKind::Hlds;
}

// Both engines hand the game the next entry of one array of entity states a
// packet, in the order they ask (players first, then by index), and move on
// to the next entry only when the final answer sends the entity: an entity
// left out leaves its entry to the next. Seen on every kit server (ReHLDS
// under both Metamods, Xash3D i386, amd64 and Windows; 12,458 packets): the
// entry handed over is always the array's start plus one per entity sent.
// ReHLDS's array lies elsewhere from one packet to the next; Xash3D reuses one.

// Xash3D registers a console variable of its build's description,
// "host_ver"; the classic engine has none of that name.
inline const char* BuildDescriptionCvar(EngineKind e) {
  return e == EngineKind::Xash3d ? "host_ver" : nullptr;
}

// SetupVisibility's view entity for a client who views from himself: HLDS
// names the client, Xash3D hands null (seen on the kit in every packet).
inline bool NamesNoViewEntityForOwnView(EngineKind e) {
  return e == EngineKind::Xash3d;
}

// Visibility on a compiled map; both engines alike, each by its own code.
// A client's packet holds what is seen from his view entity: the engine hands
// the game's SetupVisibility the view entity, and the game takes the visible
// set from that entity's origin plus its view offset (HLDS's
// SV_WriteEntitiesToClient and Xash3D's SV_AddEntitiesToPacket both pass it).
inline bool VisibleSetFromViewEntity(EngineKind) {
  return true;
}
// A point in no place (in solid, outside the map) sees everything: both
// engines give every leaf as the visible set of the solid leaf.
inline bool NowhereSeesEverything(EngineKind) {
  return true;
}
// An entity in no place touches no leaf, so it is in nobody's visible set.
// (A brush entity's bounds may reach into a room where its origin is not; the
// simulation has origins only and judges by them.)
inline bool EntityInNoPlaceIsSeen(EngineKind) {
  return false;
}

// pfnPEntityOfEntIndex(i) for an empty client slot 1..maxClients: both give
// the edict, without game data; except that HLDS (the classic engine) gives
// null for index maxClients itself while nobody uses that slot.
inline bool NullForUnusedLastClientSlot(EngineKind e) {
  return e == EngineKind::Hlds;
}

// The precache list: HLDS keeps the caller's pointer, so the text must stay
// unchanged for the whole level; Xash3D copies the name into a table of its
// own.
inline bool PrecacheKeepsCallersPointer(EngineKind e) {
  return e == EngineKind::Hlds;
}

// Precache once the level has loaded (after ServerActivate): a fatal host
// error on HLDS, only a warning on Xash3D (which still adds the model).
inline bool LatePrecacheIsFatal(EngineKind e) {
  return e == EngineKind::Hlds;
}

// Client command lines. HLDS's parser makes each of { } ( ) ' , : a token of
// its own and cuts a line at 127 characters; Xash3D makes { } ' , tokens of
// their own and keeps the line whole. Blanks separate and double quotes group
// on both.
inline bool IsOwnToken(EngineKind e, char c) {
  switch (c) {
    case '{':
    case '}':
    case '\'':
    case ',':
      return true;
    case '(':
    case ')':
    case ':':
      return e == EngineKind::Hlds;
    default:
      return false;
  }
}
inline std::size_t CommandLineLimit(EngineKind e) {
  return e == EngineKind::Hlds ? 127 : 0;  // 0: no cut
}

// A name already in use: HLDS renames the newcomer "(1)name", "(2)name", ….
// (Xash3D: the simulation refuses the second name, as a test mistake.)
inline bool RenamesDuplicateNames(EngineKind e) {
  return e == EngineKind::Hlds;
}

// '#', '%' and '&' in player names: ReHLDS replaces each by its full-width
// form (U+FF03, U+FF05, U+FF06) in every name, bots' included, whatever the
// game library (seen on the kit: a bot "ed%die" became "ed\xef\xbc\x85die").
// Xash3D keeps them.
inline bool ReplacesNameSpecials(EngineKind e) {
  return e == EngineKind::Hlds;
}
// The full-width form of a character the rule above replaces, or null.
inline const char* FullWidthNameForm(char c) {
  switch (c) {
    case '#':
      return "\xef\xbc\x83";
    case '%':
      return "\xef\xbc\x85";
    case '&':
      return "\xef\xbc\x86";
    default:
      return nullptr;
  }
}

// 64-bit Xash3D keeps every allocated string, model paths included, in one
// array that wraps round when full and overwrites the oldest texts. The
// 32-bit engines (and HLDS on any target) have no such array.
// (Defined in the simulator's library, built for the target.)
bool StringArrayWraps(EngineKind e);
// Its size in the real 64-bit engine.
constexpr std::size_t kXash3dStringArrayBytes = 131072;

// Metamod hosts. Metamod-P sets mres to UNSET before each hook (one left
// UNSET draws a warning) and starts prev_mres afresh in the post phase.
// Metamod-R presets mres to IGNORED and carries prev_mres from the last pre
// hook into the post phase.
inline bool PresetsMresIgnored(HostKind h) {
  return h == HostKind::MetamodR;
}
inline bool CarriesPrevMresIntoPost(HostKind h) {
  return h == HostKind::MetamodR;
}
// The override result: which hooks' values stand in for the game's. Metamod-P
// keeps a superseding pre hook's value and an overriding post hook's; a pre
// hook's OVERRIDE it drops (the engine then gets 0), and a post hook's
// SUPERCEDE it warns of and ignores. Metamod-R keeps the value of every pre or
// post hook that overrides or supersedes: seen on the real server, a pre
// OVERRIDE reached the engine and a post SUPERCEDE counted as an override.
inline bool KeepsOverrideValue(HostKind h, bool pre, int mres) {
  if (h == HostKind::MetamodR) return mres == 3 || mres == 4;  // OVERRIDE, SUPERCEDE
  return mres == (pre ? 4 : 3);  // MRES_SUPERCEDE before, MRES_OVERRIDE after
}
// Metamod-P hands the kept value to the engine only when the final status is
// exactly OVERRIDE (after a superseding pre hook the game's slot holds it
// anyway); Metamod-R whenever the status is OVERRIDE or SUPERCEDE. (Seen for
// a post SUPERCEDE; after a pre SUPERCEDE and a post OVERRIDE it follows from
// the one status both leave, not from a run of its own.)
inline bool EngineGetsOverride(HostKind h, int status) {
  if (h == HostKind::MetamodR) return status == 3 || status == 4;
  return status == 3;  // MRES_OVERRIDE
}
// A post hook's SUPERCEDE: Metamod-P warns (the game already ran), Metamod-R
// takes it as an override without a word.
inline bool WarnsOfPostSupercede(HostKind h) {
  return h == HostKind::MetamodP;
}
// meta_globals_t.override_ret: Metamod-R points it at the kept value for every
// hook, pre and post; Metamod-P publishes it to post hooks only while the
// status is OVERRIDE (null otherwise).
inline bool AlwaysPublishesOverrideRet(HostKind h) {
  return h == HostKind::MetamodR;
}
// The place of a plugin that `meta load` adds, as a number in Metamod's list
// (hooks run in the order of the numbers). Metamod-P takes the first free
// number, so a plugin unloaded and loaded again alone gets its old place
// back; Metamod-R counts on from the highest number it ever gave, so the
// reloaded plugin comes last (seen on the real server: [4], after the plugin
// that was [3]).
inline int PlaceOfNewPlugin(HostKind h, const std::vector<int>& taken, int highestGiven) {
  if (h == HostKind::MetamodR) return highestGiven + 1;
  int place = 1;
  while (std::find(taken.begin(), taken.end(), place) != taken.end()) ++place;
  return place;
}
// The first word of a plugins.ini line, which names the platform the line is
// for. Metamod-R takes exactly "linux" on Linux; Metamod-P any case of
// "linux", and "lin32" (32-bit builds) or "lin64" (64-bit builds). Lines for
// another platform ("win32") are skipped by both.
inline bool TakesPluginsIniLine(HostKind h, std::string_view word, bool target64) {
  if (h == HostKind::MetamodR) return word == "linux";
  std::string lower(word);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "linux" || lower == (target64 ? "lin64" : "lin32");
}

}  // namespace sim::rules
