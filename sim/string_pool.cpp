#include "sim/string_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace sim {

namespace {

#if KAZ_TARGET_X86_64
// Far above the executable, the heap and the shared libraries (which the
// kernel maps just below the stack), and above AddressSanitizer's shadow, so
// no text of a loaded library is reachable by a 32-bit offset: a plugin must
// copy its texts with pfnAllocString as 64-bit engines require.
constexpr std::uintptr_t kPoolAddressHints[] = {0x200000000000u, 0x300000000000u, 0x400000000000u,
                                                0x500000000000u};

void* MapFarAway() {
  for (std::uintptr_t hint : kPoolAddressHints) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_FIXED_NOREPLACE
    flags |= MAP_FIXED_NOREPLACE;
#endif
    void* p = mmap(reinterpret_cast<void*>(hint), StringPool::kCapacity, PROT_READ | PROT_WRITE,
                   flags, -1, 0);
    if (p == MAP_FAILED) continue;
    if (reinterpret_cast<std::uintptr_t>(p) == hint) return p;
    munmap(p, StringPool::kCapacity);
  }
  return MAP_FAILED;
}
#endif

}  // namespace

StringPool::StringPool() {
  void* p = MAP_FAILED;
#if KAZ_TARGET_X86_64
  p = MapFarAway();
#else
  p = mmap(nullptr, kCapacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#endif
  if (p == MAP_FAILED) throw std::bad_alloc();
  base_ = static_cast<char*>(p);
  // Offset 0 is the empty string, as string_t 0 means "no string".
  used_ = 1;
  highest_ = 1;
}

StringPool::~StringPool() {
  munmap(base_, kCapacity);
}

void StringPool::wrapAt(std::size_t bytes) {
  wrapBytes_ = bytes;
}

std::optional<string_t> StringPool::alloc(std::string_view text) {
  const std::size_t capacity = wraps() ? wrapBytes_ : kCapacity;
  if (text.size() + 1 > capacity - 1) return std::nullopt;
  if (text.size() + 1 > capacity - used_) {
    if (!wraps()) return std::nullopt;
    used_ = 1;
    ++timesWrapped_;
  }
  const std::size_t offset = used_;
  std::memcpy(base_ + offset, text.data(), text.size());
  base_[offset + text.size()] = '\0';
  used_ += text.size() + 1;
  highest_ = std::max(highest_, used_);
  return static_cast<string_t>(offset);
}

bool StringPool::holds(const char* p) const {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  const auto begin = reinterpret_cast<std::uintptr_t>(base_);
  return address >= begin && address < begin + std::max(used_, highest_);
}

void StringPool::forgetAll() {
  // Old offsets now read as visible garbage, as in an engine whose pool was
  // reused, instead of silently keeping their texts.
  const std::size_t end = std::max(used_, highest_);
  std::memset(base_ + 1, '?', end - 1);
  base_[end - 1] = '\0';
  used_ = 1;
  highest_ = 1;
}

}  // namespace sim
