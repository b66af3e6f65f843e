/*
 * Answers visibility questions from the running level's map data, which visibility() picks by
 * level name for the other methods.
 */
#include "sim/engine.h"

namespace sim {

const MapVisibility& Engine::visibility() const {
  // An empty map stands in when no level runs or the level has no data, so callers always get a
  // valid reference.
  static const MapVisibility kNone;
  const auto it = maps_.find(levelName_);
  return levelRunning_ && it != maps_.end() ? it->second : kNone;
}

void Engine::visibleFrom(const float* origin, unsigned char* set) const {
  visibility().visibleFrom(options_.engine, origin, set);
}

bool Engine::checkVisibility(const edict_t* e, const unsigned char* set) const {
  return visibility().inSet(options_.engine, e->v.origin, set);
}

std::string Engine::placeOf(const edict_t* e) const {
  const MapVisibility& map = visibility();
  const int at = map.placeAt(e->v.origin);
  return at < 0 ? std::string() : map.places()[static_cast<std::size_t>(at)].name;
}

}  // namespace sim
