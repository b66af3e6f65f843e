// What the dynamic loader has mapped: used to tell whether a text pointer is
// readable and whether an unloaded library really left the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct AddressRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  bool contains(const void* p) const {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    return a >= begin && a < end;
  }
};

struct ImageMap {
  std::uintptr_t loadBase = 0;
  std::vector<AddressRange> segments;
  bool contains(const void* p) const;
};

// True when `text` starts inside a readable segment of a loaded image and is
// terminated before that segment ends.
bool IsReadableImageText(const char* text);

// The segments of the library behind a dlopen handle.
ImageMap MapOfLibrary(void* handle);

// True while any loaded object still has the given load base.
bool IsImageLoaded(std::uintptr_t loadBase);

// The smallest distance between `p` and any loaded image.
std::uintptr_t DistanceToNearestImage(const void* p);

}  // namespace sim
