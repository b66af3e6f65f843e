// The level's model precache list.
#pragma once

#include <string>
#include <vector>

namespace sim {

class ModelPrecache {
 public:
  // The engine's list has room for 512 models; index 0 means none.
  static constexpr int kMaxModels = 512;

  // Entries point into their own copies: those must never move.
  ModelPrecache() { entries_.reserve(kMaxModels); }
  ModelPrecache(const ModelPrecache&) = delete;
  ModelPrecache& operator=(const ModelPrecache&) = delete;

  void clear() { entries_.clear(); }
  // The index of `path`, adding it if new; 0 when the list is full. The
  // engine's own entries (`keepCopy`) do not depend on the caller's memory.
  int add(const char* path, bool keepCopy = false);
  // The index of `path`, or 0 when it is not precached.
  int find(const char* path) const;
  const std::string& name(int index) const { return entries_[index - 1].copy; }
  int size() const { return static_cast<int>(entries_.size()); }

  // Where the engine keeps the caller's pointer, not a copy, a caller's text
  // must stay unchanged for the whole level. Returns the first path whose
  // caller text no longer matches, or null.
  const std::string* changedCallerText() const;
  // Pointers into memory about to go away are replaced by our copy so that
  // later checks cannot fault; the names of the replaced entries are returned.
  template <typename InRange>
  std::vector<std::string> dropCallerTexts(InRange inRange) {
    std::vector<std::string> dropped;
    for (Entry& e : entries_) {
      if (inRange(e.callerText)) {
        dropped.push_back(e.copy);
        e.callerText = e.copy.c_str();
      }
    }
    return dropped;
  }

 private:
  struct Entry {
    const char* callerText;
    std::string copy;
  };
  std::vector<Entry> entries_;
};

}  // namespace sim
