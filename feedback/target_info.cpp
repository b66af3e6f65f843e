#include "feedback/target_info.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "feedback/messages.h"
#include "frame/game_folder.h"
#include "frame/host.h"
#include "players/slots.h"

namespace {

constexpr float kInfoInterval = 0.7f;
constexpr int kInfoChannel = 1;
constexpr int kInfoBufferSize = 1024;

struct TeamAndClass {
  int playerclass;
  int team;
};

struct ModelNumbers {
  const char* model;
  TeamAndClass numbers;
};

// Counter-Strike keeps team and class in its private data (entvars read 0)
// and writes the class's model into the player's user-info key "model" at
// joinclass: that is how every client learns them. Numbered as the game's
// menus number them (team 1 terrorists, 2 counter-terrorists; classes in
// menu order, the fifth Condition Zero's). The VIP is no class of the menu.
constexpr ModelNumbers kCstrikeModels[] = {
    {"terror", {1, 1}},  {"leet", {2, 1}},     {"arctic", {3, 1}}, {"guerilla", {4, 1}},
    {"militia", {5, 1}}, {"urban", {1, 2}},    {"gsg9", {2, 2}},   {"sas", {3, 2}},
    {"gign", {4, 2}},    {"spetsnaz", {5, 2}}, {"vip", {0, 2}},
};

// Read only when a line is due. A model the game does not give (a client's
// own, none at all) leaves the entvars values, as on Half-Life.
TeamAndClass TeamAndClassOf(edict_t* target) {
  const TeamAndClass own = {target->v.playerclass, target->v.team};
  if (g_gameFolder != kGameCstrike) return own;
  char* info = g_engfuncs.pfnGetInfoKeyBuffer(target);
  if (info == nullptr) return own;
  const char* model = g_engfuncs.pfnInfoKeyValue(info, "model");
  if (model == nullptr) return own;
  for (const ModelNumbers& m : kCstrikeModels) {
    if (strcmp(m.model, model) == 0) return m.numbers;
  }
  return own;
}

void SendTargetInfo(edict_t* player, PlayerSlot& slot) {
  const entvars_t& tv = slot.viewTarget->v;
  const double vx = tv.velocity[0];
  const double vy = tv.velocity[1];
  const float speed = static_cast<float>(sqrt(vx * vx + vy * vy));
  const double percent =
      tv.maxspeed > 0.0f ? static_cast<double>(speed) / tv.maxspeed * 100.0 : 0.0;

  const TeamAndClass numbers = TeamAndClassOf(slot.viewTarget);

  char text[kInfoBufferSize];
  snprintf(text, sizeof text, "%s (%d %d)\nH:%.0f A:%.0f Sp:%.0f (%.0f%%)", STRING(tv.netname),
           numbers.playerclass, numbers.team, static_cast<double>(tv.health),
           static_cast<double>(tv.armorvalue), static_cast<double>(speed), percent);
  text[sizeof text - 1] = '\0';
  SendHudText(player, kInfoChannel, text);
  slot.nextInfoTime = gpGlobals->time + kInfoInterval;
}

}  // namespace

void ShowTargetInfo(edict_t* player, int index) {
  PlayerSlot& slot = g_playerSlots[index];
  if (slot.viewTarget == nullptr) return;
  if (slot.nextInfoTime > gpGlobals->time) return;
  // A dead target's or an observer's figures mean nothing to his watchers;
  // the lines go on from his spawn.
  if (!IsPlaying(slot.viewTarget)) return;
  SendTargetInfo(player, slot);
}
