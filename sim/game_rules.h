// Every rule in which the two game libraries differ, one place each, named
// after the game behaviour it stands for: Half-Life deathmatch (hlsdk hl.so)
// and Counter-Strike (ReGameDLL_CS cs.so, as the kit's ReHLDS ran it). The
// simulated game asks these and nothing else about which game it is.
#pragma once

#include "sim/engine_kind.h"

namespace sim::rules {

// User messages the game registers before "TextMsg", so that its id differs
// from game to game (ids start at 64): 75 with hl.so, 77 with cs.so. A
// plugin must look it up by name.
inline int UserMessagesBeforeTextMsg(GameKind g) {
  return g == GameKind::Cstrike ? 13 : 11;
}

// The player spawn (team join, every round restart and new round) and the
// death call pfnSetView(player, player) in Counter-Strike; hl.so never sets a
// player's view but through a trigger_camera.
inline bool SetsOwnViewAtSpawnAndDeath(GameKind g) {
  return g == GameKind::Cstrike;
}

// A new Counter-Strike player is unassigned (deadflag 2, EF_NODRAW,
// FL_SPECTATOR) until "jointeam 1|2" and "joinclass 1..4"; hl.so spawns him
// in ClientPutInServer.
inline bool NewPlayersWaitForTeamAndClass(GameKind g) {
  return g == GameKind::Cstrike;
}

// Counter-Strike keeps the team in its private data (shown through TeamInfo
// and the user-info key "model"): entvars team and playerclass read 0 for
// every player; hl.so keeps its values there.
inline bool KeepsTeamAndClassInEntvars(GameKind g) {
  return g == GameKind::Valve;
}

// Counter-Strike makes a player's class known by his user-info key "model":
// joinclass N writes the class's model there (pfnSetClientKeyValue), in the
// order of the team's class menu; clients read team and class from it.
// hl.so leaves the key to the client.
inline const char* ModelOfClass(GameKind g, int team, int playerclass) {
  static constexpr const char* kTerrorists[] = {"terror", "leet", "arctic", "guerilla"};
  static constexpr const char* kCounterTerrorists[] = {"urban", "gsg9", "sas", "gign"};
  if (g != GameKind::Cstrike || playerclass < 1 || playerclass > 4) return nullptr;
  if (team == 1) return kTerrorists[playerclass - 1];
  if (team == 2) return kCounterTerrorists[playerclass - 1];
  return nullptr;
}

// FL_FAKECLIENT: Counter-Strike's player spawn clears it at joinclass and
// every round. (The engine still knows its bots by its own client record:
// ReHLDS drops them at a level change all the same.)
inline bool SpawnClearsFakeClientFlag(GameKind g) {
  return g == GameKind::Cstrike;
}

// The game's own bots (Counter-Strike's bot_add, bot_quota; hl.so has none):
// the game makes the fake client and calls its own ClientConnect and
// ClientPutInServer, so no plugin sees those calls; the engine still calls
// ClientDisconnect through Metamod when one leaves or is dropped at a level
// change. The game moves them with pfnRunPlayerMove every frame, and they
// keep FL_FAKECLIENT through every spawn (flags 0x2208 while playing, on
// the kit), where the spawn clears it on a bot a plugin made.
inline bool HasBotsOfItsOwn(GameKind g) {
  return g == GameKind::Cstrike;
}

// An HLTV proxy as it enters: Counter-Strike makes it an observer (observer
// mode 3, deadflag 2, health 1, FL_SPECTATOR), seen on the kit. hl.so was
// not seen with one; the simulated hl.so spawns it as any player.
inline bool MakesProxiesObservers(GameKind g) {
  return g == GameKind::Cstrike;
}

// A client command the game does not know: Counter-Strike answers with
// TextMsg "#Game_unknown_command" (to the console, the command as its
// parameter). The simulated hl.so only takes note of it.
inline bool AnswersUnknownCommands(GameKind g) {
  return g == GameKind::Cstrike;
}

// Entities that a client never gets of another player: EF_NODRAW ones on
// both; on Counter-Strike also FL_SPECTATOR ones.
inline bool HidesSpectatorsFromOthers(GameKind g) {
  return g == GameKind::Cstrike;
}

// A light without a target name has nothing to switch it and is removed as
// it spawns (REMOVE_ENTITY in its Spawn), in hl.so and in cs.so: a compiled
// map frees edicts while it loads. The simulation's map entities have no
// target names, so every light goes.
inline bool RemovesUnnamedLightsAtSpawn(GameKind) {
  return true;
}

// The visible set of a client's packet: hl.so's SetupVisibility takes it
// from the view entity; Counter-Strike's from the player its observer modes
// follow (iuser2) while it shows them, as the kit's cs.so does.
inline bool ObserverSeesFromObservedPlayer(GameKind g) {
  return g == GameKind::Cstrike;
}

// Counter-Strike keeps sending an entity that was in a client's visible set
// within the last second, without asking the engine again, until the
// client's own place changes (its memory is kept by the client's own leaf,
// not his view entity's). Seen on the kit: after a watcher's view moved from
// room A to room C, A's sprites and players stayed in his packets for 0.99 s.
// hl.so asks the engine for every entity of every packet.
inline float RemembersVisibleEntitiesSeconds(GameKind g) {
  return g == GameKind::Cstrike ? 1.0f : 0.0f;
}

// Rounds (Counter-Strike only): "Game Commencing" restarts the round 3 s
// after both teams first have a player; once a team has nobody alive, the
// round is won and a new one starts 5 s later (seen for all four players of
// a run). Every restart and new round spawns every assigned player again.
inline bool PlaysRounds(GameKind g) {
  return g == GameKind::Cstrike;
}
constexpr float kGameCommencingSeconds = 3.0f;
constexpr float kNewRoundAfterWinSeconds = 5.0f;

// Death: hl.so sets no view and shows none of its own: the dead player lies
// where he fell (deadflag 3, DEAD_RESPAWNABLE, health 0 or below) until he
// presses a button, which respawns him (seen on the kit's ReHLDS: a real
// client killed at a spawn stayed dead for the rest of the level). Counter-
// Strike shows 3 s of death camera (iuser1 2), then its observer modes (iuser1
// 3..6, iuser2 the observed player), in which every fresh jump press moves to
// the next mode, until the next round spawns him.
inline bool ShowsSpectatorViewWhileDead(GameKind g) {
  return g == GameKind::Cstrike;
}
constexpr int kDeadRespawnable = 3;
constexpr float kDeathCameraSeconds = 3.0f;
// mp_fadetoblack 1 (Counter-Strike): the dying player's screen fades to
// black and iuser1 stays 0 through the death camera's 3 s (deadflag 2,
// health 0); the observer modes follow as without it.
inline bool FadesToBlack(GameKind g, bool fadeToBlackSet) {
  return g == GameKind::Cstrike && fadeToBlackSet;
}
// The game's observers (its observer modes, the Spectator team, hl.so's
// spectators) have health 1, not 0.
constexpr float kObserverHealth = 1.0f;
// A spectator of his own choosing. hl.so's "spectate" (allow_spectators 1):
// an observer at once, alive or dead, without a SetView: observer mode 3,
// deadflag 3 (DEAD_RESPAWNABLE), health 1 (seen on the kit's ReHLDS).
// Counter-Strike's Spectator team ("jointeam 6"): refused to a living player
// outside the freeze time with TextMsg "#Cannot_Be_Spectator"; a dead one
// stays in his observer mode, without a SetView, and no round spawns him
// until he joins a team again.
inline bool SpectatesOnlyWhenDead(GameKind g) {
  return g == GameKind::Cstrike;
}
constexpr int kObserverDeathCamera = 2;
constexpr int kFirstObserverMode = 3;
constexpr int kLastObserverMode = 6;

}  // namespace sim::rules
