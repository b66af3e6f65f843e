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

}  // namespace

void ShowTargetInfo(edict_t* player, int index) {
  PlayerSlot& slot = g_playerSlots[index];
  const edict_t* target = slot.viewTarget;
  if (target == nullptr) return;
  if (slot.nextInfoTime > gpGlobals->time) return;

  const entvars_t& tv = target->v;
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
