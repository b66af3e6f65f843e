// Every rule in which HLDS and Xash3D differ, one place each, named after
// the engine behaviour it stands for. The simulation asks these and nothing
// else about its engine; where the engines' sources leave a doubt, the rule
// is the stricter of the two readings.
#pragma once

#include <cstddef>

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
// The override result: a superseding pre hook's or an overriding post
// hook's value, handed to the engine only when the final status is exactly
// OVERRIDE. Both hosts are simulated alike here: no difference of
// Metamod-R's is known well enough to build (a host that also took the
// value of a superseded event would be more lenient to nobody).
inline bool KeepsOverrideValue(HostKind, bool pre, int mres) {
  return mres == (pre ? 4 : 3);  // MRES_SUPERCEDE before, MRES_OVERRIDE after
}
inline bool EngineGetsOverride(HostKind, int status) {
  return status == 3;  // MRES_OVERRIDE
}

}  // namespace sim::rules
