/*
 * Opens a shared library and copies its writable memory, so that restore() can later put the same
 * bytes back in place. The constructor finds the load address, collects the writable segments,
 * cuts out the holes that must not be written and copies the remainder into regions_. restore()
 * then works from those regions alone, without reading the file or the program headers again. The
 * saved addresses stay good because the handle is held until the destructor.
 */
#include "fuzz/kept_library.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace fuzz {

namespace {

using Range = std::pair<std::uintptr_t, std::uintptr_t>;  // [first, second)

// Both lists hold absolute addresses. They are kept apart here; the constructor cuts the second
// out of the first with Subtract.
struct Segments {
  std::uintptr_t base = 0;
  std::vector<Range> writable;
  std::vector<Range> readOnlyAfterRelocation;
};

// The writable segments, less the part the loader makes read-only again.
Segments SegmentsOf(std::uintptr_t base) {
  Segments s;
  s.base = base;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto& out = *static_cast<Segments*>(data);
        // Returning 0 moves on to the next loaded object, and the 1 below ends the walk. If no
        // object has this base, both lists stay empty.
        if (info->dlpi_addr != out.base) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& ph = info->dlpi_phdr[i];
          const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
          // The size in memory, not in the file, so the zero-filled globals at the end of a
          // segment are included.
          const Range range{begin, begin + ph.p_memsz};
          if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W) != 0) out.writable.push_back(range);
          // This part lies inside a writable PT_LOAD segment but is protected by the time dlopen
          // returns, so writing it back would fault.
          if (ph.p_type == PT_GNU_RELRO) out.readOnlyAfterRelocation.push_back(range);
        }
        return 1;
      },
      &s);
  return s;
}

// The sections that coverage instrumentation writes to (libFuzzer's counters,
// and the source-coverage counters of a profiling build), from the file.
std::vector<Range> CoverageSections(const std::string& path, std::uintptr_t base) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < sizeof(ElfW(Ehdr))) throw std::runtime_error(path + ": not an ELF file");
  ElfW(Ehdr) header;
  std::memcpy(&header, file.data(), sizeof header);
  const auto sectionAt = [&](std::size_t i) {
    ElfW(Shdr) sh;
    const std::size_t at = header.e_shoff + i * sizeof sh;
    if (at + sizeof sh > file.size()) throw std::runtime_error(path + ": cut-off section table");
    // Copied out because a header's offset in the byte buffer need not suit the alignment of the
    // struct.
    std::memcpy(&sh, file.data() + at, sizeof sh);
    return sh;
  };
  const ElfW(Shdr) names = sectionAt(header.e_shstrndx);
  std::vector<Range> out;
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    const ElfW(Shdr) sh = sectionAt(i);
    // A section without SHF_ALLOC takes up no memory in the loaded library, so it has no range to
    // leave out.
    if ((sh.sh_flags & SHF_ALLOC) == 0 || sh.sh_name >= names.sh_size) continue;
    const char* name = file.data() + names.sh_offset + sh.sh_name;
    if (std::strncmp(name, "__sancov", 8) == 0 || std::strncmp(name, "__llvm_prf", 10) == 0)
      out.push_back({base + sh.sh_addr, base + sh.sh_addr + sh.sh_size});
  }
  return out;
}

// `ranges` less every part of `holes`.
std::vector<Range> Subtract(std::vector<Range> ranges, const std::vector<Range>& holes) {
  for (const Range& hole : holes) {
    std::vector<Range> next;
    for (const Range& r : ranges) {
      if (hole.second <= r.first || hole.first >= r.second) {
        next.push_back(r);
        continue;
      }
      // A hole inside a range leaves two pieces: [100, 200) less [120, 150) gives [100, 120) and
      // [150, 200). A hole over the whole range leaves none.
      if (r.first < hole.first) next.push_back({r.first, hole.first});
      if (hole.second < r.second) next.push_back({hole.second, r.second});
    }
    ranges = std::move(next);
  }
  return ranges;
}

// The library's globals carry AddressSanitizer redzones between them: byte
// copies that the sanitizer does not check, and that no compiler turns into
// a (checked) memcpy.
__attribute__((no_sanitize("address"))) void CopyOut(std::uintptr_t from, unsigned char* to,
                                                     std::size_t n) {
  const volatile unsigned char* src = reinterpret_cast<const volatile unsigned char*>(from);
  for (std::size_t i = 0; i < n; ++i) to[i] = src[i];
}

__attribute__((no_sanitize("address"))) void CopyBack(const unsigned char* from, std::uintptr_t to,
                                                      std::size_t n) {
  volatile unsigned char* dst = reinterpret_cast<volatile unsigned char*>(to);
  for (std::size_t i = 0; i < n; ++i) {
    // Bytes that already match are not written, so pages the library never changed stay untouched.
    if (dst[i] != from[i]) dst[i] = from[i];
  }
}

}  // namespace

KeptLibrary::KeptLibrary(const std::string& path) {
  // RTLD_NOW binds the functions before the copy is taken. The library's static constructors have
  // run by then too, so their results are part of what restore() brings back.
  handle_ = dlopen(path.c_str(), RTLD_NOW);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    throw std::runtime_error(path + ": " + (why != nullptr ? why : "dlopen failed"));
  }
  link_map* map = nullptr;
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) {
    throw std::runtime_error(path + ": no link map");
  }
  const Segments segments = SegmentsOf(map->l_addr);
  std::vector<Range> holes = segments.readOnlyAfterRelocation;
  for (const Range& r : CoverageSections(path, map->l_addr)) holes.push_back(r);
  for (const Range& r : Subtract(segments.writable, holes)) {
    Region region;
    region.begin = r.first;
    region.bytes.resize(r.second - r.first);
    CopyOut(r.first, region.bytes.data(), region.bytes.size());
    regions_.push_back(std::move(region));
  }
}

KeptLibrary::~KeptLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void KeptLibrary::restore() {
  // Only bytes are put back: no constructor or destructor runs, and pointers held in globals
  // return to their values from just after loading.
  for (const Region& r : regions_) CopyBack(r.bytes.data(), r.begin, r.bytes.size());
}

std::size_t KeptLibrary::bytesKept() const {
  std::size_t n = 0;
  for (const Region& r : regions_) n += r.bytes.size();
  return n;
}

}  // namespace fuzz
