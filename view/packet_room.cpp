#include "view/packet_room.h"

#include "frame/engine_kind.h"
#include "players/slots.h"

const edict_t* g_packetToMeasure = nullptr;
uintptr_t g_measuredPacketClient = 0;
uintptr_t g_packetLastPlace = UINTPTR_MAX;

int PacketEntityLimit() {
  // Xash3D FWGS holds 2047, beyond its own default edict limit (1200 with 12
  // slots); and past them it goes on asking, so no last place could be kept.
  return g_engineKind == kEngineHlds ? 256 : 0;
}

void BeginPacket(const edict_t* client, bool watches) {
  g_measuredPacketClient = 0;
  g_packetLastPlace = UINTPTR_MAX;
  g_packetToMeasure = watches && client != nullptr && PacketEntityLimit() != 0 ? client : nullptr;
}

void MeasurePacket(const entity_state_t* state, const edict_t* host) {
  const edict_t* client = g_packetToMeasure;
  g_packetToMeasure = nullptr;
  // A packet that SetupVisibility did not announce is left unmeasured.
  if (host != client || state == nullptr) return;
  const edict_t* array = g_edictArray != nullptr ? g_edictArray : LearnEdictArray(host);
  g_measuredPacketClient = IndexInArray(host, array);
  g_packetLastPlace = reinterpret_cast<uintptr_t>(state + (PacketEntityLimit() - 1));
}
