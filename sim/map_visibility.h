// What a compiled map tells the engine about who can see what: its places
// (rooms, as boxes) and which place sees which. A map without places has no
// visibility data, as the box maps: everything is potentially visible.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "sim/engine_kind.h"

namespace sim {

struct Place {
  std::string name;
  std::array<float, 3> lo{};
  std::array<float, 3> hi{};
};

class MapVisibility {
 public:
  // Bytes of a visible set: one bit a place.
  static constexpr std::size_t kSetBytes = 32;
  static constexpr std::size_t kMaxPlaces = kSetBytes * 8;

  // Throws on a second place of the same name, an empty box or too many.
  void addPlace(const std::string& name, std::array<float, 3> lo, std::array<float, 3> hi);
  // The two places see each other (compiled visibility is mutual: the kit's
  // maps show it both ways). Throws on an unknown name.
  void letSee(const std::string& a, const std::string& b);

  bool empty() const { return places_.empty(); }
  const std::vector<Place>& places() const { return places_; }
  // The first place whose box holds the point, or -1.
  int placeAt(const float* origin) const;
  // The set of places seen from the point (see engine_rules.h for a point
  // in no place), into `set` of kSetBytes.
  void visibleFrom(EngineKind engine, const float* origin, unsigned char* set) const;
  // Whether an entity at `origin` is in the set.
  bool inSet(EngineKind engine, const float* origin, const unsigned char* set) const;

 private:
  int find(const std::string& name) const;

  std::vector<Place> places_;
  std::vector<std::vector<bool>> sees_;  // by place, every place sees itself
};

}  // namespace sim
