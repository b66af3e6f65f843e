#include "feedback/target_info.h"

#include <math.h>
#include <stdio.h>

#include "feedback/messages.h"
#include "frame/host.h"
#include "players/slots.h"

namespace {

constexpr float kInfoInterval = 0.7f;
constexpr int kInfoChannel = 1;
constexpr int kInfoBufferSize = 1024;

void SendTargetInfo(edict_t* player, PlayerSlot& slot) {
  const entvars_t& tv = slot.viewTarget->v;
  const double vx = tv.velocity[0];
  const double vy = tv.velocity[1];
  const float speed = static_cast<float>(sqrt(vx * vx + vy * vy));
  const double percent =
      tv.maxspeed > 0.0f ? static_cast<double>(speed) / tv.maxspeed * 100.0 : 0.0;

  char text[kInfoBufferSize];
  snprintf(text, sizeof text, "%s (%d %d)\nH:%.0f A:%.0f Sp:%.0f (%.0f%%)", STRING(tv.netname),
           tv.playerclass, tv.team, static_cast<double>(tv.health),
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
