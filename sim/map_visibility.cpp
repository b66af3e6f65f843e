/*
 * Models a map's visibility as named boxes plus a symmetric matrix of which box sees which. Boxes
 * are added first, then paired by name; visibleFrom packs the matrix row of one origin's box into
 * a bit set, and inSet tests another origin's box against that set. A box's index in places_ is
 * also its row, column and bit number, so the two calls must work from the same list.
 */
#include "sim/map_visibility.h"

#include <cstring>
#include <stdexcept>

#include "sim/engine_rules.h"

namespace sim {

void MapVisibility::addPlace(const std::string& name, std::array<float, 3> lo,
                             std::array<float, 3> hi) {
  if (find(name) >= 0) throw std::invalid_argument("a place called " + name + " exists already");
  for (int k = 0; k < 3; ++k) {
    // Negating the comparison also rejects NaN bounds, not just equal or reversed ones.
    if (!(lo[static_cast<std::size_t>(k)] < hi[static_cast<std::size_t>(k)]))
      throw std::invalid_argument("the box of place " + name + " is empty");
  }
  if (places_.size() >= kMaxPlaces) throw std::invalid_argument("too many places");
  places_.push_back({name, lo, hi});
  // Old rows gain a column before the new row arrives, keeping the matrix square: a third place
  // widens two rows to 3, then adds {false, false, true}, since a place sees itself.
  for (std::vector<bool>& row : sees_) row.push_back(false);
  sees_.emplace_back(places_.size(), false);
  sees_.back().back() = true;
}

void MapVisibility::letSee(const std::string& a, const std::string& b) {
  const int i = find(a);
  const int j = find(b);
  if (i < 0 || j < 0) throw std::invalid_argument("no place called " + (i < 0 ? a : b));
  sees_[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = true;
  sees_[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] = true;
}

int MapVisibility::find(const std::string& name) const {
  for (std::size_t i = 0; i < places_.size(); ++i) {
    if (places_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// Bounds are inclusive, so boxes may share a face; the place added first wins there.
int MapVisibility::placeAt(const float* origin) const {
  for (std::size_t i = 0; i < places_.size(); ++i) {
    const Place& p = places_[i];
    bool inside = true;
    for (std::size_t k = 0; k < 3 && inside; ++k) {
      inside = origin[k] >= p.lo[k] && origin[k] <= p.hi[k];
    }
    if (inside) return static_cast<int>(i);
  }
  return -1;
}

void MapVisibility::visibleFrom(EngineKind engine, const float* origin, unsigned char* set) const {
  const int from = placeAt(origin);
  if (places_.empty() || (from < 0 && rules::NowhereSeesEverything(engine))) {
    std::memset(set, 0xff, kSetBytes);
    return;
  }
  std::memset(set, 0, kSetBytes);
  if (from < 0) return;
  const std::vector<bool>& row = sees_[static_cast<std::size_t>(from)];
  for (std::size_t j = 0; j < row.size(); ++j) {
    // Place 10 sets bit 2 of byte 1.
    if (row[j]) set[j / 8] = static_cast<unsigned char>(set[j / 8] | (1u << (j % 8)));
  }
}

bool MapVisibility::inSet(EngineKind engine, const float* origin, const unsigned char* set) const {
  if (places_.empty()) return true;
  const int at = placeAt(origin);
  if (at < 0) return rules::EntityInNoPlaceIsSeen(engine);
  const auto j = static_cast<std::size_t>(at);
  return (set[j / 8] & (1u << (j % 8))) != 0;
}

}  // namespace sim
