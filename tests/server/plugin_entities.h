// What the plugin has left in the engine's edict table, for tests that count
// anchors across loads, unloads and levels.
#pragma once

#include <vector>

#include "sim/server.h"

// Entities the plugin created that the engine has not freed yet, flagged
// ones included.
inline std::vector<edict_t*> LivePluginEntities(sim::Server& s) {
  std::vector<edict_t*> live;
  sim::Engine& engine = s.engine();
  for (int i = engine.maxClients() + 1; i < engine.edictCount(); ++i) {
    edict_t* e = engine.edictAt(i);
    if (!e->free && engine.isPluginEntity(i)) live.push_back(e);
  }
  return live;
}

// Entities of any kind the engine holds beyond the world and the players.
inline int LiveEntitiesPastThePlayers(sim::Server& s) {
  int count = 0;
  sim::Engine& engine = s.engine();
  for (int i = engine.maxClients() + 1; i < engine.edictCount(); ++i) {
    if (!engine.edictAt(i)->free) ++count;
  }
  return count;
}
