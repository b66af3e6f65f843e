// The engine's string memory behind globalvars_t::pStringBase.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "sdk/engine.h"

namespace sim {

class StringPool {
 public:
  static constexpr std::size_t kCapacity = 1 << 20;

  StringPool();
  ~StringPool();
  StringPool(const StringPool&) = delete;
  StringPool& operator=(const StringPool&) = delete;

  const char* base() const { return base_; }
  // Copies `text` into the pool; empty when the pool is full.
  std::optional<string_t> alloc(std::string_view text);
  // True when `p` lies in the part of the pool handed out so far.
  bool holds(const char* p) const;
  // A level's strings do not outlive it: the next allocations overwrite them.
  void forgetAll();
  std::size_t bytesUsed() const { return used_; }

  // 64-bit Xash3D's array: `bytes` long, and when a text does not fit at the
  // end, allocation goes on from the start, over the oldest texts.
  void wrapAt(std::size_t bytes);
  bool wraps() const { return wrapBytes_ != 0; }
  int timesWrapped() const { return timesWrapped_; }

 private:
  char* base_ = nullptr;
  std::size_t used_ = 0;
  std::size_t wrapBytes_ = 0;
  int timesWrapped_ = 0;
  std::size_t highest_ = 0;  // end of the part ever handed out since the last forgetAll
};

}  // namespace sim
