/*
 * Answers questions about the process's memory by walking the dynamic loader's list of objects
 * afresh on each call, so an answer holds for that moment only. One helper feeds the readable
 * PT_LOAD segments to a visitor, and the query functions differ in what their visitor does. An
 * ImageMap is a stored snapshot and does not follow later unloading.
 */
#include "sim/loaded_images.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace sim {

namespace {

// The visitor gets the load base and the segment's range, and returns true to end the walk.
template <typename Visit>
void ForEachReadableSegment(Visit visit) {
  auto callback = [](dl_phdr_info* info, size_t, void* data) -> int {
    auto& v = *static_cast<Visit*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
      const auto& ph = info->dlpi_phdr[i];
      if (ph.p_type != PT_LOAD || (ph.p_flags & PF_R) == 0) continue;
      // p_vaddr is relative to the load base: base 0x10000 with p_vaddr 0x2000 begins at 0x12000.
      const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
      if (v(info->dlpi_addr, AddressRange{begin, begin + ph.p_memsz})) return 1;
    }
    return 0;
  };
  dl_iterate_phdr(callback, &visit);
}

}  // namespace

bool ImageMap::contains(const void* p) const {
  return std::any_of(segments.begin(), segments.end(),
                     [p](const AddressRange& r) { return r.contains(p); });
}

bool IsReadableImageText(const char* text) {
  bool readable = false;
  ForEachReadableSegment([&](std::uintptr_t, const AddressRange& range) {
    if (!range.contains(text)) return false;
    // The search stops at the segment's end, since reading on could fault.
    const auto length = range.end - reinterpret_cast<std::uintptr_t>(text);
    readable = std::memchr(text, '\0', length) != nullptr;
    return true;
  });
  return readable;
}

ImageMap MapOfLibrary(void* handle) {
  ImageMap map;
  link_map* link = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &link) != 0 || link == nullptr) return map;
  map.loadBase = link->l_addr;
  ForEachReadableSegment([&](std::uintptr_t base, const AddressRange& range) {
    if (base == map.loadBase) map.segments.push_back(range);
    return false;
  });
  return map;
}

bool IsImageLoaded(std::uintptr_t loadBase) {
  bool loaded = false;
  ForEachReadableSegment([&](std::uintptr_t base, const AddressRange&) {
    // Plain assignment is enough, because the walk ends at the first match.
    loaded = base == loadBase;
    return loaded;
  });
  return loaded;
}

std::uintptr_t DistanceToNearestImage(const void* p) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  std::uintptr_t nearest = std::numeric_limits<std::uintptr_t>::max();
  ForEachReadableSegment([&](std::uintptr_t, const AddressRange& range) {
    // Stays 0 when the address lies inside the segment.
    std::uintptr_t d = 0;
    if (a < range.begin)
      d = range.begin - a;
    else if (a >= range.end)
      d = a - range.end;
    nearest = std::min(nearest, d);
    return false;
  });
  return nearest;
}

}  // namespace sim
