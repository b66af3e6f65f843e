// The engine's console variables: it links the records it is given and keeps
// their pointers, but owns the text of each value.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "sdk/engine.h"

namespace sim {

class CvarRegistry {
 public:
  enum class Outcome { Registered, Duplicate };

  CvarRegistry() = default;
  CvarRegistry(const CvarRegistry&) = delete;
  CvarRegistry& operator=(const CvarRegistry&) = delete;

  // Links `record` and replaces its text with the engine's own copy.
  Outcome add(cvar_t* record);
  // Names compare without regard to case, as the engine's console does.
  cvar_t* find(std::string_view name) const;
  bool set(std::string_view name, const char* text);
  // In registration order.
  const std::vector<cvar_t*>& all() const { return records_; }
  // Forgets the records `doomed` picks, without reading them again.
  template <typename Pick>
  void forget(Pick doomed) {
    std::vector<cvar_t*> kept;
    for (cvar_t* r : records_) {
      if (doomed(r)) {
        for (std::size_t i = 0; i < owned_.size(); ++i) {
          if (owned_[i].record == r) owned_.erase(owned_.begin() + static_cast<std::ptrdiff_t>(i));
        }
      } else {
        if (!kept.empty()) kept.back()->next = r;
        kept.push_back(r);
      }
    }
    if (!kept.empty()) kept.back()->next = nullptr;
    records_ = kept;
  }

 private:
  struct Owned {
    cvar_t* record;
    std::unique_ptr<char[]> text;
  };
  void assign(Owned& owned, const char* text);

  std::vector<cvar_t*> records_;
  std::vector<Owned> owned_;
};

}  // namespace sim
