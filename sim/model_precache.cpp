/*
 * Holds models in the order they were added and finds them by linear search, ignoring case;
 * positions count from one.
 */
#include "sim/model_precache.h"

#include <strings.h>

#include <cstring>

namespace sim {

int ModelPrecache::add(const char* path, bool keepCopy) {
  if (const int found = find(path); found != 0) return found;
  if (size() >= kMaxModels) return 0;
  entries_.push_back({path, path});
  // Set after push_back because it must point at the stored string, which stays put thanks to the
  // reserved capacity.
  if (keepCopy) entries_.back().callerText = entries_.back().copy.c_str();
  return size();
}

int ModelPrecache::find(const char* path) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (strcasecmp(entries_[i].copy.c_str(), path) == 0) return static_cast<int>(i) + 1;
  }
  return 0;
}

const std::string* ModelPrecache::changedCallerText() const {
  for (const Entry& e : entries_) {
    if (e.callerText != e.copy.c_str() && std::strcmp(e.callerText, e.copy.c_str()) != 0) {
      return &e.copy;
    }
  }
  return nullptr;
}

}  // namespace sim
