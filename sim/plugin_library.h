// A plugin's shared library, loaded as a Metamod host loads it.
#pragma once

#include <memory>
#include <string>

#include "sim/loaded_images.h"

namespace sim {

class PluginLibrary {
 public:
  // dlopen(RTLD_NOW); null with `error` set when the loader refuses.
  static std::unique_ptr<PluginLibrary> Open(const std::string& path, std::string& error);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  void* symbol(const char* name) const;
  const std::string& path() const { return path_; }
  const ImageMap& image() const { return image_; }
  // dlclose, then make sure the image really left the process; false with
  // `problem` set when it is still mapped.
  bool close(std::string& problem);

 private:
  PluginLibrary(void* handle, std::string path);

  void* handle_;
  std::string path_;
  ImageMap image_;
};

}  // namespace sim
