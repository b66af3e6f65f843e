// libFuzzer reads a library's coverage counters after every input, so the
// plugin must stay mapped for the fuzzer's whole life: a dlclose would leave
// it reading unmapped memory. This keeps one extra handle on the library and,
// before each load of an input, writes its writable memory back to what it
// was right after loading, so every load still starts from a fresh image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

class KeptLibrary {
 public:
  // Throws std::runtime_error when the library cannot be opened or read.
  explicit KeptLibrary(const std::string& path);
  ~KeptLibrary();
  KeptLibrary(const KeptLibrary&) = delete;
  KeptLibrary& operator=(const KeptLibrary&) = delete;

  // The library's data as after loading; coverage counters are left alone.
  void restore();
  std::size_t bytesKept() const;

 private:
  struct Region {
    std::uintptr_t begin = 0;
    std::vector<unsigned char> bytes;
  };

  void* handle_ = nullptr;
  std::vector<Region> regions_;
};

}  // namespace fuzz
